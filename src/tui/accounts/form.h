// The accounts window's account form (Ctrl+N, "a new account"): a searchable
// list of providers, then the fields of the chosen one; its keys, its checks,
// the answer it builds and the box it is drawn in over the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tui_services.h"
#include "tui/term/input.h"
#include "tui/accounts/form_state.h"

namespace vx::tui {

struct AccountsWindow;
struct AccountsOutcome;
struct Theme;

// Overwrites a string's bytes before it is emptied.
void wipe_text(std::string& text);
// The window's editors: the last character goes, its bytes overwritten (a key's too).
void drop_last_char(std::string& text);
// The window's one-line editors: Backspace or Ctrl+H takes the last character,
// Ctrl+U the whole text; false for any other key.
bool erase_key(std::string& text, const KeyEvent& k);
// A character the window's editors and filter take: printable, no modifier but Shift.
[[nodiscard]] bool typed_char(const KeyEvent& k);

// Unicode lower case on both sides; an empty search matches every text.
[[nodiscard]] bool provider_matches_search(std::string_view text, std::string_view search);
[[nodiscard]] bool provider_row_matches(const core::ProviderServiceRow& row, std::string_view search);
// The form saves a custom provider's account (one being changed, or the chosen provider).
[[nodiscard]] bool form_is_custom(const AccountForm& form);
// The fields the form shows, in focus order.
[[nodiscard]] std::vector<FormField> form_fields(const AccountForm& form);

// Opens the form on its provider list (answer Done).
AccountsOutcome open_account_form(AccountsWindow& w);
// Closes the form, its key wiped.
void close_account_form(AccountsWindow& w);
// A paste taken as typing: the provider search, or the focused text field
// (checked for control characters by the caller).
void paste_into_account_form(AccountsWindow& w, std::string_view text);
// Every key while the form is open.
[[nodiscard]] AccountsOutcome account_form_key(AccountsWindow& w, KeyEvent key);
// Enter on the fields, or a click on the button.
[[nodiscard]] AccountsOutcome submit_account_form(AccountsWindow& w);
// Left or Right on a choice field.
void toggle_form_choice(AccountForm& form);
// The mouse: a click on the box's row `r` (0: its top border).
[[nodiscard]] AccountsOutcome account_form_click(AccountsWindow& w, std::size_t r);

// Where the box stands over the window's body rows; none when no form is
// open or the window cannot hold one.
struct FormBox {
  std::size_t x = 0;
  std::size_t y = 0;      // body row of the window
  std::size_t width = 0;
  std::size_t rows = 0;   // rows shown
};
[[nodiscard]] std::size_t form_rows_wanted(const AccountsWindow& w);
[[nodiscard]] std::optional<FormBox> form_box_geometry(AccountsWindow& w, std::size_t columns);
// Appends the box's row `r` (exactly `box.width` columns); sets `cursor_column`
// to the column within the box where typing goes, on rows that take it.
void draw_form_box_row(const AccountsWindow& w, const FormBox& box, std::size_t r,
                       const Theme& theme, std::string& out,
                       std::optional<std::size_t>& cursor_column);

}  // namespace vx::tui
