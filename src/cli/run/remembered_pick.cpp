// The two writes of a remembered pick.
#include "cli/run/remembered_pick.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "ai/traits.h"
#include "cli/accounts/account_rows.h"
#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"
#include "core/claude_code/models.h"
#include "platform/env.h"
#include "platform/files.h"

namespace vx::cli {

namespace {

// A pick is the person's own action: a writer that holds the lock this long is waited for.
constexpr auto kLockWait = std::chrono::seconds(10);

bool is_antigravity(const core::AccountAddress& a) {
  return a.provider == "antigravity";
}

std::string_view base_name(const core::AccountAddress& a, std::string_view model) {
  return is_antigravity(a) ? ai::split_effort_suffix(model).first : model;
}

const core::AccountRecord* first_match(const core::AuthStore* store,
                                       const core::AccountAddress& address) {
  if (!store) return nullptr;
  for (const core::AccountRecord& a : store->accounts)
    if (core::address_matches(address, a.name)) return &a;
  return nullptr;
}

bool listed_by_defaults(const platform::EnvLookup& env, const core::AccountAddress& account,
                        std::string_view model) {
  const ModelListAnswer defaults = claude_model_defaults(env, account.text());
  return std::any_of(defaults.models.begin(), defaults.models.end(),
                     [&](const ModelListEntry& e) { return e.name == model; });
}

std::expected<void, std::string> mark_in_catalog(const platform::EnvLookup& env,
                                                 const core::AccountAddress& account,
                                                 std::string_view model) {
  const auto dir = platform::config_dir(env);
  if (!dir) return {};
  auto marked = core::mark_catalog_model(*dir, account.text(), model);
  if (!marked) return std::unexpected(fmt::format("models.toml: {}", marked.error().message));
  return {};
}

}  // namespace

std::expected<void, std::string> remember_default_model(AuthStoreCache& cache,
                                                        const core::AccountAddress& account,
                                                        std::string_view picked) {
  const std::string_view model = base_name(account, picked);
  if (account.alias == "env" || model.empty()) return {};
  const core::AccountRecord* held = first_match(cache.get(), account);
  if (!held) return {};
  auto variant = [&](const std::string& m) {
    return m != model && ai::split_effort_suffix(m).first == model;
  };
  const bool variants =
      is_antigravity(account) && std::any_of(held->models.begin(), held->models.end(), variant);
  if (!held->models.empty() && held->models.front() == model && !variants) return {};
  const auto dir = platform::config_dir(*cache.env);
  if (!dir) return {};
  auto locked = core::lock_auth_json(*dir, kLockWait);
  if (!locked) return std::unexpected(locked.error().message);
  core::AuthStore& store = locked->store;
  bool changed = false;
  if (is_antigravity(account)) {
    std::vector<std::string> others;
    if (const core::AccountRecord* now = first_match(&store, account))
      std::copy_if(now->models.begin(), now->models.end(), std::back_inserter(others), variant);
    for (const std::string& m : others)
      changed = core::remove_account_model(store.accounts, account, m) || changed;
  }
  changed = core::put_model_first(store.accounts, account, model) || changed;
  if (changed)
    if (auto written = core::write_auth_json(store); !written)
      return std::unexpected(written.error().message);
  locked->lock.release();
  replace_cached_store(cache, std::move(store));
  return {};
}

std::expected<void, std::string> note_model_in_catalog(AuthStoreCache& cache,
                                                       const core::ProviderRow& row,
                                                       const core::AccountAddress& account,
                                                       std::string_view picked) {
  const std::string_view model = base_name(account, picked);
  if (account.alias == "env" || model.empty()) return {};
  if (row.default_model && *row.default_model == model) return {};
  if (const core::AccountRecord* held = first_match(cache.get(), account))
    if (std::any_of(held->models.begin(), held->models.end(),
                    [&](const std::string& m) { return base_name(account, m) == model; }))
      return {};
  const platform::EnvLookup& env = *cache.env;
  if (is_antigravity(account) && listed_by_defaults(env, account, model)) return {};
  const std::vector<std::string> listed =
      core::catalog_models(core::read_model_catalog(platform::config_dir(env)), account.text());
  if (std::any_of(listed.begin(), listed.end(),
                  [&](const std::string& m) { return base_name(account, m) == model; }))
    return {};
  return mark_in_catalog(env, account, model);
}

void remember_pick(AuthStoreCache& cache, const core::ProviderRow& row,
                   const core::AccountAddress& account, std::string_view model) {
  if (row.name == "muse" || row.name == "antigravity") {
    (void)note_model_in_catalog(cache, row, account, model);
    return;
  }
  if (row.name == "claude-code") {
    (void)remember_default_model(cache, account, model);
    const bool fixed = std::ranges::find(core::kClaudeCodeFixedModels, model) !=
                       std::end(core::kClaudeCodeFixedModels);
    if (!fixed && !listed_by_defaults(*cache.env, account, model))
      (void)mark_in_catalog(*cache.env, account, model);
    return;
  }
  // The catalogue is asked first: once the model stands first in auth.json it is listed there.
  (void)note_model_in_catalog(cache, row, account, model);
  (void)remember_default_model(cache, account, model);
}

}  // namespace vx::cli
