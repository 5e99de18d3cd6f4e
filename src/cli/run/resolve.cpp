// Account and model resolution: the first source that names an account wins, then the first
// source that names a model for that account.
#include "cli/run/resolve.h"

#include <fmt/format.h>

#include "ai/traits.h"
#include "cli/agents/programs.h"
#include "platform/text/strings.h"

namespace vx::cli {

namespace {

std::string_view canonical_provider(std::string_view name) {
  return name == "clef" ? std::string_view("cloudflare") : name;
}

bool is_outside_program(std::string_view provider) {
  return provider == "muse" || provider == "claude-code" || provider == "antigravity";
}

core::AccountAddress bare(std::string_view provider) {
  return core::AccountAddress{std::string(provider), std::nullopt};
}

}  // namespace

std::optional<std::string> base_override(const CliOptions& options,
                                         const platform::EnvLookup& env) {
  if (options.url) return options.url;
  return env.lookup("VEXMOOR_BASE_URL");
}

std::optional<std::pair<std::string, std::string>> env_key_of_row(const core::ProviderRow& row,
                                                                  const platform::EnvLookup& env) {
  for (auto var : row.key_vars)
    if (auto v = env.lookup(var); v && !platform::is_space(*v))
      return std::make_pair(std::string(var), *v);
  return std::nullopt;
}

std::expected<RunChoices, std::string> parse_model_flag(
    const CliOptions& options, const std::optional<SubagentModel>& subagent,
    const std::optional<SessionChoice>& session, const platform::EnvLookup& env) {
  RunChoices out;
  if (subagent && !subagent->model.empty()) {
    auto c = core::parse_model_choice(subagent->model);
    if (!c)
      return std::unexpected(
          fmt::format("subagent type `{}`, model: {}", subagent->name, c.error()));
    out.subagent = std::move(*c);
  }
  if (auto v = env.lookup("VEXMOOR_MODEL"); v && !platform::is_space(*v)) {
    auto c = core::parse_model_choice(*v);
    if (!c) return std::unexpected(fmt::format("{}: {}", "VEXMOOR_MODEL", c.error()));
    out.environment = std::move(*c);
  }
  std::optional<core::ModelChoice> model;
  if (options.model) {
    auto c = core::parse_model_choice(*options.model);
    if (!c) return std::unexpected(fmt::format("--model: {}", c.error()));
    model = std::move(*c);
  }
  std::optional<core::AccountAddress> provider;
  if (options.provider) {
    auto a = core::parse_account_address(*options.provider);
    if (!a) return std::unexpected(fmt::format("--provider: {}", a.error()));
    provider = std::move(*a);
  }
  if (model && provider) {
    if (model->account && !(*model->account == *provider))
      return std::unexpected(
          fmt::format("--provider {} and --model …@{} name different accounts: keep one of them",
                      provider->text(), model->account->text()));
    model->account = *provider;
    out.command_line = std::move(model);
  } else if (model) {
    out.command_line = std::move(model);
  } else if (provider) {
    out.command_line = core::ModelChoice{std::move(provider), std::nullopt};
  }
  out.session = session;
  return out;
}

std::expected<const core::ProviderRow*, std::string> find_provider_row(std::string_view name) {
  if (const auto* row = core::find_provider(canonical_provider(name))) return row;
  return std::unexpected(fmt::format("unknown provider `{}`: available are {}", name,
                                     core::provider_names_joined(", ")));
}

bool account_is_usable(const core::AccountAddress& address, AuthStoreCache& cache) {
  std::string_view provider = canonical_provider(address.provider);
  if (is_outside_program(provider)) return true;
  if (provider == "codex") return find_stored_credential(cache, address).has_value();
  const auto* row = core::find_provider(provider);
  if (!row) return true;
  bool env_key = env_key_of_row(*row, *cache.env).has_value();
  if (!address.alias && env_key) return true;
  if (address.alias == "env") return env_key;
  const auto* store = cache.get();
  if (!store) return false;
  for (const auto& a : store->accounts)
    if (core::address_matches(address, a.name)) return true;
  return false;
}

std::optional<std::string> stored_default_model(AuthStoreCache& cache,
                                                const core::AccountAddress& address) {
  if (address.alias == "env") return std::nullopt;
  const auto* store = cache.get();
  if (!store) return std::nullopt;
  for (const auto& a : store->accounts)
    if (core::address_matches(address, a.name))
      return a.models.empty() ? std::nullopt : std::optional<std::string>(a.models.front());
  return std::nullopt;
}

std::expected<ResolvedAccount, std::string> resolve_account(
    const CliOptions& options, const std::optional<SubagentModel>& subagent,
    const std::optional<SessionChoice>& session, AuthStoreCache& cache) {
  auto choices = parse_model_flag(options, subagent, session, *cache.env);
  if (!choices) return std::unexpected(std::move(choices.error()));
  const platform::EnvLookup& env = *cache.env;

  ResolvedAccount r;
  std::optional<core::AccountAddress> account;
  for (const auto* c : {&choices->command_line, &choices->subagent, &choices->environment})
    if (c->has_value() && (*c)->account) {
      account = *(*c)->account;
      break;
    }
  if (account) {
    r.named_outright = true;
    r.base_override_applies = true;
  } else {
    if (session && session->provider) {
      core::AccountAddress s{*session->provider, session->alias};
      if (options.replay || account_is_usable(s, cache)) {
        account = std::move(s);
        r.base_override_applies = true;
      }
    }
    if (!account)
      for (const auto& row : core::provider_table())
        if (env_key_of_row(row, env)) {
          account = core::parse_account_address(std::string(row.name) + "/env").value();
          break;
        }
    if (!account)
      if (const auto* store = cache.get())
        if (auto used = core::find_account_address(*store);
            used && core::find_provider(canonical_provider(used->provider)))
          account = std::move(*used);
    if (!account)
      if (const auto* store = cache.get()) {
        auto names = core::account_names(*store);
        for (const auto& row : core::provider_table()) {
          auto found = core::find_accounts(names, row.name);
          if (found.empty() && row.name == "cloudflare") found = core::find_accounts(names, "clef");
          if (!found.empty()) {
            account = std::move(found.front());
            break;
          }
        }
      }
    if (!account) account = bare(find_claude_binary(env) ? "claude-code" : "deepseek");
    if (!r.base_override_applies && base_override(options, env))
      r.base_override_applies =
          is_outside_program(account->provider) || !account_is_usable(*account, cache);
  }
  auto row = find_provider_row(account->provider);
  if (!row) return std::unexpected(std::move(row.error()));
  r.row = *row;
  r.account = std::move(*account);

  auto names_this = [&](const std::optional<core::AccountAddress>& a) {
    return !a || *a == r.account;
  };
  for (const auto* c : {&choices->command_line, &choices->subagent, &choices->environment})
    if (!r.model && c->has_value() && names_this((*c)->account) && (*c)->model)
      r.model = (*c)->model;
  if (!r.model && session && session->model) {
    std::optional<core::AccountAddress> s;
    if (session->provider) s = core::AccountAddress{*session->provider, session->alias};
    // A session that ran on the environment's key of a provider ("P/env") continues on its
    // model when the run names the provider alone: the same provider's models, the same key
    // unless a saved account pays now.
    const bool env_of_this =
        s && s->alias == "env" && !r.account.alias && s->provider == r.account.provider;
    if (names_this(s) || env_of_this) r.model = session->model;
  }
  if (!r.model && r.row->default_model) r.model = std::string(*r.row->default_model);
  if (!r.model) r.model = stored_default_model(cache, r.account);
  if (!r.model && r.row->sign_in == core::SignInKind::OpenAi && r.account.alias != "env") {
    auto stored = find_stored_credential(cache, r.account);
    if (stored && std::holds_alternative<core::OAuthCredential>(*stored)) r.model = "gpt-6-astra";
  }
  if (r.model && r.row->name == "antigravity")
    r.model = std::string(ai::split_effort_suffix(*r.model).first);
  return r;
}

}  // namespace vx::cli
