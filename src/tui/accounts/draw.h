// Drawing the accounts and settings window over the transcript: borders, the
// section list (from 90 columns), the rows, the status and hint rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/accounts/window.h"
#include "tui/theme.h"

namespace vx::tui {

// Geometry of one drawing, fixed by the terminal size and the free rows.
struct AccountsGeometry {
  std::size_t width = 0;   // the terminal's columns
  std::size_t height = 0;  // the window's rows, borders included
  bool wide = false;       // the section list shows
  std::size_t list = 0;    // columns of the list pane
  std::size_t card = 0;    // columns of the card pane beside it; 0: none
};

// The section list and the widths of the list and card panes for `columns`
// terminal columns; drawing and clicks both take them from here.
[[nodiscard]] AccountsGeometry accounts_panes(const AccountsWindow& w, std::size_t columns);

// Sizes the window for `free_rows` rows (full-screen: all of them; inline: at
// most 18) and scrolls its rows so that the selection is in view. A height
// of 0 means the terminal is too small: one notice row is drawn instead.
[[nodiscard]] AccountsGeometry fit_accounts_window(AccountsWindow& w, std::size_t columns,
                                                   std::size_t free_rows, bool full_screen);

// The wide window's section list on body row `i` of `body`: 0..10 a section,
// the save item, or none on a blank row. Drawing and clicks both ask it.
[[nodiscard]] std::optional<std::uint8_t> section_list_item(const AccountsWindow& w,
                                                            std::size_t body, std::size_t i);

// Appends the window's rows and places `w.cursor` (row within the window,
// column) where typing goes; every row is exactly `g.width` columns wide.
void draw_accounts_window(AccountsWindow& w, const AccountsGeometry& g, const Theme& theme,
                          std::vector<std::string>& rows);

}  // namespace vx::tui
