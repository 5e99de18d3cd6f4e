// Advice from another model (/ask): the request the worker hands the
// session's spawner, built from the tail of the working conversation, and
// the note an answer becomes for the next turn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/message.h"

namespace vx::core {

// The newest messages of the history as "Human: …" and "Assistant: …"
// entries, oldest first, within the advisor's budget; `cut` tells whether
// older ones were left out.
struct ConversationTail {
  std::vector<std::string> entries;
  bool cut = false;
};
ConversationTail conversation_tail(const std::vector<ai::Message>& history);

// The advisor's prompt: the tail, then the person's question.
std::string advice_prompt(const ConversationTail& tail, std::string_view question);

// The note an answer becomes for the working model.
std::string advice_note(std::string_view model, std::string_view question, std::string_view answer);

}  // namespace vx::core
