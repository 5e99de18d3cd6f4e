// The ultra cycle's functions that the workflow windows call back: declared
// here, in a header with no source file of its own, so that the plan sheet's
// module never includes the cycle's (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

// Enter and Esc on the plan under review while the cycle waits for the person; none for
// every other key and outside that phase. `no_cache`: the cycle's run asks every step anew.
[[nodiscard]] std::optional<CommandOutcome> ultra_review_key(App& app, KeyEvent key,
                                                             platform::MonoTime now,
                                                             bool no_cache = false);

}  // namespace vx::tui
