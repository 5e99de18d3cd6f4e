// The search chain, the fetch fallback and the web-only account rows.
#include "cli/run/web_engines.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "ai/transport/url.h"
#include "cli/accounts/jwt_identity.h"
#include "core/catalog/catalog.h"
#include "core/providers/providers.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

using core::AccountAddress;
using core::AccountRecord;
using core::WebService;

namespace {

bool blank(std::string_view text) {
  return platform::trim_unicode_space_lenient(text).empty();
}

std::optional<std::string> env_value(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  if (v && !blank(*v)) return v;
  return std::nullopt;
}

const AccountRecord* first_named(std::span<const AccountRecord> accounts, std::string_view name) {
  for (const AccountRecord& a : accounts)
    if (a.name == name) return &a;
  return nullptr;
}

const AccountRecord* first_matching(std::span<const AccountRecord> accounts,
                                    const AccountAddress& address) {
  for (const AccountRecord& a : accounts)
    if (core::address_matches(address, a.name)) return &a;
  return nullptr;
}

std::vector<std::string> names_of(std::span<const AccountRecord> accounts) {
  std::vector<std::string> names;
  names.reserve(accounts.size());
  for (const AccountRecord& a : accounts) names.push_back(a.name);
  return names;
}

// The key of a stored account usable by a web engine: an API key that is not blank.
std::optional<std::string> stored_key(const AccountRecord* account) {
  if (!account) return std::nullopt;
  const std::string* key = account->api_key();
  if (!key || blank(*key)) return std::nullopt;
  return *key;
}

bool base_is_safe(std::string_view base) {
  auto url = ai::parse_url(platform::trim_unicode_space_lenient(base));
  return url && (url->https || ai::is_loopback_host(url->host));
}

std::string endpoint_for(WebService kind, std::string_view base, std::string_view model) {
  while (base.ends_with('/')) base.remove_suffix(1);
  switch (kind) {
    case WebService::Xai:
    case WebService::OpenAi:
      return fmt::format("{}/responses", base);
    case WebService::OpenRouter:
    case WebService::Perplexity:
      return fmt::format("{}/chat/completions", base);
    case WebService::Google:
      return fmt::format(
          "{}/models/{}:generateContent", base,
          core::percent_encode_segment(model.empty() ? "gemini-3.5-flash-lite" : model));
    default:
      return std::string(base);
  }
}

// The `searches` figure of the engine's model in its catalogue entry, times 1000.
std::optional<int64_t> searches_figure(const core::ModelCatalog& catalog,
                                       const SearchEngine& engine) {
  const std::string_view model =
      engine.model.empty() ? web_service_account_name(engine.kind) : engine.model;
  auto info = core::catalog_model_info(catalog, engine.label, model);
  if (!info || !info->searches) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (*info->searches > kMax / 1000) return std::nullopt;
  return static_cast<int64_t>(*info->searches * 1000);
}

// The service's stored account whose key is blank: still the account the fetch fallback
// chose, so that the fetch names the key it lacks rather than another service's.
std::optional<SearchEngine> blank_keyed_fallback(std::span<const AccountRecord> accounts,
                                                 WebService kind) {
  const std::vector<std::string> names = names_of(accounts);
  for (std::string_view saved : core::web_service_names(kind))
    for (const AccountAddress& address : core::find_accounts(names, saved)) {
      const AccountRecord* account = first_matching(accounts, address);
      if (!account || !account->api_key()) continue;
      SearchEngine engine;
      engine.label = address.text();
      engine.key = *account->api_key();
      engine.kind = kind;
      return engine;
    }
  return std::nullopt;
}

}  // namespace

