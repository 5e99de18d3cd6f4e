// When two account addresses, or two model choices, are one: the comparison every road that
// asks "is this the same account?" goes through. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/account.h"

namespace vx::core {

// Whether two addresses are one account. A provider named alone and its `env` alias are one:
// the bare name reaches the environment's key as `env` does, and the run's address, the
// models list's marks and the catalogue's refresh treat them alike.
[[nodiscard]] inline bool same_account(const AccountAddress& a, const AccountAddress& b) {
  if (a.provider != b.provider) return false;
  auto plain = [](const std::optional<std::string>& alias) { return !alias || *alias == "env"; };
  if (plain(a.alias) && plain(b.alias)) return true;
  return a.alias == b.alias;
}

// Texts that do not read as addresses are one account only when equal.
[[nodiscard]] inline bool same_account(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto x = parse_account_address(a);
  auto y = parse_account_address(b);
  return x && y && same_account(*x, *y);
}

// Whether two choice texts ("MODEL@account") are one model on one account.
[[nodiscard]] inline bool same_model_choice(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const size_t at = a.rfind('@');
  const size_t bt = b.rfind('@');
  if (at == std::string_view::npos || bt == std::string_view::npos) return false;
  return a.substr(0, at) == b.substr(0, bt) && same_account(a.substr(at + 1), b.substr(bt + 1));
}

}  // namespace vx::core
