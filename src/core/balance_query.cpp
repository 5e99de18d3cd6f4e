// Where an Alibaba balance query takes its key and base address from.
#include "core/balance_query.h"

#include <fmt/format.h>

namespace vx::core {

const AuthStore& AuthStoreHolder::get() {
  if (!store) {
    auto read =
        config_dir ? read_auth_json(*config_dir) : std::expected<AuthStore, AuthError>(AuthStore{});
    store = read ? std::move(*read) : AuthStore{};
  }
  return *store;
}

std::optional<AccessKeyPair> account_access_key(const AccountAddress& address,
                                                AuthStoreHolder& holder,
                                                const platform::EnvLookup& env) {
  if (address.alias != "env")
    if (auto stored = stored_access_key(holder.get().accounts, address)) return stored;
  return ai::alibaba_access_key_from_env(env);
}

std::expected<ai::BalanceAnswer, std::string> fetch_balance(
    const AccountAddress& address, std::string_view default_base, AuthStoreHolder& holder,
    std::optional<AccessKeyPair> key, const platform::EnvLookup& env, uint64_t now,
    std::optional<std::string_view> origin) {
  if (!key) key = account_access_key(address, holder, env);
  if (!key)
    return ai::BalanceAnswer{
        fmt::format("usage needs an Alibaba Cloud AccessKey: «Cloud AccessKey» in the account's "
                    "panel of /accounts, vexmoor login {} --access-key (or {} and {})",
                    address.text(), "ALIBABA_CLOUD_ACCESS_KEY_ID",
                    "ALIBABA_CLOUD_ACCESS_KEY_SECRET"),
        std::nullopt};
  std::string base(default_base);
  if (address.alias != "env")
    if (std::string own = account_base(holder.get().accounts, address); !own.empty())
      base = std::move(own);
  return ai::alibaba_balance(base, *key, now, origin);
}

}  // namespace vx::core
