// Installing a whole history in a live session.
#include "core/conversation_reset.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/compact_json.h"
#include "core/harness_texts.h"
#include "core/permit/state.h"
#include "core/tool_services.h"
#include "core/web_urls.h"
#include "platform/strings.h"

namespace vx::core {
namespace {

using platform::is_blank;

// Tool calls without ids get "call_M_K"; the id-less results of the next
// message take the ids made for the message before, in order.
void give_call_ids(std::vector<ai::Message>& history) {
  std::vector<std::string> made;
  for (size_t m = 0; m < history.size(); ++m) {
    std::vector<std::string> handed = std::move(made);
    made.clear();
    size_t next = 0;
    size_t k = 0;
    for (ai::ContentItem& it : history[m].items) {
      if (it.kind == ai::ItemKind::ToolUse) {
        if (it.id.empty()) {
          it.id = fmt::format("call_{}_{}", m, k);
          made.push_back(it.id);
        }
        ++k;
      } else if (it.kind == ai::ItemKind::ToolResult && it.id.empty() && next < handed.size()) {
        it.id = handed[next++];
      }
    }
  }
}

uint64_t person_turns(const std::vector<ai::Message>& h, size_t from) {
  uint64_t n = 0;
  for (size_t i = from; i < h.size(); ++i)
    if (person_text_of(h[i])) ++n;
  return n;
}

}  // namespace

void replace_history(AgentSession& s, std::vector<ai::Message> history) {
  give_call_ids(history);
  for (ai::Message& m : history)
    for (ai::ContentItem& it : m.items)
      if (it.kind == ai::ItemKind::ToolUse && !is_blank(it.arguments) &&
          !is_one_json_object(it.arguments))
        it.arguments = "{}";

  // The first message of a new history stands for earlier turns (a summary).
  uint64_t now = person_turns(history, 1);
  uint64_t before = person_turns(s.history, s.history_starts_with_summary ? 1 : 0);
  if (before > now) s.person_messages_folded += before - now;

  s.cleared_count = 0;
  s.cleared_tokens = 0;
  s.server_cleared_count = 0;
  s.server_cleared_tokens = 0;
  s.last_input_tokens = 0;
  s.history_starts_with_summary = !history.empty();
  s.history = std::move(history);

  s.pending_notes.clear();
  s.given_instructions.clear();
  s.repeated_calls.clear();
  s.failures.emplace();
  s.warned_peers.clear();
  s.malformed_calls.clear();
  s.tool_items.clear();
  s.effort_changes.clear();
  s.memory_told.clear();
  s.compaction_due = false;
  if (s.todo_list) s.todo_list->mark_history_replaced();
}

void remember_person_urls(AgentSession& s, std::vector<ai::Message> history) {
  if (takes_person_urls(s))
    for (const ai::Message& m : history)
      if (auto text = person_text_of(m)) remember_urls_in_text(s, *text);
  replace_history(s, std::move(history));
  s.history_starts_with_summary = false;
  s.person_messages_folded = 0;
  if (s.permit) permit::forget_permit_decisions(*s.permit);
}

void reset_todo_state(AgentSession& s, std::vector<ai::Message> history) {
  remember_person_urls(s, std::move(history));
  if (s.todo_list) s.todo_list->reset_for_new_conversation();
}

}  // namespace vx::core
