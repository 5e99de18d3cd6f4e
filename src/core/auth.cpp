// The account store's default account.
#include "core/auth.h"

#include <fmt/format.h>

namespace vx::core {

std::expected<void, std::string> set_default_account(AuthStore& store,
                                                     const AccountAddress& address) {
  for (const AccountRecord& a : store.accounts)
    if (address_matches(address, a.name)) {
      store.default_account = address.text();
      return {};
    }
  return std::unexpected(fmt::format("there is no account {}", address.text()));
}

}  // namespace vx::core
