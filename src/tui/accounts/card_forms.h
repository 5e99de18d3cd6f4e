// What the card opens on an existing account: the form that changes its API
// address or keeps its cloud AccessKey pair, the one-line editor of its own
// name, its sign-out; and the card's share of a setting's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tui/accounts/window.h"
#include "tui/input.h"

namespace vx::tui {

// The form for the selected account (AccessKey when `access_key`), on its fields.
[[nodiscard]] AccountsOutcome open_account_setting_form(AccountsWindow& w, bool access_key);
// The account-name editor, filled with the account's present own name.
[[nodiscard]] AccountsOutcome open_name_editor(AccountsWindow& w);
// Every key while the account-name editor is open.
[[nodiscard]] AccountsOutcome name_editor_key(AccountsWindow& w, KeyEvent key);
// Ctrl+X or "Sign out" on an account: a confirmation, or why the shell must forget it.
[[nodiscard]] AccountsOutcome forget_account(AccountsWindow& w, std::size_t account);

// Sets up the question the action waits on ("sign out «NAME»?"), replacing any.
[[nodiscard]] AccountsOutcome ask_to_confirm(AccountsWindow& w, AccountsOutcome action,
                                             std::string word, std::string subject);

// A setting's entry of the card run (its value, its switch, back to the default).
[[nodiscard]] AccountsOutcome setting_card_entry(AccountsWindow& w, CardKind kind, std::uint8_t k);
// Keys on a setting's value entry: typing, stepping with ←/→, Enter; NotHandled for the rest.
[[nodiscard]] AccountsOutcome setting_card_key(AccountsWindow& w, KeyEvent key, std::uint8_t k);

}  // namespace vx::tui
