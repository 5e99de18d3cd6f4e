// The advisor of /ask in the App: the question asked, the advisor's run shown as a row under
// the input while it works, and its answer shown and handed to the worker for the next turn.
#pragma once

#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/app/state.h"

namespace vx::tui {

// The question of an `/ask` line: none when the line is not one ("/ask" followed by a letter
// is another command), empty for "/ask" alone, else the trimmed rest.
[[nodiscard]] std::optional<std::string_view> parse_ask(std::string_view text);

// An `/ask` line: the notice that says why nothing is asked, or the advisor request for the
// worker. None when the line is not `/ask`.
[[nodiscard]] std::optional<CommandOutcome> ask_advisor(App& app, std::string_view text,
                                                        platform::MonoTime now);

void advisor_progress(App& app, const AdvisorProgress& progress, platform::MonoTime now);
// Shows the answer (or why there is none) and hands a non-blank answer to the worker, which
// passes it to the model with the next message.
[[nodiscard]] AppAction advisor_answered(App& app, AdvisorAnswer answer, platform::MonoTime now);

}  // namespace vx::tui
