// The App's side of what the card asks: an account's own name kept in the
// session's settings, a model moved in the ring, the permission mode chosen,
// an AccessKey pair saved, a model taken off its list, a balance or a
// catalogue asked for.
#pragma once

#include <optional>

#include "platform/clock.h"
#include "tui/accounts/window.h"
#include "tui/app/action.h"

namespace vx::tui {

struct App;

// Copies what the card shows of the session into the window: the accounts'
// own names and the permission mode in force.
void sync_card_lists(App& app);

// Performs an answer of the card's entries; none for answers it does not know.
[[nodiscard]] std::optional<CommandOutcome> perform_card_outcome(App& app, AccountsOutcome& out,
                                                                 platform::MonoTime now);

}  // namespace vx::tui
