// Which outside web services a run's `web_search` and `web_fetch` use: the search chain and
// the page-fetch fallback resolved from the `search` and `fetch_fallback` settings, the
// environment and auth.json; and the account rows of the web-only services.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/accounts/credentials.h"
#include "core/accounts/account.h"
#include "core/accounts/auth.h"
#include "core/settings/record.h"
#include "core/web/service.h"
#include "core/web/state.h"
#include "platform/env.h"

namespace vx::cli {

// One resolved engine. The key is a secret: never print it.
struct SearchEngine {
  std::optional<int64_t> searches_figure;  // the catalogue's `searches` × 1000
  std::string model;                       // the chain entry's model, empty otherwise
  std::string label;                       // provider[/alias]
  std::string key;
  std::optional<std::string> endpoint;  // from the account's own base address only
  core::WebService kind = core::WebService::NotWeb;
};

struct SearchSetup {
  std::optional<SearchEngine> fetch_fallback_engine;
  std::vector<SearchEngine> chain;
};

// One row of a web-only service account.
struct AccountListRow {
  std::string label;                // provider/env, or provider[/alias]
  std::string source;               // the variable, "key · auth.json" or "subscription[ · who]"
  std::optional<std::string> base;  // none for environment rows
  bool from_env = false;
};

// The account name that stands for a kind ("xai", ..., "context-dev", "rucaptcha"); empty for
// NotWeb.
[[nodiscard]] std::string_view web_service_account_name(core::WebService kind);

// The canonical text of one `search` entry, or none when it cannot name an engine.
[[nodiscard]] std::optional<std::string> normalize_search_entry(std::string_view entry);

// The key from the provider row's variables (in order), else the kind's own variable; the
// first value that is not blank, returned as read.
[[nodiscard]] std::optional<std::string> search_key_from_env(const platform::EnvLookup& env,
                                                             core::WebService kind);

// An account whose own base address is plain http to another machine gives no engine: its
// key would travel in the clear.
[[nodiscard]] std::optional<SearchEngine> search_engine_for_account(
    const platform::EnvLookup& env, std::span<const core::AccountRecord> accounts,
    core::WebService kind, const core::AccountAddress& address, std::string_view model);

// The environment's key first, then the bare account, then every account of the name.
[[nodiscard]] std::optional<SearchEngine> search_engine_for_kind(
    const platform::EnvLookup& env, std::span<const core::AccountRecord> accounts,
    core::WebService kind);

// Never fails: what cannot be read gives fewer engines.
[[nodiscard]] SearchSetup resolve_search_setup(AuthStoreCache& cache,
                                               const core::SearchChain& search,
                                               core::FetchFallback fetch_fallback,
                                               const platform::EnvLookup& env);

// The session's web configuration: the search chain in the setting's order and the
// fetch-fallback account.
[[nodiscard]] core::web::WebConfig build_web_config(AuthStoreCache& cache,
                                                   const core::Settings& settings,
                                                   const platform::EnvLookup& env);

[[nodiscard]] std::vector<AccountListRow> web_only_account_rows(
    const platform::EnvLookup& env, std::span<const core::AccountRecord> accounts);

// "subscription · {who}" for a sign-in, the stored account text first, then the token's
// identity; plain "subscription" without either.
[[nodiscard]] std::string subscription_source(const core::OAuthCredential& credential);

}  // namespace vx::cli
