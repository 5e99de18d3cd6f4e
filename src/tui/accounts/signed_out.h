// The accounts that need a sign-in again: which they are, "the signed out"
// row that signs them all in, and Ctrl+L on one of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/accounts/window.h"
#include "tui/accounts/calls.h"

namespace vx::tui {

// The accounts needing a sign-in again, in list order.
[[nodiscard]] std::vector<std::string> signed_out_names(const AccountsWindow& w);
// "→ Sign in the signed out (N)".
[[nodiscard]] std::string signed_out_text(const AccountsWindow& w);

// Marks the account signed out, or takes the mark and the listing's own
// flags off it; when "the signed out" row appears or goes, the rows are
// built again with the selection kept.
void set_account_signed_out(AccountsWindow& w, std::string_view name, bool out);

// Ctrl+L, and Enter on a signed-out account: the account's sign-in again;
// an account that holds a key is told so.
[[nodiscard]] AccountsOutcome sign_in_again_key(const AccountEntry& a);

}  // namespace vx::tui
