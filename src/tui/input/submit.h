// Submitting the input line (a message sent or queued), taking off what is
// queued or running, asking to quit, and starting a turn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/input/calls.h"

namespace vx::tui {

// The text as a message to the model, with the waiting attachments: a turn
// now, or queued behind the running one.
[[nodiscard]] CommandOutcome submit_message(App& app, std::string text, platform::MonoTime now);

// Ctrl+C on an empty line (and Esc during a turn): stops the running turn
// and gives back what was queued into the input line; at rest it arms the
// second press that quits.
[[nodiscard]] CommandOutcome take_off_queued(App& app);

// Ctrl+D on an empty line, Ctrl+C twice: quits.
[[nodiscard]] CommandOutcome request_quit(App& app);

// Writes the person's message into the transcript and starts the turn.
[[nodiscard]] CommandOutcome submit_turn(App& app, std::string message,
                                         std::vector<core::Attachment> attachments,
                                         platform::MonoTime now);

}  // namespace vx::tui
