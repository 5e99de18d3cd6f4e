// F4 and Shift+F4: the sidebar's round (shown, wide, hidden) and its
// density, and on a screen too narrow for it the session in a window.
#pragma once

#include <cstdint>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

inline constexpr std::uint16_t kSidebarWideFrom = 138;
inline constexpr std::uint64_t kWideSidebarWidth = 52;

// The sidebar's columns on screen (its text and the gap before it) for the
// App's setting: wide takes 52 on a screen of 138 columns or more, every
// other form (and wide on a narrower screen) 34.
[[nodiscard]] std::uint64_t sidebar_columns(const App& app);

// `/sidebar`: bare, the F4 round; on|full|auto, off, wide or compact set
// the mode and keep it; other words get the usage line.
CommandOutcome sidebar_command(App& app, std::string_view args, platform::MonoTime now = {});

// One press of F4 (`second_form` false) or Shift+F4 (true).
CommandOutcome toggle_sidebar(App& app, bool second_form, platform::MonoTime now = {});

}  // namespace vx::tui
