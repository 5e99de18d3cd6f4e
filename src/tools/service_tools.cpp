// Routing of the service tools.
#include "tools/service_tools.h"

namespace vx::tools {

std::optional<core::ToolOutput> route_service_tool(const ToolContext&, std::string_view,
                                                   std::string_view, const ToolArgs&) {
  return std::nullopt;
}

}  // namespace vx::tools
