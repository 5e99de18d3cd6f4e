// The index-exclusion offer: a refused index build's suggested .gitignore
// rules shown as a checklist once the person is free, applied or skipped.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;

// After each event: a refusal the service published becomes the parked
// offer, and a parked offer is shown when nothing else needs the person.
void on_code_index_offer(App& app, platform::MonoTime now);
// Shows the parked offer when the person is free, or drops it when the
// index moved on; true when the open dialog changed.
bool show_parked_exclusion_offer(App& app);
// Takes a shown offer down again (a permission prompt or a question needs
// the place), keeping it for later while it is current.
void park_exclusion_offer(App& app);
// The keys of the open offer.
[[nodiscard]] KeyOutcome exclusion_offer_key(App& app, KeyEvent key, platform::MonoTime now);

}  // namespace vx::tui
