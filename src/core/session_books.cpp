#include "core/session_books.h"

#include <algorithm>

namespace vx::core {

std::vector<std::string_view> task_call_ids(std::span<const ai::Message> messages) {
  std::vector<std::string_view> ids;
  for (const auto& m : messages)
    for (const auto& item : m.items)
      if (item.kind == ai::ItemKind::ToolUse && item.name == "task") ids.push_back(item.id);
  return ids;
}

void drop_web_tool_specs(std::vector<ai::ToolSpec>& specs) {
  std::erase_if(
      specs, [](const ai::ToolSpec& s) { return s.name == "web_search" || s.name == "web_fetch"; });
}

}  // namespace vx::core
