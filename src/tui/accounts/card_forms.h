// What the card opens on an existing account: the form that changes its API
// address or keeps its cloud AccessKey pair, the one-line editor of its own
// name, its sign-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tui/accounts/window.h"
#include "tui/term/input.h"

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

}  // namespace vx::tui
