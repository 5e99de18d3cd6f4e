// The card of the accounts window's selected row: the values and actions it
// lists (rebuilt from the selection and the lists, never edited), its lines in
// the pane beside the rows, and its keys once it has the focus.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tui/accounts/window.h"
#include "tui/term/input.h"
#include "tui/accounts/calls.h"

namespace vx::tui {

struct Theme;

// The label an action entry shows ("Use now", "Sign out", ...).
[[nodiscard]] std::string card_entry_label(const AccountsWindow& w, const CardEntry& e);
// The text of a value entry of kind `kind` ("can do": its item `item`).
[[nodiscard]] std::string card_value_text(const AccountsWindow& w, std::uint8_t kind,
                                          std::uint8_t item = 0);
// The setting's description (its Russian twin when the interface speaks Russian).
[[nodiscard]] std::string_view setting_description(std::size_t k);
[[nodiscard]] bool card_entries_equal(const CardEntry& a, const CardEntry& b);
// Headings, values, descriptions and refusals are never selected.
[[nodiscard]] bool card_entry_selectable(const CardEntry& e);

// Line `n` of the word-wrapped text, cut at its last fitting space (hard at
// the width when it has none); none past its end. `wrapped_line_rest` is the
// text from that line on.
[[nodiscard]] std::optional<std::string_view> wrapped_line_cut(std::string_view text,
                                                               std::size_t width, std::size_t n);
[[nodiscard]] std::optional<std::string_view> wrapped_line_rest(std::string_view text,
                                                                std::size_t width, std::size_t n);

// Appends pane line `n` (exactly `width` columns): an entry of the card, or a
// line of the row's description when the card is empty. Sets `cursor` to the
// column typing goes to on the line of an open editor.
void draw_card_pane_line(const AccountsWindow& w, const Theme& theme, std::size_t n,
                         std::size_t width, std::string& out, std::optional<std::size_t>& cursor);
// The card pane's title: what the selected row stands for.
[[nodiscard]] std::string selected_row_title(const AccountsWindow& w);

// The card gives the keys back to the rows.
void leave_card(AccountsWindow& w);
// Every key while the card has the focus; NotHandled for keys the rows'
// chords take.
[[nodiscard]] AccountsOutcome card_key(AccountsWindow& w, KeyEvent key);
// Performs one entry on the selected row (Enter, or a click on the selected entry).
[[nodiscard]] AccountsOutcome run_card_entry(AccountsWindow& w, CardKind kind, std::uint8_t arg);
// Steps a thinking level of the selected model (`which`: 0 its own, 1 the
// advisor's, 2 the checker's, 3 the suggester's) one level on or back.
[[nodiscard]] AccountsOutcome step_effort(const AccountsWindow& w, std::uint8_t which,
                                          bool forward);
// Why the selected model may not be dropped from its list; none when it may.
[[nodiscard]] std::optional<std::string_view> drop_model_refusal(const AccountsWindow& w);
// The removal of the selected model: a refusal, or a confirmation set up.
[[nodiscard]] AccountsOutcome remove_selected_model(AccountsWindow& w);

}  // namespace vx::tui
