// The suggester's thread: the model of the `suggestions` role, asked in the
// background for the person's likely next input line (the grey tail) and for
// a short title of the session. One thread per suggester model, made on the
// first request; it answers on the interface channel with SuggesterText and
// SessionTitle events.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tui/side/question.h"
#include "tui/input/suggest_state.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

// The command layer's factory for the App: each call opens the model's
// backend on the calling (interface) thread, starts the thread
// "vexmoor-suggest" that owns it, and returns the sender of its requests (or
// why not, in the interface language).
// The thread ends when the last sender is dropped; a request it is still
// answering then runs out under its own time limit. Requests that queued up
// while it answered are skipped for the newest one.
[[nodiscard]] SuggestSenderFactory suggester_factory(std::weak_ptr<UiEvents> ui,
                                                     SideBackendFactory backend);

// The text a reply adds to the typed line: its first line; a reply that
// continued a prefilled answer is the continuation itself, any other must
// restate the typed text, which is cut off (a reply that does not is no
// guess). A leading "Next message:" label and quotes around the line are
// dropped; a text with characters a terminal cannot show safely gives none.
[[nodiscard]] std::string suggestion_tail(std::string_view reply, std::string_view typed,
                                          bool prefilled);

// The title a reply gives: its first non-empty line without quotes, marks or
// a "Title:" label, and without a full stop at its end.
[[nodiscard]] std::string title_from_reply(std::string_view reply);

}  // namespace vx::tui
