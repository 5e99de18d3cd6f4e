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
[[nodiscard]] KeyOutcome consent_keys(App& app, KeyEvent key, platform::MonoTime now);
// The dialog's keys; it takes every key it knows.
[[nodiscard]] KeyOutcome question_keys(App& app, KeyEvent key);

// Withdraws the open and waiting requests unanswered (their askers read a
// refusal or no answer): at the end of a turn only those that belong to it
// (keep unset); with `kept_too`, when the session ends, every one.
void drop_prompts(App& app, bool kept_too = false);

// A press on the question window, its line counted from the frame's first
// row: a tab shows its question; a row is highlighted by the first click and
// acted on by the second (an option chosen or ticked, on the review tab as
// Enter). Unchanged when the press hits nothing.
// A paste while the model's question is open: its first line, made
// terminal-safe, goes into the typed answer and the typed-answer row is
// highlighted. False when no question is open.
bool paste_into_question(App& app, std::string_view text);
[[nodiscard]] CommandOutcome question_click(App& app, std::size_t line, std::size_t column);

}  // namespace vx::tui
