// The balance query of an Alibaba Model Studio account (`alibaba`, `alibaba-plan`): the
// AccessKey it signs with and the base address that picks the region come from the account
// store or the environment.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/balance.h"
#include "core/account.h"
#include "core/auth.h"
#include "platform/env.h"

namespace vx::core {

// The caller's holder of the account store: loaded by the first query that needs it, then
// reused. A missing directory or an unreadable store leaves it empty.
struct AuthStoreHolder {
  std::optional<std::filesystem::path> config_dir;
  std::optional<AuthStore> store;
  const AuthStore& get();
};

// The account's AccessKey: the environment's for the alias `env`, else the pair stored on the
// first matching account, else the environment's.
std::optional<AccessKeyPair> account_access_key(const AccountAddress& address,
                                                AuthStoreHolder& holder,
                                                const platform::EnvLookup& env);

// The text to show (and the report) of an Alibaba account's balance, or an error text.
std::expected<ai::BalanceAnswer, std::string> fetch_balance(
    const AccountAddress& address, std::string_view default_base, AuthStoreHolder& holder,
    std::optional<AccessKeyPair> key, const platform::EnvLookup& env, uint64_t now,
    std::optional<std::string_view> origin = {});

}  // namespace vx::core
