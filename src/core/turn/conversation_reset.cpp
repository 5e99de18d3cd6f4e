// Installing a whole history in a live session.
#include "core/turn/conversation_reset.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/reply/tool_args.h"
#include "core/permit/state.h"
#include "core/toolset/services.h"
#include "core/turn/harness_texts.h"
#include "core/turn/memory_recall.h"
#include "core/turn/web_urls.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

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
      if (it.kind == ai::ItemKind::ToolUse && !ai::is_blank_or_one_object(it.arguments))
        it.arguments = "{}";

  // The first message of a new history stands for earlier turns (a summary).
  Conversation& old = s.conversation;
  uint64_t now = person_turns(history, 1);
  uint64_t before = person_turns(old.history, old.history_starts_with_summary ? 1 : 0);

  // Everything kept per history starts over; what outlives a history moves across.
  Conversation next;
  next.system = std::move(old.system);
  next.system_parts = std::move(old.system_parts);
  next.notices = std::move(old.notices);
  next.known_urls = std::move(old.known_urls);
  next.person_messages_folded = old.person_messages_folded + (before > now ? before - now : 0);
  next.history_starts_with_summary = !history.empty();
  next.history = std::move(history);
  next.memory_told = told_facts_in(next.history);
  next.failures.emplace();
  s.conversation = std::move(next);

  s.request.compaction_due = false;
  if (s.services.todo_list) s.services.todo_list->mark_history_replaced();
}

void remember_person_urls(AgentSession& s, std::vector<ai::Message> history) {
  if (takes_person_urls(s))
    for (const ai::Message& m : history)
      if (auto text = person_text_of(m)) remember_urls_in_text(s, *text);
  replace_history(s, std::move(history));
  s.conversation.history_starts_with_summary = false;
  s.conversation.person_messages_folded = 0;
  if (s.services.permit) permit::forget_permit_decisions(*s.services.permit);
}

void reset_todo_state(AgentSession& s, std::vector<ai::Message> history) {
  remember_person_urls(s, std::move(history));
  if (s.services.todo_list) s.services.todo_list->reset_for_new_conversation();
  if (s.services.conversation_left) s.services.conversation_left();
}

}  // namespace vx::core
