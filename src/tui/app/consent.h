// The permission prompt and the model's question dialog: opening them (or
// queueing behind the open one), their keys, and the answers sent back to the
// asker that waits on the turn's thread.
#pragma once

#include <optional>

#include "core/permit/state.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/app/state.h"

namespace vx::tui {

// Opens the prompt for the request, or queues it while one is open.
void consent_prompt(App& app, ConsentRequest request);
// Sends the answer to the open prompt's asker and opens the next request.
void answer_consent(App& app, core::permit::PermissionAnswer answer);

void open_question(App& app, QuestionRequest request);
// Sends the outcome to the open dialog's asker and opens the next question.
void answer_question(App& app, core::AskOutcome outcome);

// Opens what waits when nothing of its kind is open.
void open_next_queued_prompt(App& app);

// The prompt's keys; none when it does not take the key (typed characters go
// on to the input line, where the person writes a refusal's reason).
[[nodiscard]] KeyOutcome consent_keys(App& app, KeyEvent key);
// The dialog's keys; it takes every key it knows.
[[nodiscard]] KeyOutcome question_keys(App& app, KeyEvent key);

// Answers every open and waiting request with a refusal or no answer: the
// turn that asked is over, or the session ends.
void drop_prompts(App& app);

}  // namespace vx::tui
