// The advisor of /ask in the App: the question asked, the advisor's run shown as a row under
// the input while it works, and its answer shown and handed to the worker for the next turn.
#pragma once

#include <cstdint>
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
// Counts what one event of the advisor's run spent: in the session's total and in the call's
// record, whose footer it writes anew. Events that spent nothing are passed over.
void add_advisor_usage(App& app, std::uint32_t number, const core::TurnEvent& e);
// What the call cost as shown: its tokens at the current model's price when the advisor runs
// on that model and the price is known, plus what its events named; else only the latter.
[[nodiscard]] std::optional<std::uint64_t> shown_cost(const App& app, const AdvisorCall& call);
// Shows the answer (or why there is none) and hands a non-blank answer to the worker, which
// passes it to the model with the next message.
// While a turn runs the answer waits for its end (`show_signed_blocks`).
[[nodiscard]] AppAction advisor_answered(App& app, AdvisorAnswer answer, platform::MonoTime now);

// "◇ TITLE", the body's lines behind "┃ ", and "┗ " with the usage.
void push_signed_block(App& app, const SignedBlock& block);
// The answers held back during the turn that has just ended.
void show_signed_blocks(App& app);

}  // namespace vx::tui
