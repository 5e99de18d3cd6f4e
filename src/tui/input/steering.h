// The words that wait while a turn runs: Ctrl+Enter steers the turn with
// them, Enter sends them now, ↑ takes the newest back before the turn has
// them, Ctrl+B sends the running command to the background; and the keys of
// a main screen at rest: the double Esc and Enter to carry a cut turn on.
#pragma once

#include "core/turn/outcome.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/term/input.h"

namespace vx::tui {

// Ctrl+Enter (Enter with Ctrl only).
[[nodiscard]] KeyOutcome ctrl_enter_key(App& app, KeyEvent key, platform::MonoTime now);

// Enter or ↑ on an empty input while words wait, then Enter on an empty
// input after a turn that stopped short.
[[nodiscard]] KeyOutcome enter_chain_keys(App& app, KeyEvent key, platform::MonoTime now);

// Ctrl+B: a running shell call or `!` command goes on as a background job.
[[nodiscard]] KeyOutcome background_running_command(App& app, platform::MonoTime now);

// Esc at rest: cancels a pending auto-continue, or, pressed twice within
// 800 ms after a message, opens the rewind.
[[nodiscard]] KeyOutcome escape_at_rest(App& app, platform::MonoTime now);

// The turn took the oldest of the steering words not taken yet (its
// "steered" event).
void steering_words_taken(App& app, std::string_view text);
// The turn is over: the words it took leave the screen.
void drop_taken_steering(App& app);

// The attachments of every steering text, the lists emptied: the words went
// back to the queue or the input.
[[nodiscard]] std::vector<core::Attachment> take_steer_attachments(App& app);
// The attachments waiting with the input line (its chips among them), taken
// off it for the message that goes now.
[[nodiscard]] std::vector<core::Attachment> take_input_attachments(App& app);
// The attachments of a message that leaves the input now: those waiting with
// the input line, then the images and PDFs its `@path` mentions name (the
// text becomes the resolver's; a mention refused is told as a notice).
[[nodiscard]] std::vector<core::Attachment> gather_message_attachments(App& app, std::string& text);

// How the turn ended, for Enter to continue: a completed turn's stop, or
// none for a failed one.
void note_turn_stop(App& app, std::optional<ai::StopReason> stop);

// The note a continue turn carries.
inline constexpr std::string_view kContinueNote =
    "<note from=\"vexmoor\">The person pressed Enter to carry the work on from where the turn "
    "stopped — at the output limit, at the limit on steps (it starts afresh now), or with steps "
    "of your list open. Go on with it, no recap; if nothing is left to do, say so in a line."
    "</note>";

}  // namespace vx::tui
