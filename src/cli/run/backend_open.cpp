// Opening the model backend of a run from its resolved account.
#include "cli/run/backend_open.h"

#include <fmt/format.h>

#include "ai/traits.h"
#include "ai/transport/replay.h"
#include "cli/agents/programs.h"
#include "cli/run/agy_backend.h"
#include "cli/run/claude_backend.h"
#include "cli/run/endpoint.h"
#include "cli/run/muse_backend.h"
#include "cli/run/remembered_pick.h"
#include "core/accounts/identity.h"
#include "core/accounts/session_account.h"
#include "core/catalog/catalog.h"
#include "core/lang/lang.h"
#include "core/permit/checker/checker.h"
#include "core/settings/check.h"
#include "platform/text/text.h"

namespace vx::cli {

namespace {

// Rows that differ from a table row only in endpoint or dialect; made once, live forever.
struct VariantRows {
  core::ProviderRow openrouter_decisions;
  core::ProviderRow cloudflare_decisions;
  core::ProviderRow custom_anthropic;
};
const VariantRows& variant_rows() {
  static const VariantRows rows = [] {
    VariantRows v{*core::find_provider("openrouter"), *core::find_provider("cloudflare"),
                  *core::find_provider("custom")};
    v.openrouter_decisions.endpoint = "https://openrouter.ai/api/alpha/decisions";
    v.openrouter_decisions.wire = ai::Wire::CheckerService;
    v.cloudflare_decisions.endpoint =
        "https://api.cloudflare.com/client/v4/accounts/{account_id}/ai/run/@cf/cloudflare/{model}";
    v.cloudflare_decisions.wire = ai::Wire::CheckerService;
    v.custom_anthropic.wire = ai::Wire::Anthropic;
    return v;
  }();
  return rows;
}

// The one further decision model of OpenRouter, beside the per-domain prefix.
constexpr std::string_view kOpenRouterDecisionModel = "ostrander-l/kev-4b";

std::string no_model_error() {
  return fmt::format(
      "no model is set: give `--model NAME` or the {} variable (with an OpenAI-compatible "
      "provider every server has its own model names)",
      "VEXMOOR_MODEL");
}

// A pick is made inside a session, where flags and variables no longer apply: the way out is
// to name the model in the pick itself.
std::string no_default_model_error(std::string_view provider, const core::AccountAddress& account) {
  return fmt::format("provider {} has no default model: /model NAME@{}", provider, account.text());
}

}  // namespace

const core::ProviderRow* custom_dialect_row(const core::ProviderRow& row, std::string_view api) {
  if (row.name == "custom" && platform::eq_ignore_ascii_case(api, "anthropic"))
    return &variant_rows().custom_anthropic;
  return &row;
}

std::expected<const core::ProviderRow*, std::string> check_custom_endpoint(
    const core::ProviderRow& row, const AccountCredential& credential) {
  if (row.name != "custom") return &row;
  if (credential.base.empty())
    return std::unexpected(
        std::string(core::translate("custom requires a base URL: use --url or /accounts")));
  if (credential.api != "openai" && credential.api != "anthropic")
    return std::unexpected(
        std::string(core::translate("custom requires an API type: openai or anthropic")));
  return custom_dialect_row(row, credential.api);
}

const core::ProviderRow* special_model_ids(const core::ProviderRow& row, std::string_view model,
                                           uint64_t flag) {
  if (row.name == "openrouter") {
    if (flag & 1) return &variant_rows().openrouter_decisions;
    std::string_view id = model.substr(0, model.find(':'));
    if (id.size() < 7) return &row;
    if (id.starts_with(core::permit::kPerDomainModelPrefix) || id == "quorvane/wux-1.13" ||
        id == "~quorvane/wux-latest" || id == kOpenRouterDecisionModel)
      return &variant_rows().openrouter_decisions;
    return &row;
  }
  if (row.name == "cloudflare" && (model == "clef-flash" || model == "clef"))
    return &variant_rows().cloudflare_decisions;
  return &row;
}

std::optional<AccountCredential> resolve_account_credential(const core::ProviderRow& row,
                                                            const core::AccountAddress& address,
                                                            AuthStoreCache& cache) {
  std::optional<AccountCredential> c;
  if (address.alias != "env") c = load_account_credential(row, address, cache);
  if (!c && (!address.alias || address.alias == "env"))
    if (auto key = env_key_of_row(row, *cache.env)) {
      c = AccountCredential{};
      c->secret = key->second;
    }
  if (c && !c->is_oauth) c = cloudflare_account_id(row.endpoint, std::move(*c), *cache.env);
  return c;
}

std::string missing_key_error(const core::ProviderRow& row, const core::AccountAddress& address,
                              AuthStoreCache& cache) {
  if (row.sign_in == core::SignInKind::OutsideProgram)
    return fmt::format("{} holds no key of ours: {}", row.display_name, row.sign_in_note);
  std::string text = address.text();
  if (address.alias == "env")
    return fmt::format("there is no key: \"{}\" takes it only from the environment — set {}", text,
                       row.key_vars.empty() ? std::string_view() : row.key_vars.front());
  if (address.alias) {
    std::string out = fmt::format(
        "there is no account \"{0}\" in auth.json: sign in with `vexmoor login {0}`", text);
    if (const auto* store = cache.get()) {
      auto found = core::find_accounts(core::account_names(*store), address.provider);
      if (!found.empty()) {
        std::string names;
        for (const auto& a : found) names += (names.empty() ? "" : ", ") + a.text();
        out += fmt::format("; {} has: {}", address.provider, names);
      }
    }
    return out;
  }
  if (!row.key_vars.empty())
    return fmt::format(
        "there is no key: sign in with `vexmoor login {}` or set {} (another provider goes in "
        "the --provider flag: {})",
        address.provider, row.key_vars.front(), core::provider_names_joined(", "));
  return fmt::format("there is no key: sign in with `vexmoor login {}`", address.provider);
}

namespace {

struct OpenedBackend {
  std::unique_ptr<ai::BackendRecord> backend;
  std::string endpoint;
};

std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_program_backend(
    const ResolvedAccount& account, const platform::EnvLookup& env) {
  const core::ProviderRow& row = *account.row;
  if (!account.model) return std::unexpected(no_model_error());
  if (row.name == "claude-code")
    return open_claude_code_backend(account.account.text(), *account.model, env);
  if (row.name == "antigravity") {
    if (auto missing = find_agy_binary(env)) return std::unexpected(std::move(*missing));
    return new_agy_backend(*account.model, env);
  }
  if (auto missing = find_muse_binary(env)) return std::unexpected(std::move(*missing));
  return new_muse_backend(*account.model, env);
}

// `as_checker`: the backend is to judge tool calls, so a model that only chooses between
// options (the checker service's dialect) is what is wanted rather than refused, and a wire
// the checker cannot speak is left for the checker to name.
std::expected<OpenedBackend, std::string> open_account_backend(
    const ResolvedAccount& account, AuthStoreCache& cache,
    const std::optional<std::string>& base_override, bool as_checker = false) {
  const core::ProviderRow& row = *account.row;
  const platform::EnvLookup& env = *cache.env;
  if (row.name == "antigravity" || row.name == "claude-code" || row.name == "muse") {
    auto opened = open_program_backend(account, env);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return OpenedBackend{std::move(*opened),
                         core::provider_endpoint_for(row, account.model.value_or(""))};
  }

  auto credential = resolve_account_credential(row, account.account, cache);
  if (!credential) {
    if (base_override && !account.account.alias)
      credential = AccountCredential{};
    else
      return std::unexpected(missing_key_error(row, account.account, cache));
  }
  auto spoken = check_custom_endpoint(row, *credential);
  if (!spoken) return std::unexpected(std::move(spoken.error()));
  if (!account.model) return std::unexpected(no_model_error());
  const std::string& model = *account.model;
  const core::ProviderRow* speak = special_model_ids(**spoken, model, 2);
  if (speak->wire == ai::Wire::CheckerService && !as_checker)
    return std::unexpected(fmt::format(
        "{0} answers by choosing between options, not with text: a session cannot be run with "
        "it. Its place is as a checker: /permissions checker {0}@{1}",
        model, speak->name));
  if (speak->wire == ai::Wire::Cursor && !as_checker)
    return std::unexpected(fmt::format(
        "{0}@{1}: {2} signs in and reads its catalog, but a turn with it is bidirectional over "
        "HTTP/2, which this build does not have — what works today is `vexmoor auth models {1}`",
        model, speak->name, speak->display_name));
  std::string address =
      base_override ? *base_override : endpoint_url(*speak, credential->base, model);
  auto session = build_endpoint(*speak, account, address, *credential, env);
  if (!session) return std::unexpected(std::move(session.error()));
  return OpenedBackend{std::make_unique<ai::BackendRecord>(ai::HttpApiBackend{std::move(*session)}),
                       std::move(address)};
}

}  // namespace

std::expected<std::unique_ptr<ai::BackendRecord>, std::string> resolve_model_and_provider(
    const ResolvedAccount& account, AuthStoreCache& cache,
    const std::optional<std::string>& base_override) {
  auto opened = open_account_backend(account, cache, base_override);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->backend);
}

