// Bookkeeping on a session's state.
#include "core/session_books.h"

#include <algorithm>

#include "core/agent_session.h"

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

void set_session_account(AgentSession& s, std::string account) {
  if (s.choice.account != account) s.request.context_window = ContextWindowRecord{};
  s.choice.account = std::move(account);
}

void set_catalog_hook(AgentSession& s, std::shared_ptr<CatalogQuery> hook) {
  s.choice.catalog_query.reset();
  s.choice.catalog_query = std::move(hook);
}

}  // namespace vx::core
