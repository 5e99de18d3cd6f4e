// How soon a second Esc at rest must follow the first to open the rewind.
#pragma once

#include <chrono>

namespace vx::tui {

inline constexpr auto kDoubleEsc = std::chrono::milliseconds(800);

}  // namespace vx::tui