std::string_view web_service_account_name(WebService kind) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "xai",   "openai", "google", "openrouter", "perplexity",  "firecrawl",
      "brave", "tavily", "exa",    "onion",      "context-dev", "rucaptcha"};
  const auto i = static_cast<size_t>(kind);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::optional<std::string> normalize_search_entry(std::string_view entry) {
  for (size_t i = 0; i < entry.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(entry[i]);
    if (ch < 0x20 || ch == 0x7F ||
        std::string_view("\",;[]\\").find(static_cast<char>(ch)) != std::string_view::npos)
      return std::nullopt;
  }
  if (platform::contains_unicode_space_lenient(entry)) return std::nullopt;
  if (entry.starts_with('@')) entry.remove_prefix(1);
  if (auto address = core::parse_account_address(entry))
    if (core::web_service_kind(address->provider) != WebService::NotWeb) return address->text();
  auto choice = core::parse_model_choice(entry);
  if (choice && choice->model && choice->account) return choice->text();
  return std::nullopt;
}

std::optional<std::string> search_key_from_env(const platform::EnvLookup& env, WebService kind) {
  if (const core::ProviderRow* row = core::find_provider(web_service_account_name(kind)))
    for (std::string_view var : row->key_vars)
      if (auto v = env_value(env, var)) return v;
  if (auto own = core::web_service_key_var(kind)) return env_value(env, *own);
  return std::nullopt;
}

std::optional<SearchEngine> search_engine_for_account(const platform::EnvLookup& env,
                                                      std::span<const AccountRecord> accounts,
                                                      WebService kind,
                                                      const AccountAddress& address,
                                                      std::string_view model) {
  const bool env_alias = address.alias && *address.alias == "env";
  std::optional<std::string> key;
  if (env_alias) {
    key = search_key_from_env(env, kind);
  } else if (!address.alias) {
    const AccountRecord* bare = first_named(accounts, address.provider);
    key = bare ? stored_key(bare) : search_key_from_env(env, kind);
  } else {
    key = stored_key(first_matching(accounts, address));
  }
  if (!key) return std::nullopt;

  const AccountRecord* own = env_alias ? nullptr : first_matching(accounts, address);
  // A key goes to an account's own address only encrypted, or to this machine.
  if (own && !own->base.empty() && !base_is_safe(own->base)) return std::nullopt;

  SearchEngine engine;
  engine.model = std::string(model);
  engine.label = address.text();
  engine.key = std::move(*key);
  engine.kind = kind;
  if (own && !own->base.empty()) engine.endpoint = endpoint_for(kind, own->base, model);
  return engine;
}

std::optional<SearchEngine> search_engine_for_kind(const platform::EnvLookup& env,
                                                   std::span<const AccountRecord> accounts,
                                                   WebService kind) {
  const std::string name(web_service_account_name(kind));
  if (name.empty()) return std::nullopt;
  if (auto e = search_engine_for_account(env, accounts, kind, {name, "env"}, {})) return e;
  // A key saved under any of the service's names serves it: `vexmoor login context.dev`
  // as much as `context-dev`, `2captcha` as much as `rucaptcha`.
  const std::vector<std::string> names = names_of(accounts);
  for (std::string_view saved : core::web_service_names(kind)) {
    const std::string provider(saved);
    if (auto e = search_engine_for_account(env, accounts, kind, {provider, std::nullopt}, {}))
      return e;
    for (const AccountAddress& address : core::find_accounts(names, provider))
      if (auto e = search_engine_for_account(env, accounts, kind, address, {})) return e;
  }
  return std::nullopt;
}

