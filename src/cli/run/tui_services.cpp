// Jobs own copies of their inputs: the window that asked may be gone when a
// job ends.
#include "cli/run/tui_services.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "cli/accounts/account_rows.h"
#include "cli/accounts/credentials.h"
#include "cli/accounts/import_command.h"
#include "cli/accounts/model_cards.h"
#include "cli/agents/programs.h"
#include "cli/codex_context/homes.h"
#include "cli/codex_context/watch.h"
#include "cli/login/account_actions.h"
#include "cli/login/commands.h"
#include "cli/login/common.h"
#include "cli/login/limit_reset.h"
#include "cli/login/model_catalog.h"
#include "cli/run/agy_backend.h"
#include "cli/run/backend_open.h"
#include "cli/run/resolve.h"
#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/limits/pools.h"
#include "core/worker/types.h"
#include "platform/files.h"
#include "platform/program_path.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

// What the slots share between calls (the account chosen for codex rows).
struct ServiceState {
  // The account the session switched to; none: the one it started with. The
  // interface's thread only.
  std::optional<core::AccountAddress> codex_account;
  std::mutex ui_mu;
  std::shared_ptr<core::UiChannel> ui;  // guarded by ui_mu: the interface's, while it runs
};

core::JobText job_text(bool failed, std::string text) {
  if (failed) return std::unexpected(std::move(text));
  return text;
}

std::string tr_suffix(std::string_view english) {
  return std::string(core::translate(english));
}

bool any_key_var_set(const core::ProviderRow& row, const platform::EnvLookup& env) {
  for (std::string_view var : row.key_vars)
    if (env_set(env, var)) return true;
  return false;
}

// The label's status suffix and the texts of the outside programs' rows.
void fill_provider_row(core::ProviderServiceRow& r, const core::ProviderRow& row,
                       const platform::EnvLookup& env, const core::AuthStore* store) {
  const std::string_view name = row.name;
  if (name == "codex") {
    const bool found = platform::find_in_path("codex", env.lookup("PATH")).has_value();
    r.label =
        fmt::format("{} — `codex login` · {}", row.display_name,
                    found ? tr_suffix("codex found") : tr_suffix("`codex` not found on PATH"));
    r.hint = tr_suffix("— your own `codex` (~/.codex)");
    r.profile_hint = tr_suffix("a zendro profile: `codex login` in a home of its own");
    r.missing = tr_suffix(
        "nobody is signed in to your own `codex`: run `codex login`, or type a name for a profile");
    return;
  }
  if (name == "muse" || name == "antigravity") {
    const bool muse = name == "muse";
    const bool found = !(muse ? find_muse_binary(env) : find_agy_binary(env)).has_value();
    r.label += found
                   ? tr_suffix(muse ? " · muse found" : " · agy found")
                   : tr_suffix(muse ? " · `muse` not found on PATH" : " · `agy` not found on PATH");
    r.hint = tr_suffix(muse ? "sign in inside `muse` · Enter shows its row"
                            : "sign in inside `agy` · Enter shows its row");
    r.missing = tr_suffix(muse ? "`muse` is not found: put it on PATH or name it in VEXMOOR_MUSE"
                               : "`agy` is not found: put it on PATH or name it in VEXMOOR_AGY");
    return;
  }
  if (row.sign_in == core::SignInKind::OutsideProgram) {
    // Claude Code's texts stay English.
    r.label += find_claude_binary(env) ? " · claude found" : " · `claude` not found on PATH";
    return;
  }
  size_t accounts = 0;
  if (store) {
    const std::vector<std::string> names = core::account_names(*store);
    accounts = core::find_accounts(names, name).size();
    if (name == "cloudflare") accounts += core::find_accounts(names, "clef").size();
  }
  if (accounts == 1)
    r.label += tr_suffix(" · signed in");
  else if (accounts > 1)
    r.label += fmt::format(fmt::runtime(tr_suffix(" · signed in, {} accounts")), accounts);
  else if (any_key_var_set(row, env))
    r.label += tr_suffix(" · key in the environment");
}

core::SignInOutcome outcome_of(SignInResult result) {
  core::SignInOutcome out;
  out.output = std::move(result.output);
  out.backend = std::move(result.backend);
  out.account = std::move(result.account);
  out.signed_in = std::move(result.signed_in);
  return out;
}

// "PROVIDER/ALIAS", or the provider alone.
std::string login_words(std::string_view provider, std::string_view alias) {
  return alias.empty() ? std::string(provider) : fmt::format("{}/{}", provider, alias);
}

