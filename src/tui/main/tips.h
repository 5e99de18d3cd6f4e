// The rows around the input box: the tip shown while the input is empty, the
// rule above the input, and how the person's text is shown without its
// invisible characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::tui {

struct App;

// The tip at `counter` among those that suit a main area `width` columns
// wide (the sidebar's tips need 120), in the interface language.
[[nodiscard]] std::optional<std::string_view> pick_tip(std::uint64_t counter, std::size_t width);

// The tip row: "💡 " and the tip in the comment style, cut to the width.
void tip_row(const App& app, std::string_view tip, std::string& row);

// `dim`, "─" across the main area, the reset.
void rule_row(const App& app, std::string& row);

}  // namespace vx::tui
