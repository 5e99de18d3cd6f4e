// The read, write and edit tools around the checked reader, the safe writer
// and the near-match editor: the read registry, the rewind journal and the
// answers the model reads.
#pragma once

#include <optional>
#include <string>

#include "core/toolset/types.h"
#include "tools/args.h"
#include "tools/context.h"

namespace vx::tools {

core::ToolOutput tool_read_file(const ToolContext& ctx, const ToolArgs& args);
core::ToolOutput tool_write_file(const ToolContext& ctx, const ToolArgs& args);
core::ToolOutput tool_edit_file(const ToolContext& ctx, const ToolArgs& args);

// The attachment branch of read: a whole answer when the file is an image or
// PDF (attached or refused), none to read it as text.
std::optional<core::ToolOutput> tool_read(const ToolContext& ctx, const std::string& joined,
                                          const std::string& path_arg,
                                          const std::string& normalized);

}  // namespace vx::tools