core::PriceLine price_line(const std::optional<std::filesystem::path>& config,
                           std::string_view account, std::string_view model) {
  const core::ModelCatalog catalog = core::read_model_catalog(config);
  if (auto figures = catalog_price_figures(catalog, account, model))
    return {fmt::format("{}\t{}\t{}", model, figures->first, figures->second)};
  return {fmt::format("{}\tno list price", model)};
}

std::string external_accounts_text(const platform::EnvLookup& env) {
  const std::vector<std::string> accounts = list_external_cli_accounts(env);
  std::string text;
  for (const std::string& a : accounts) {
    if (!text.empty()) text += '\n';
    text += a;
  }
  if (const auto config = platform::config_dir(env)) {
    core::set_pools_dir(config);
    core::Pools pools = core::read_pools(config);
    core::fit_pools_to_accounts(pools, accounts);
    if (!pools.pools.empty())
      if (auto written = core::write_pools_toml(pools)) text += "\n--pools--\n" + *written;
    if (auto data = platform::data_dir(env))
      core::limit_table().load_pool_cooldowns(*data, core::now_millis() / 1000);
  }
  return text;
}

}  // namespace

std::vector<core::ProviderServiceRow> provider_service_rows(const platform::EnvLookup& env) {
  const std::optional<core::AuthStore> store = load_auth_store(env);
  std::vector<core::ProviderServiceRow> rows;
  for (const core::ProviderRow& row : core::provider_table()) {
    core::ProviderServiceRow r;
    r.name = std::string(row.name);
    r.label = fmt::format("{} — {}", row.display_name, sign_in_ways(row));
    r.outside_program = row.sign_in == core::SignInKind::OutsideProgram;
    r.offers_sign_in = row.sign_in != core::SignInKind::KeysOnly && !r.outside_program;
    // A device code is shown and typed in elsewhere; every other sign-in opens the browser.
    r.browser_sign_in = r.offers_sign_in && row.sign_in != core::SignInKind::DeviceCode &&
                        row.sign_in != core::SignInKind::OpenAi;
    fill_provider_row(r, row, env, store ? &*store : nullptr);
    rows.push_back(std::move(r));
  }
  for (std::string_view web :
       {"firecrawl", "brave", "tavily", "exa", "onion", "context.dev", "rucaptcha"}) {
    core::ProviderServiceRow r;
    r.name = std::string(web);
    r.label = fmt::format(
        fmt::runtime(tr_suffix("{} — web service, API key only (no chat models)")), web);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::shared_ptr<SignInRunState> sign_in_run_state(const CliOptions& options, RunPicks picks,
                                                  std::string_view account, std::string_view model,
                                                  const platform::EnvLookup& env) {
  auto state = std::make_shared<SignInRunState>();
  state->env = &env;
  state->picks = picks;
  state->model = std::string(model);
  state->has_model = !model.empty();
  auto address = core::parse_account_address(account);
  if (!address) return state;
  state->account = *address;
  state->options = options_for_account(
      options, *address,
      state->has_model ? std::optional<std::string_view>(state->model) : std::nullopt);
  state->make_backend = [&env, picks = std::move(picks)](const CliOptions& opts)
      -> std::expected<std::unique_ptr<ai::BackendRecord>, std::string> {
    core::ModelChoice choice;
    if (opts.provider) {
      auto named = core::parse_account_address(*opts.provider);
      if (!named) return std::unexpected(std::move(named.error()));
      choice.account = std::move(*named);
    }
    choice.model = opts.model;
    AuthStoreCache cache(env);
    auto opened = open_picked_backend(picks, cache, choice);
    if (!opened) return std::unexpected(opened.error());
    return std::move(opened->backend);
  };
  return state;
}

namespace {

// The session's Codex account's config.toml is followed while the interface is open.
void offer_codex_home_watch(core::TuiServices& s, const std::shared_ptr<SignInRunState>& run,
                            const std::shared_ptr<ServiceState>& state) {
  auto watch = std::make_shared<std::unique_ptr<CodexConfigWatch>>();
  // The account followed is the one the session uses now: the start-up one until a switch.
  auto follow = [run, watch, state](const std::shared_ptr<core::UiChannel>& ui) {
    watch->reset();
    const std::optional<core::AccountAddress>& account =
        state->codex_account ? state->codex_account : run->account;
    if (ui && account) *watch = CodexConfigWatch::start(*run->env, account->text(), ui);
  };
  s.watch_codex_home = [follow, state](std::shared_ptr<core::UiChannel> ui) {
    {
      std::lock_guard lock(state->ui_mu);
      state->ui = ui;
    }
    follow(ui);
    if (!ui) {
      set_notice_sink({});
      return;
    }
    set_notice_sink([ui](std::string text) {
      (void)ui->send(core::UiEvent::notice(core::UiEvent::Kind::Notice, std::move(text)));
    });
  };
  s.use_codex_profile = [follow, state, run](std::string_view account, std::string_view model) {
    auto address = core::parse_account_address(account);
    if (!address) return;
    follow_session_switch(*run, account, model);
    state->codex_account = std::move(*address);
    std::shared_ptr<core::UiChannel> ui;
    {
      std::lock_guard lock(state->ui_mu);
      ui = state->ui;
    }
    follow(ui);
  };
}

// The accounts window's lists: the accounts, the models' cards and the providers.
void offer_account_listings(core::TuiServices& s, const platform::EnvLookup* e,
                            const std::shared_ptr<ServiceState>& state) {
  s.account_rows = [e, state] { return list_account_rows(*e, state->codex_account); };
  // An Antigravity account's list is learned in the background the first time a card of
  // it is asked for; the interface is told when it is known.
  auto fetch = [e, state](std::string_view name) {
    start_antigravity_account_fetch(*e, name, [state, account = std::string(name)] {
      std::shared_ptr<core::UiChannel> ui;
      {
        std::lock_guard lock(state->ui_mu);
        ui = state->ui;
      }
      if (ui) (void)ui->send(core::UiEvent::notice(core::UiEvent::Kind::AccountsResult, account));
    });
  };
  s.model_card = [e, fetch](std::string_view name) {
    fetch(name);
    return model_info_card(*e, name);
  };
  s.model_cards = [e, fetch](const std::vector<std::string>& names) {
    for (const std::string& name : names) fetch(name);
    std::vector<core::AccountModelListing> cards;
    cards.reserve(names.size());
    for (const std::string& name : names) cards.push_back(model_info_card(*e, name));
    return cards;
  };
  s.provider_rows = [e] { return provider_service_rows(*e); };
}

// A web service's account and an access key, saved from the window's forms.
void offer_key_saving(core::TuiServices& s, const platform::EnvLookup* e,
                      const std::shared_ptr<SignInRunState>& run) {
  s.save_custom_account_job = [e, run](std::string provider, std::string alias, std::string key,
                                       std::string base, std::string api) {
    // The job judges the session's key on its own copy of the run: the interface thread
    // goes on changing the shared one.
    return core::ServiceJob<core::JobReport>([e, session = *run, provider = std::move(provider),
                                              alias = std::move(alias), key = std::move(key),
                                              base = std::move(base), api = std::move(api)] {
      const auto before = current_credential_summary(session);
      SaveAnswer saved = add_web_account(provider, alias, key, base, api, *e);
      if (saved.failed) return core::JobReport{true, std::move(saved.text)};
      SignInResult result;
      result.output = std::move(saved.text);
      follow_credential_change(session, before, result);
      return core::JobReport{false, std::move(result.output), std::move(result.backend)};
    });
  };
  s.save_access_key_job = [e](std::string account, std::string id, std::string secret) {
    return core::ServiceJob<core::JobText>(
        [e, account = std::move(account), id = std::move(id), secret = std::move(secret)] {
          ActionText done = save_access_key_action(account, id, secret, *e);
          return job_text(done.failed, std::move(done.text));
        });
  };
}

void offer_sign_in(core::TuiServices& s, const std::shared_ptr<SignInRunState>& run) {
  // The first value says the terminal is the sign-in's to ask on; the second is
  // the caller's own and changes nothing here.
  s.run_login_line = [run](std::string_view line, bool may_prompt, bool) {
    return outcome_of(run_login_in_tui(*run, LoginKind::Logout, false, line,
                                       sign_in_services(*run->env, may_prompt)));
  };
  s.run_login_words = [run](std::string_view provider, std::string_view alias, bool may_prompt,
                            bool) {
    return outcome_of(run_login_in_tui(*run, LoginKind::Login, false, login_words(provider, alias),
                                       sign_in_services(*run->env, may_prompt)));
  };
  s.run_login_words_alt = [run](std::string_view provider, std::string_view alias, bool may_prompt,
                                bool) {
    return outcome_of(run_login_in_tui(*run, LoginKind::Login, true, login_words(provider, alias),
                                       sign_in_services(*run->env, may_prompt)));
  };
}

// The jobs of one account: its catalogue, its view and status, its limits and its models.
void offer_account_jobs(core::TuiServices& s, const platform::EnvLookup* e,
                        const std::shared_ptr<SignInRunState>& run,
                        const std::shared_ptr<ServiceState>& state) {
  s.catalog_job = [e, run](std::string account) {
    // The account this run serves asks where its requests go: its --url, when one was given.
    std::optional<std::string> address;
    if (auto named = core::parse_account_address(account)) address = run->picks.base_for(*named);
    return core::ServiceJob<core::JobReport>([e, account = std::move(account), address] {
      std::string text;
      BufferConsole console(text);
      const bool failed = refresh_model_catalog(account, *e, console, address);
      return core::JobReport{failed, platform::utf8_lossy(text)};
    });
  };
  s.accounts_job = [e](std::string account) {
    return core::ServiceJob<core::JobReport>([e, account = std::move(account)] {
      std::string text;
      const bool failed = load_accounts_view(account, *e, text);
      return core::JobReport{failed, platform::utf8_lossy(text)};
    });
  };
  s.account_status_job = [e, state](std::string account) {
    // The account's own line is read now; only the balance waits for the network.
    std::string status = fmt::format("  {}  {}", core::translate("account"), account);
    for (const AccountRow& row : list_account_rows(*e, state->codex_account))
      if (row.address == account && !row.detail.empty()) status += " · " + row.detail;
    if (auto address = core::parse_account_address(account)) {
      const auto store = load_auth_store(*e);
      const std::vector<core::AccountRecord> none;
      const core::ProviderRow* row = core::find_provider(address->provider);
      status += "\n           " +
                account_status_text(store ? std::span(store->accounts) : std::span(none), *address,
                                    core::now_millis() / 1000,
                                    row && env_key_of_row(*row, *e).has_value());
    }
    return core::ServiceJob<core::JobReport>(
        [e, account = std::move(account), status = std::move(status)]() mutable {
          std::string balance;
          const bool failed = load_accounts_view(account, *e, balance);
          if (balance.starts_with(kSignedOutMark)) {
            balance.erase(0, kSignedOutMark.size());
            status.insert(0, kSignedOutMark);
          }
          return core::JobReport{
              failed, platform::utf8_lossy(fmt::format("{}\n  {}  {}", status,
                                                       core::translate("balance"), balance))};
        });
  };
  s.limit_reset_job = [e](std::string account) {
    return core::ServiceJob<core::JobText>([e, account = std::move(account)] {
      LimitResetResult done = run_limit_reset(account, *e);
      return job_text(done.failed, std::move(done.sentence));
    });
  };
  s.sign_in_result_job = [e](std::string account, std::string model) {
    return core::ServiceJob<core::JobText>(
        [e, account = std::move(account), model = std::move(model)] {
          ActionText done = forget_model_action(account, model, *e);
          return job_text(done.failed, std::move(done.text));
        });
  };
}

// Prices, the other agents' accounts and pools.toml.
void offer_file_jobs(core::TuiServices& s, const platform::EnvLookup* e) {
  s.model_price_job = [config = platform::config_dir(*e)](std::string account, std::string model) {
    return core::ServiceJob<core::PriceLine>(
        [config, account = std::move(account), model = std::move(model)] {
          return price_line(config, account, model);
        });
  };
  s.external_cli_job = [e] {
    return core::ServiceJob<core::JobText>(
        [e]() -> core::JobText { return external_accounts_text(*e); });
  };
  s.save_pools_job = [config = platform::config_dir(*e)](std::string text) {
    return core::ServiceJob<core::JobText>([config, text = std::move(text)]() -> core::JobText {
      if (!config)
        return std::unexpected(std::string(core::translate("no configuration directory")));
      auto written = platform::write_atomically(*config / "pools.toml", text, false);
      if (!written)
        return std::unexpected(
            fmt::format(fmt::runtime(core::translate("pools.toml was not written: {}")),
                        written.error().message));
      return std::string(core::translate("pools.toml written"));
    });
  };
}

// The Windows side of a WSL machine.
void offer_other_side(core::TuiServices& s, const platform::EnvLookup* e) {
  s.other_side_name = [e] {
    auto wsl = e->lookup("WSL_DISTRO_NAME");
    return wsl && !wsl->empty() ? std::string("Windows") : std::string();
  };
  s.import_other_side_job = [e] {
    return core::ServiceJob<core::JobText>(
        [e]() -> core::JobText { return import_other_side_action(*e); });
  };
}

}  // namespace

core::TuiServices make_tui_services(const platform::EnvLookup& env,
                                    std::shared_ptr<SignInRunState> run) {
  auto state = std::make_shared<ServiceState>();
  const platform::EnvLookup* e = &env;
  if (!run) run = std::make_shared<SignInRunState>();
  if (run->env == nullptr) run->env = &env;
  core::TuiServices s;
  offer_codex_home_watch(s, run, state);
  offer_account_listings(s, e, state);
  offer_key_saving(s, e, run);
  offer_sign_in(s, run);
  offer_account_jobs(s, e, run, state);
  offer_file_jobs(s, e);
  offer_other_side(s, e);
  return s;
}

}  // namespace vx::cli