SearchSetup resolve_search_setup(AuthStoreCache& cache, const core::SearchChain& search,
                                 core::FetchFallback fetch_fallback,
                                 const platform::EnvLookup& env) {
  const core::AuthStore* store = cache.get();
  const std::span<const AccountRecord> accounts =
      store ? std::span<const AccountRecord>(store->accounts) : std::span<const AccountRecord>{};

  SearchSetup setup;
  switch (search.kind) {
    case core::SearchKind::Auto:
      for (WebService kind : {WebService::Xai, WebService::OpenAi, WebService::Google,
                              WebService::OpenRouter, WebService::Perplexity, WebService::Firecrawl,
                              WebService::Brave, WebService::Tavily, WebService::Exa})
        if (auto e = search_engine_for_kind(env, accounts, kind)) setup.chain.push_back(*e);
      break;
    case core::SearchKind::Off:
      break;
    case core::SearchKind::Items:
      for (const std::string& item : search.items) {
        auto entry = normalize_search_entry(item);
        if (!entry) continue;
        AccountAddress address;
        std::string model;
        if (auto a = core::parse_account_address(*entry)) {
          address = std::move(*a);
        } else if (auto c = core::parse_model_choice(*entry); c && c->account) {
          address = std::move(*c->account);
          model = c->model.value_or("");
        } else {
          continue;
        }
        const WebService kind = core::web_service_kind(address.provider);
        if (kind == WebService::NotWeb) continue;
        if (auto e = search_engine_for_account(env, accounts, kind, address, model))
          setup.chain.push_back(std::move(*e));
      }
      break;
  }

  std::optional<WebService> fallback;
  switch (fetch_fallback) {
    case core::FetchFallback::Onion:
      fallback = WebService::Onion;
      break;
    case core::FetchFallback::Firecrawl:
      fallback = WebService::Firecrawl;
      break;
    case core::FetchFallback::ContextDev:
      fallback = WebService::ContextDev;
      break;
    case core::FetchFallback::Rucaptcha:
      fallback = WebService::Captcha;
      break;
    case core::FetchFallback::Off:
      break;
  }
  if (fallback) {
    setup.fetch_fallback_engine = search_engine_for_kind(env, accounts, *fallback);
    if (!setup.fetch_fallback_engine)
      setup.fetch_fallback_engine = blank_keyed_fallback(accounts, *fallback);
  }

  if (!setup.chain.empty()) {
    const core::ModelCatalog catalog = core::read_model_catalog(platform::config_dir(env));
    for (SearchEngine& e : setup.chain) e.searches_figure = searches_figure(catalog, e);
  }
  return setup;
}

core::web::WebConfig build_web_config(AuthStoreCache& cache, const core::Settings& settings,
                                      const platform::EnvLookup& env) {
  SearchSetup setup = resolve_search_setup(cache, settings.search, settings.fetch_fallback, env);
  auto engine = [](SearchEngine& e) {
    return core::web::WebEngine{e.kind, std::move(e.label), std::move(e.key), std::move(e.endpoint),
                                std::move(e.model)};
  };
  core::web::WebConfig config;
  for (SearchEngine& e : setup.chain) config.chain.push_back(engine(e));
  if (setup.fetch_fallback_engine) config.fetch_fallback = engine(*setup.fetch_fallback_engine);
  return config;
}

std::string subscription_source(const core::OAuthCredential& credential) {
  if (!credential.account.empty()) return "subscription · " + credential.account;
  if (auto who = jwt_identity(credential.access)) return "subscription · " + *who;
  return "subscription";
}

std::vector<AccountListRow> web_only_account_rows(const platform::EnvLookup& env,
                                                  std::span<const AccountRecord> accounts) {
  std::vector<AccountListRow> rows;
  const std::vector<std::string> names = names_of(accounts);
  for (WebService kind :
       {WebService::Firecrawl, WebService::Brave, WebService::Tavily, WebService::Exa,
        WebService::Onion, WebService::ContextDev, WebService::Captcha}) {
    const std::string_view name = web_service_account_name(kind);
    if (auto var = core::web_service_key_var(kind); var && env_value(env, *var))
      rows.push_back({fmt::format("{}/env", name), std::string(*var), std::nullopt, true});
    for (const AccountAddress& address : core::find_accounts(names, name)) {
      const AccountRecord* a = first_matching(accounts, address);
      if (!a) continue;
      AccountListRow row;
      row.label = address.text();
      if (const auto* oauth = std::get_if<core::OAuthCredential>(&a->credential)) {
        row.source = subscription_source(*oauth);
        row.base = oauth->base;
      } else {
        row.source = "key · auth.json";
        row.base = a->base;
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace vx::cli
