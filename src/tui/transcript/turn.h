// One turn on the screen: its events applied to the transcript and the
// working state, and its end (failures and limits, the end-of-turn lines,
// an automatic retry, the next queued message).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/turn/event.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/transcript/calls.h"

namespace vx::tui {

void apply_turn_event(App& app, const core::TurnEvent& event, platform::MonoTime now);

// A finished turn: the failure shown (with the way out of a limit or a
// refused key), then on_turn_end.
// The echo of a turn started as an unlisted skill word goes into the
// transcript: the worker found the skill (the turn's first event came).
void release_held_echo(App& app);

[[nodiscard]] AppAction on_turn_finished(App& app, std::optional<std::string> failure,
                                         platform::MonoTime now);

// Closes the turn and decides what comes next: the next queued message, or
// nothing. Arms a retry for a provider limit or a lost network.
[[nodiscard]] CommandOutcome on_turn_end(App& app, const std::optional<std::string>& failure,
                                         platform::MonoTime now);

// A retry whose wait is over starts the turn again where it stopped.
[[nodiscard]] std::optional<TurnRequest> take_due_retry(App& app, platform::MonoTime now);

// The failure's class for a retry: 0 the network, 1 a provider's limit, 2 none.
[[nodiscard]] std::uint8_t failure_class(std::string_view text, bool usage_limit);

// The wait a limit failure names ("resets_at", else "resets_in_seconds"),
// plus 5 s; 60 s when it names none.
[[nodiscard]] std::uint64_t limit_wait_seconds_of(std::string_view text, std::uint64_t now_epoch);

}  // namespace vx::tui
