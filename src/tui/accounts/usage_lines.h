// The usage lines of the accounts window: each account's last plan-usage
// line with how old it is, and the session's account's share left by the
// last answer when nothing was asked of it yet.
#pragma once

#include <cstdint>
#include <string>

namespace vx::tui {

struct App;

// "just now" under a minute, then "N min ago", "N h ago", "N d ago".
[[nodiscard]] std::string format_age(std::uint64_t seconds);

// Rebuilds the window's usage texts from the App's stored lines; `now` in Unix seconds.
void format_usage_left(App& app, std::uint64_t now);

}  // namespace vx::tui
