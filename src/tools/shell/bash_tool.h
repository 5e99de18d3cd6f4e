// The `bash` tool: one command line through the shell runner, its output
// turned into the text the model reads, with the session's ceiling on run time
// and the offer to go on as a background job.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/toolset/types.h"
#include "tools/args.h"
#include "tools/context.h"

namespace vx::tools {

// `read_only`: the call runs unasked because it only reads; git then runs
// with the repository's own configuration neutralised.
core::ToolOutput tool_bash(const ToolContext& ctx, const ToolArgs& args, bool read_only = false,
                           const platform::Confinement* confine = nullptr);

// "{} s", or "{} ms" when the duration has a sub-millisecond part.
std::string deadline_wording(std::chrono::nanoseconds d);
// The built-in tool that does what a read-only command line does, or empty.
std::string_view tool_hint_for(std::string_view command_line);

}  // namespace vx::tools
