// The accounts window's pieces call one another both ways: the rows list
// the sections' rows, the sections open the card, a sign-in's outcome goes
// back to the window. These declarations sit in a header with no source file
// of its own, so that no piece's module includes another's in a loop (the
// linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

// The accounts changed (a save, a sign-in, a sign-out): an open window reads its lists again.
void accounts_lists_changed(App& app);

// Takes the outcome of a sign-in or a sign-out: its lines as notices (made
// inert for the terminal) unless `show_lines` is clear, a rebuilt backend to
// the worker, the window's lists read again.
void apply_sign_in_outcome(App& app, const core::SignInOutcome& outcome, bool show_lines = true);

// Appends the section's rows and sets its count text.
void push_pool_rows(AccountsWindow& w);

// Keys of the rows of a setting section; NotHandled for keys they leave alone.
[[nodiscard]] AccountsOutcome setting_section_key(AccountsWindow& w, KeyEvent key);
[[nodiscard]] bool is_setting_section(WindowSection s);

// The rows of a setting section (Session, Agents, Integrations, Goal) or, with
// a filter, of every setting that matches it (the caller adds the other rows
// the filter finds and the count); false for other sections without a filter.
bool push_setting_rows(AccountsWindow& w);

// The rows of Roles: the crown, the ring by place and a slot to add to it,
// then the advisor, checker, suggester and compactor. A RoleRow's index is
// its role bit, plus (entry + 1) << 8 when an entry holds the role.
void push_role_rows(AccountsWindow& w);

// The row of one role (not the ring's) with its first holder.
[[nodiscard]] WindowRow role_row(const AccountsWindow& w, std::uint8_t bit);

// The listing says the account is signed out, or it signs in (no key) and
// needs it again or was found signed out during this session.
[[nodiscard]] bool needs_sign_in(const AccountsWindow& w, const AccountEntry& a);

[[nodiscard]] std::size_t signed_out_count(const AccountsWindow& w);

// Gives the card the keys (Right on a row); false when the row has no card.
bool open_card(AccountsWindow& w);

// Rebuilds the card of the selected row, wrapped to `card_width`; the entry
// that was selected stays selected when the new card has it.
void rebuild_card(AccountsWindow& w);

// The account the selected row belongs to: an account row's, a model's, a
// group's pick's, a role holder's; none for other rows or a stale index.
[[nodiscard]] std::optional<std::size_t> selected_row_account(const AccountsWindow& w);

}  // namespace vx::tui