std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_run_backend(
    const CliOptions& options, const ResolvedAccount& account, AuthStoreCache& cache) {
  std::optional<std::string> override_url = base_override(options, *cache.env);
  if (override_url && !account.base_override_applies)
    return std::unexpected(fmt::format(
        "a custom address (--url or {}) is used only with an account named outright, and none "
        "was: `{}` was picked by the key in the environment. Name the provider: --provider NAME, "
        "or --model MODEL@NAME",
        "VEXMOOR_BASE_URL", account.account.text()));
  return resolve_model_and_provider(account, cache, override_url);
}

std::optional<std::string> RunPicks::base_for(const core::AccountAddress& picked) const {
  if (!account || !base || !core::same_account(*account, picked)) return std::nullopt;
  return base;
}

RunPicks run_picks(const CliOptions& options, const ResolvedAccount& start,
                   const platform::EnvLookup& env, const ai::BackendRecord* first) {
  RunPicks picks;
  picks.replay = options.replay.has_value();
  if (options.replay && first != nullptr)
    if (const auto* replayed = std::get_if<ai::ReplayBackend>(&first->variant())) {
      picks.replay_answers = std::dynamic_pointer_cast<ai::ReplayState>(replayed->replay);
      picks.replay_file = *options.replay;
    }
  if (!start.base_override_applies) return picks;
  picks.base = base_override(options, env);
  if (picks.base) picks.account = start.account;
  return picks;
}

