// Counted afresh on every call: the account list is short and changes with
// every listing, so a kept count would only go stale.
#include "tui/accounts/signed_out.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/rows.h"

namespace vx::tui {

bool needs_sign_in(const AccountsWindow& w, const AccountEntry& a) {
  if (a.signed_out_mark) return true;
  if (!a.signs_in) return false;
  return std::find(w.sign_in.marked_signed_out.begin(), w.sign_in.marked_signed_out.end(),
                   a.name) != w.sign_in.marked_signed_out.end();
}

std::size_t signed_out_count(const AccountsWindow& w) {
  return static_cast<std::size_t>(
      std::count_if(w.lists.accounts.begin(), w.lists.accounts.end(),
                    [&](const AccountEntry& a) { return needs_sign_in(w, a); }));
}

std::vector<std::string> signed_out_names(const AccountsWindow& w) {
  std::vector<std::string> names;
  for (const AccountEntry& a : w.lists.accounts)
    if (needs_sign_in(w, a)) names.push_back(a.name);
  return names;
}

std::string signed_out_text(const AccountsWindow& w) {
  return fmt::format("{} ({})", core::translate("→ Sign in the signed out"), signed_out_count(w));
}

void set_account_signed_out(AccountsWindow& w, std::string_view name, bool out) {
  const bool shown_before = signed_out_count(w) != 0;
  const std::vector<std::string> before = signed_out_names(w);
  auto& marked = w.sign_in.marked_signed_out;
  const auto at = std::find(marked.begin(), marked.end(), name);
  if (out && at == marked.end()) marked.emplace_back(name);
  if (!out && at != marked.end()) marked.erase(at);
  // An account that signs in reads as the next listing will (it learns it from the same
  // answer): the row and the card say it now. A key turned away is no sign-in to offer.
  for (AccountEntry& a : w.lists.accounts)
    if (a.name == name && (!out || a.signs_in)) a.signed_out_mark = out;
  if (!w.open) return;
  if (shown_before != (signed_out_count(w) != 0)) refresh_rows_keep_selection(w);
  // The card of the account offers its sign-in (or no longer does) at once, not at the next
  // opening of the window.
  if (before != signed_out_names(w)) rebuild_card(w);
}

AccountsOutcome sign_in_again_key(const AccountEntry& a) {
  if (!a.signs_in && !a.signed_out_mark)
    return {AccountsOutcomeKind::Notice,
            "the account holds a key, not a sign-in: there is nothing to sign in again"};
  AccountsOutcome out{AccountsOutcomeKind::SignInAgain};
  out.texts = {a.name};
  return out;
}

}  // namespace vx::tui
