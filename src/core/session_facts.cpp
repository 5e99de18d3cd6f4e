// Facts about a live session for the front ends.
#include "core/session_facts.h"

#include <fmt/format.h>

#include "ai/capability.h"
#include "ai/traits.h"
#include "core/session/spend.h"

namespace vx::core {

std::vector<ContextRow> system_parts(const AgentSession& s) {
  uint64_t named = 0;
  for (const auto& [name, size] : s.conversation.system_parts) named += size;
  std::vector<ContextRow> rows;
  rows.push_back({"instructions", 0,
                  s.conversation.system.size() > named ? s.conversation.system.size() - named : 0,
                  0});
  for (const auto& [name, size] : s.conversation.system_parts) rows.push_back({name, 0, size, 0});
  ContextRow tools{"tools", 0, 0, 0};
  for (const auto* list : {&s.tooling.builtin_tools, &s.tooling.provider_tools})
    for (const ai::ToolSpec& t : *list) {
      ++tools.count;
      tools.bytes += t.name.size() + t.description.size() + t.schema.size();
    }
  rows.push_back(std::move(tools));
  std::erase_if(rows, [](const ContextRow& r) { return r.count == 0 && r.bytes == 0; });
  return rows;
}

std::vector<ContextRow> measure_context_parts(const AgentSession& s) {
  std::vector<ContextRow> rows = system_parts(s);
  for (session::BreakdownRow& r : session::context_breakdown(
           s.conversation.history, s.conversation.history_starts_with_summary))
    rows.push_back({std::move(r.label), r.count, r.bytes, r.tokens});
  return rows;
}

std::string model_choice_text(const AgentSession& s) {
  return s.choice.account.empty() ? s.choice.model
                                  : fmt::format("{}@{}", s.choice.model, s.choice.account);
}

std::vector<std::pair<std::string, std::string>> tool_name_list(const AgentSession& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* list : {&s.tooling.builtin_tools, &s.tooling.provider_tools})
    for (const ai::ToolSpec& t : *list) out.emplace_back(t.name, t.description);
  return out;
}

std::optional<ClearingStatus> server_clearing_status(const AgentSession& s) {
  if (s.request.clear_threshold == 0 || account_provider(s) != "anthropic") return std::nullopt;
  return ClearingStatus{s.request.clear_threshold, s.conversation.server_cleared_count,
                        s.conversation.server_cleared_tokens};
}

}  // namespace vx::core