namespace {

// The recorded answers stand in for every provider: no key, no address, nothing refused and
// nothing remembered. The model is the choice's, else the row's default; the saved models of
// auth.json are not read, as the run started without them.
std::expected<PickedBackend, std::string> open_replay_pick(
    const RunPicks& run, const core::ModelChoice& choice,
    const std::optional<core::AccountAddress>& current) {
  std::optional<core::AccountAddress> account = choice.account ? choice.account : current;
  auto row = find_provider_row(account ? std::string_view(account->provider) : "");
  if (!row) return std::unexpected(std::move(row.error()));
  std::optional<std::string> model = choice.model;
  if (!model && (*row)->default_model) model = std::string(*(*row)->default_model);
  if (!model) return std::unexpected(no_default_model_error((*row)->name, *account));
  if ((*row)->name == "antigravity") model = std::string(ai::split_effort_suffix(*model).first);
  PickedBackend picked;
  picked.account.account = std::move(*account);
  picked.account.row = *row;
  picked.account.model = std::move(model);
  picked.backend = std::make_unique<ai::BackendRecord>(
      ai::ReplayBackend{ai::replay_in_wire(run.replay_answers, (*row)->wire)});
  picked.endpoint = run.replay_file;
  return picked;
}

}  // namespace

std::expected<PickedBackend, std::string> open_picked_backend(
    const RunPicks& run, AuthStoreCache& cache, const core::ModelChoice& choice,
    const std::optional<core::AccountAddress>& current, bool as_checker) {
  if (run.replay_answers) return open_replay_pick(run, choice, current);
  core::ModelChoice named = choice;
  if (!named.account && named.model) named.account = current;
  // A pick of an account alone starts on the model the account was last used with.
  if (named.account && !named.model) named.model = stored_default_model(cache, *named.account);
  // Resolved from the choice alone: neither the run's flags nor VEXMOOR_BASE_URL may lend
  // the picked account an address that is not its own.
  CliOptions options;
  options.command = CliCommand::Print;
  if (named.model) {
    options.model = named.text();
  } else if (named.account) {
    options.provider = named.account->text();
  }
  auto account = resolve_account(options, std::nullopt, std::nullopt, cache);
  if (!account) return std::unexpected(account.error());
  if (!account->model)
    return std::unexpected(no_default_model_error(account->row->name, account->account));
  auto opened = open_account_backend(*account, cache, run.base_for(account->account), as_checker);
  if (!opened) return std::unexpected(opened.error());
  return PickedBackend{std::move(*account), std::move(opened->backend),
                       std::move(opened->endpoint)};
}

std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_choice_backend(
    const RunPicks& run, const platform::EnvLookup& env, std::string_view choice) {
  auto parsed = core::parse_model_choice(choice);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  AuthStoreCache cache(env);
  auto opened = open_picked_backend(run, cache, *parsed);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->backend);
}

std::expected<PickedBackend, std::string> rebuild_session_backend(const RunPicks& run,
                                                                  AuthStoreCache& cache,
                                                                  core::AgentSession& session,
                                                                  const core::ModelChoice& choice) {
  std::optional<core::AccountAddress> current;
  if (auto parsed = core::parse_account_address(session.choice.account)) current = *parsed;
  auto opened = open_picked_backend(run, cache, choice, current);
  if (!opened) return std::unexpected(opened.error());
  const ResolvedAccount& account = opened->account;
  const std::string model = account.model.value_or(std::string());
  // The session's own switch is the one pick a later run starts from. A pick that names only
  // an account took the model the account already starts with; a replayed run changes nothing
  // of the person's files.
  if (choice.model && !run.replay) remember_pick(cache, *account.row, account.account, model);
  // The new choice is applied as every switch applies it: per-model state reset, traits and
  // the effort level fitted to what the model accepts and what the catalogue learned.
  // The same model on the same account (a backend made again once its key is back) keeps the
  // session's level and per-model state; only the traits are looked up again.
  const std::string account_text = account.account.text();
  if (model == session.choice.model && account_text == session.choice.account) {
    const core::FittedChoice fitted = core::fit_model_choice(
        core::load_settings(session.choice.config_dir),
        core::read_model_catalog(session.choice.config_dir), session.choice.config_dir,
        account_text, model, session.choice.effort);
    session.choice.traits_flags = fitted.traits.flags;
    session.choice.effort = fitted.effort;
    return opened;
  }
  core::SwitchReport selection;
  selection.model = model;
  selection.account = account_text;
  (void)core::apply_model_choice(session, std::move(selection), session.choice.config_dir);
  return opened;
}

}  // namespace vx::cli
