// Drawing the accounts and settings window over the transcript: borders, the
// section list (from 90 columns), the rows, the status and hint rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/accounts/window.h"
#include "tui/render/theme.h"

namespace vx::tui {

// The key table F1 shows over the window, shown as it stands in every language.
inline constexpr std::array<std::string_view, 20> kAccountsKeyTable = {
    "^ is Ctrl: the card and the list print ^O for Ctrl+O",
    "type            filter the list · Ctrl+U wipes it",
    "↑↓ PgUp PgDn    walk the list · Home/End its ends",
    "Enter           use the model now, on its best account",
    "→  ←            a model's accounts and card · fold, the sections",
    "Tab Shift+Tab   the next and the previous section",
    "Esc             close · a card, a form or a filter: back out of it",
    "Ctrl+O          ◆ start every run with the model, and use it",
    "Ctrl+R          ↺ in or out of the ring · Ctrl+↑↓ its place",
    "Ctrl+K          ◇ the advisor /ask asks (Ctrl+H in the card)",
    "Ctrl+A          √ the checker of the calls in auto",
    "Ctrl+E          ¶ the suggester of the grey tail",
    "Ctrl+B          what is left on the account · F5 on every one",
    "Ctrl+G          the account's catalog from its provider",
    "Ctrl+L          sign the account in again (not one with a key)",
    "Ctrl+N          add an account · Ctrl+X forget the row (asks)",
    "F8              import the keys and roles of WSL ↔ Windows",
    "Ctrl+S          write the edits into settings.toml",
    "● the session's · ◆ start · ↺ ring · ◇ advisor · √ checker",
    "¶ suggester · * edited and not yet saved",
};

// Geometry of one drawing, fixed by the terminal size and the free rows.
struct AccountsGeometry {
  std::size_t width = 0;   // the terminal's columns
  std::size_t height = 0;  // the window's rows, borders included
  bool wide = false;       // the section list shows
  std::size_t list = 0;    // columns of the list pane
  std::size_t card = 0;    // columns of the card pane beside it; 0: none
  std::size_t list_x = 2;  // the column the list pane's text starts at
};

// The section list's columns between its borders: the longest title ("Integrations") with
// the three marker columns before it and a blank before the border.
inline constexpr std::size_t kSectionColumns = 16;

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

// Appends the window's rows and places `w.view.cursor` (row within the window,
// column) where typing goes; every row is exactly `g.width` columns wide.
void draw_accounts_window(AccountsWindow& w, const AccountsGeometry& g, const Theme& theme,
                          std::vector<std::string>& rows);

}  // namespace vx::tui
