// Routing of the tools that need a session service beyond the files and the
// shell: search, index, schedule, memory, book and web tools.
#pragma once

#include <optional>
#include <string_view>

#include "core/toolset/types.h"
#include "tools/args.h"
#include "tools/context.h"

namespace vx::tools {

// The answer of such a tool, or none when `name` is not one of them or the
// service it needs is absent (the caller then answers "there is no tool").
std::optional<core::ToolOutput> route_service_tool(const ToolContext& ctx, std::string_view name,
                                                   const ToolArgs& args);

}  // namespace vx::tools
