// The account subcommands: `logout`, `auth` (the listing), `auth use`, `auth check`, the
// AccessKey pair of Alibaba Cloud and the saving of web-service keys. Every change is made
// on the copy of auth.json read under its lock.
#include <fmt/format.h>

#include "cli/accounts/account_rows.h"
#include "cli/agents/homes.h"
#include "cli/claude_home/registry.h"
#include "cli/codex_context/profiles.h"
#include "cli/login/commands.h"
#include "cli/login/custom_endpoint.h"
#include "cli/login/key_entry.h"
#include "cli/run/backend_open.h"
#include "cli/run/claude_backend.h"
#include "cli/run/web_engines.h"
#include "core/accounts/balance_query.h"
#include "core/catalog/catalog.h"
#include "core/lang/lang.h"
#include "core/web/client.h"
#include "core/web/service.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/sigint.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

constexpr auto kInterfaceLogoutWait = std::chrono::seconds(1);
constexpr auto kSaveWaitLimit = std::chrono::seconds(10);
constexpr std::string_view kAccessKeyPage = "https://ram.console.aliyun.com/manage/ak";

std::vector<core::AccountAddress> accounts_of(const core::AuthStore& store,
                                              std::string_view provider) {
  return core::find_accounts(core::account_names(store), provider);
}

// "openai (primary), openai/work"
std::string several_text(const std::vector<core::AccountAddress>& found) {
  std::string text;
  for (const auto& a : found) {
    if (!text.empty()) text += ", ";
    text += a.alias ? a.text() : a.provider + " (primary)";
  }
  return text;
}

int write_or_report(const core::AuthStore& store, LoginConsole& out) {
  if (auto written = core::write_auth_json(store); !written) {
    out.line(
        fmt::format(fmt::runtime(tr("vexmoor: not written down: {}")), written.error().message));
    return 1;
  }
  return 0;
}

int forget_account(const core::AccountAddress& address, core::AuthStore& store,
                   const std::filesystem::path& config, LoginConsole& out) {
  const std::string text = address.text();
  auto it = std::find_if(store.accounts.begin(), store.accounts.end(),
                         [&](const auto& a) { return core::address_matches(address, a.name); });
  if (it == store.accounts.end()) {
    std::string line = fmt::format(fmt::runtime(tr("vexmoor: `{}` was not saved anyway")), text);
    auto others = accounts_of(store, address.provider);
    if (!others.empty())
      line += fmt::format("; {} has: {}", address.provider, several_text(others));
    out.line(line);
    return 0;
  }
  store.accounts.erase(it);
  if (store.use == text) store.use.reset();
  std::string message = fmt::format(fmt::runtime(tr("forgotten: {}")), text);
  std::optional<std::string> promoted;
  if (!address.alias) {
    const std::string prefix = address.provider + "/";
    for (auto& account : store.accounts)
      if (account.name.starts_with(prefix)) {
        const std::string old = account.name;
        account.name = address.provider;
        if (store.use == old) store.use = address.provider;
        message =
            fmt::format(fmt::runtime(tr("forgotten: {}; {} became the primary one")), text, old);
        promoted = old;
        break;
      }
  }
  if (int failed = write_or_report(store, out)) return failed;
  out.line(message);
  // The promoted account keeps its own models; the forgotten one's list must not pass to it.
  if (promoted)
    if (auto renamed = core::rename_catalog_entry(config, *promoted, address.provider); !renamed)
      out.line(
          fmt::format(fmt::runtime(tr("catalog not remembered: {}")), renamed.error().message));
  return 0;
}

std::string login_word(const core::AccountRecord& account) {
  return account.is_oauth() ? "oauth" : "key";
}

}  // namespace

std::optional<core::LockedAuthStore> print_not_saved(
    std::expected<core::LockedAuthStore, core::AuthError> locked, LoginConsole& out) {
  if (locked) return std::move(*locked);
  out.line(fmt::format(fmt::runtime(tr("vexmoor: not written down: {}")), locked.error().message));
  return std::nullopt;
}

std::vector<ProviderAccount> provider_accounts(const core::ProviderRow& row,
                                               const platform::EnvLookup& env,
                                               const core::AuthStore* store) {
  std::vector<ProviderAccount> list;
  for (std::string_view var : row.key_vars)
    if (env_set(env, var)) list.push_back({env_account_address(row), &row});
  if (store == nullptr) return list;
  std::vector<std::string_view> names = {row.name};
  if (row.name == "cloudflare") names.push_back("clef");
  for (std::string_view name : names)
    for (auto& address : accounts_of(*store, name)) list.push_back({std::move(address), &row});
  return list;
}

int logout_command(const LoginArgs& args, const core::AuthStore& store,
                   const std::filesystem::path& config, bool interactive, LoginConsole& out) {
  const auto wait = args.from_interface ? kInterfaceLogoutWait : kCommandLineWait;
  if (!args.account && args.all) {
    auto locked = print_not_saved(core::lock_auth_json(config, wait), out);
    if (!locked) return 1;
    if (locked->store.accounts.empty()) {
      out.line(tr("there were no credentials"));
      return 0;
    }
    std::vector<std::string> names = core::account_names(locked->store);
    for (const auto& name : names) core::remove_account(locked->store, name);
    if (int failed = write_or_report(locked->store, out)) return failed;
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    out.line(fmt::format(fmt::runtime(tr("forgotten: {}")), joined));
    return 0;
  }
  std::string word;
  bool chosen_from_list = false;
  if (!args.account) {
    std::vector<ChoiceItem> items;
    for (const auto& account : store.accounts) items.push_back({account.name, login_word(account)});
    auto chosen = choose_from_list(tr("log out of"), tr("the account"), items, interactive, out);
    if (!chosen) {
      out.line(tr("there were no credentials"));
      return 0;
    }
    if (!*chosen) return chosen->error();
    word = **chosen;
    chosen_from_list = true;
  } else {
    word = *args.account;
  }
  auto address = core::parse_account_address(word);
  if (!address) {
    out.line("vexmoor: " + address.error());
    return 2;
  }
  if (address->alias == "env") {
    out.line(env_refusal(*address));
    return 2;
  }
  if (args.all) {
    auto locked = core::lock_auth_json(config, wait);
    if (address->alias) {
      out.line(fmt::format(
          fmt::runtime(tr("vexmoor: --all forgets every account of a provider: `logout {} --all`")),
          address->provider));
      return 2;
    }
    auto held = print_not_saved(std::move(locked), out);
    if (!held) return 1;
    auto found = accounts_of(held->store, address->provider);
    if (found.empty()) {
      out.line(fmt::format("{} had no accounts", address->provider));
      return 0;
    }
    std::string joined;
    for (const auto& a : found) {
      core::remove_account(held->store, a.text());
      joined += (joined.empty() ? "" : ", ") + a.text();
    }
    if (int failed = write_or_report(held->store, out)) return failed;
    out.line(fmt::format(fmt::runtime(tr("forgotten: {}")), joined));
    return 0;
  }
  if (!chosen_from_list && !args.from_interface && !address->alias) {
    auto found = accounts_of(store, address->provider);
    if (found.size() > 1) {
      if (!interactive) {
        out.line(fmt::format(
            fmt::runtime(
                tr("vexmoor: {} has several accounts: {} — name one or `logout {} --all`")),
            address->provider, several_text(found), address->provider));
        return 2;
      }
      std::vector<ChoiceItem> items;
      for (const auto& a : found) items.push_back({a.text(), a.alias ? "extra" : "primary"});
      auto chosen = choose_from_list(tr("log out of"), tr("the account"), items, interactive, out);
      if (!chosen || !*chosen) return chosen ? chosen->error() : 2;
      auto picked = core::parse_account_address(**chosen);
      if (!picked) return 2;
      auto held = print_not_saved(core::lock_auth_json(config, kCommandLineWait), out);
      if (!held) return 1;
      return forget_account(*picked, held->store, config, out);
    }
  }
  auto held = print_not_saved(core::lock_auth_json(config, wait), out);
  if (!held) return 1;
  return forget_account(*address, held->store, config, out);
}

void auth_list_command(const platform::EnvLookup& env, const core::AuthStore& store,
                       LoginConsole& out) {
  std::optional<core::AccountAddress> start;
  for (const auto& row : core::provider_table()) {
    for (std::string_view var : row.key_vars)
      if (env_set(env, var)) {
        start = env_account_address(row);
        break;
      }
    if (start) break;
  }
  if (!start) start = core::find_account_address(store);

  auto model_of = [&](const core::ProviderRow& row, const std::string& address) {
    for (const auto& account : store.accounts)
      if (account.name == address && !account.models.empty()) return account.models.front();
    return row.default_model ? std::string(*row.default_model) : std::string("—");
  };
  out.write(fmt::format("  {:<20} {:<6} {:<32} model\n", "account", "login", "source"));
  struct Line {
    std::string address, login, source, model;
  };
  for (const auto& row : core::provider_table()) {
    std::vector<Line> lines;
    if (row.name == "codex") {
      std::vector<AccountRow> codex;
      codex_sign_in_state(env, std::nullopt, codex);
      for (const auto& entry : codex) {
        if (!core::parse_account_address(entry.address)) continue;
        lines.push_back({entry.address, codex_signin_label(env, entry.address) ? "oauth" : "—",
                         entry.detail, model_of(row, entry.address)});
      }
    }
    if (lines.empty()) {
      for (std::string_view var : row.key_vars)
        if (env_set(env, var)) {
          const std::string address = env_account_address(row).text();
          lines.push_back({address, "key", std::string(var), model_of(row, address)});
          break;
        }
      const std::string bare(row.name);
      if (const auto* account = stored_account(store, core::AccountAddress{bare, std::nullopt}))
        lines.push_back({bare, login_word(*account), account_source_text(account->credential),
                         model_of(row, bare)});
      else if (lines.empty())
        lines.push_back({bare, "—", "none", model_of(row, bare)});
      std::vector<std::string_view> names = {row.name};
      if (row.name == "cloudflare") names.push_back("clef");
      for (std::string_view name : names)
        for (const auto& address : accounts_of(store, name)) {
          const std::string text = address.text();
          if (text == row.name) continue;
          const auto* account = stored_account(store, address);
          if (account == nullptr) continue;
          lines.push_back({text, login_word(*account), account_source_text(account->credential),
                           model_of(row, text)});
        }
    }
    for (const auto& line : lines) {
      auto parsed = core::parse_account_address(line.address);
      VX_ASSERT(parsed.has_value() && "a name from the provider table is a valid address");
      const bool marked = start && *parsed == *start;
      out.write(fmt::format("{} {:<20} {:<6} {:<32} {}\n", marked ? "●" : " ", line.address,
                            line.login, line.source, line.model));
    }
  }
  for (const auto& web : web_only_account_rows(env, store.accounts))
    out.write(fmt::format("  {:<20} {:<6} {:<32} {}\n", web.label, "key", web.source,
                          core::translate("web only")));
  if (start)
    out.line(
        tr("● — `vexmoor` without flags starts from it: a key in the environment as "
           "`provider/env`, otherwise `auth use`"));
  out.write("\n");
  out.line(fmt::format(fmt::runtime(tr("storage: {}")), store.path.string()));
  out.line(
      tr("sign in: vexmoor login provider[/alias]; log out: vexmoor logout "
         "provider[/alias] | --all; start without flags: vexmoor auth use account"));
}

int auth_use_command(const LoginArgs& args, const std::filesystem::path& config,
                     const platform::EnvLookup& env, LoginConsole& out) {
  if (!args.account) {
    out.line(tr("vexmoor: name the account: vexmoor auth use provider[/alias]"));
    return 2;
  }
  auto found = find_stored_provider(*args.account, out);
  if (!found) return 2;
  auto held = print_not_saved(core::lock_auth_json(config, kCommandLineWait), out);
  if (!held) return 1;
  const std::string text = found->address.text();
  if (auto set = core::account_label(held->store, found->address); !set) {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: {}: sign in `vexmoor login {}`")), set.error(),
                         text));
    return 2;
  }
  if (int failed = write_or_report(held->store, out)) return failed;
  std::string model;
  if (found->row->default_model) {
    model = std::string(*found->row->default_model);
  } else {
    auto models = core::account_models(held->store.accounts, found->address);
    model = models.empty() ? std::string("model: --model NAME") : models.front();
  }
  out.line(fmt::format(fmt::runtime(tr("default start: {} ({})")), text, model));
  for (const auto& row : core::provider_table())
    for (std::string_view var : row.key_vars)
      if (env_set(env, var)) {
        out.line(fmt::format(
            fmt::runtime(tr("attention: {} is set in the environment — while it is there, a run "
                            "without flags starts from {}/env")),
            var, row.name));
        return 0;
      }
  return 0;
}

namespace {

// The accounts `auth check` and `auth balance` go through: one account, one provider's, or
// every provider's; none after printing the refusal of the word.
std::optional<std::vector<ProviderAccount>> chosen_accounts(const LoginArgs& args,
                                                            const platform::EnvLookup& env,
                                                            const core::AuthStore& store,
                                                            LoginConsole& out) {
  std::vector<ProviderAccount> list;
  if (args.account) {
    auto found = find_provider(*args.account);
    if (!found) {
      out.line("vexmoor: " + found.error());
      return std::nullopt;
    }
    if (found->address.alias) {
      list.push_back({found->address, found->row});
    } else {
      list = provider_accounts(*found->row, env, &store);
      if (list.empty()) list.push_back({found->address, found->row});
    }
    return list;
  }
  for (const auto& row : core::provider_table())
    for (auto& entry : provider_accounts(row, env, &store)) list.push_back(std::move(entry));
  return list;
}

}  // namespace

int auth_check_command(const LoginArgs& args, const platform::EnvLookup& env,
                       const core::AuthStore& store, LoginConsole& out) {
  auto chosen = chosen_accounts(args, env, store, out);
  if (!chosen) return 2;
  std::vector<ProviderAccount>& list = *chosen;
  bool web_printed = false;
  if (!args.account)
    for (const auto& web : web_only_account_rows(env, store.accounts)) {
      out.line(fmt::format("{:<20} {}", web.label,
                           tr("nothing to check safely; no paid probe was sent")));
      web_printed = true;
    }
  if (list.empty()) {
    if (web_printed) return 0;
    out.line(tr("nothing to check: there are no keys either in the environment or in auth.json"));
    out.line(tr("sign in: vexmoor login [provider[/alias]]"));
    return 0;
  }
  AuthStoreCache cache(env);
  bool any_failed = false;
  for (const auto& entry : list) {
    auto credential = entry.address.alias == "env"
                          ? resolve_account_credential(*entry.row, entry.address, cache)
                          : load_account_credential(*entry.row, entry.address, cache);
    std::string result;
    if (!credential) {
      result = tr("no key");
      any_failed = true;
    } else {
      KeyCheck check = check_saved_key(*entry.row, *credential);
      result = check.text;
      any_failed = any_failed || !check.accepted;
    }
    out.line(fmt::format("{:<20} {}", entry.address.text(), result));
  }
  return any_failed ? 1 : 0;
}

// --- The AccessKey pair of Alibaba Cloud -------------------------------------------------

namespace {

struct AccessKeyAnswer {
  enum Kind { Pair, Skipped, Failed } kind = Failed;
  core::AccessKeyPair pair;
  std::string text;
};

AccessKeyAnswer ask_alibaba_access_key(bool on_terminal, bool optional, LoginConsole& out) {
  if (on_terminal) {
    out.line(fmt::format(
        fmt::runtime(tr("Alibaba Cloud AccessKey, for `auth balance` — the balance and this "
                        "month's bill by model; a RAM user's pair with read-only billing access "
                        "will do: {}")),
        kAccessKeyPage));
    out.write(fmt::format(fmt::runtime(tr("AccessKey ID{}: ")), tr(" (Enter — skip)")));
  }
  std::string id(platform::trim_unicode_space(read_stdin_line().value_or(std::string())));
  if (id.empty())
    return optional ? AccessKeyAnswer{AccessKeyAnswer::Skipped, {}, {}}
                    : AccessKeyAnswer{AccessKeyAnswer::Failed, {}, tr("empty AccessKey ID")};
  std::string secret;
  if (on_terminal) {
    out.write(tr("AccessKey secret (the input is not shown): "));
    secret = read_hidden_line();
    out.write("\n");
  } else {
    secret = read_stdin_line().value_or(std::string());
  }
  secret = std::string(platform::trim_unicode_space(secret));
  if (secret.empty() || platform::sigint_seen())
    return {AccessKeyAnswer::Failed, {}, tr("empty AccessKey secret")};
  AccessKeyAnswer answer{AccessKeyAnswer::Pair, {}, {}};
  answer.pair.id = std::move(id);
  answer.pair.secret = std::move(secret);
  return answer;
}

int save_alibaba_access_key(const std::filesystem::path& config,
                            const core::AccountAddress& address, const core::AccessKeyPair& pair,
                            LoginConsole& out) {
  auto locked = core::lock_auth_json(config, kCommandLineWait);
  if (!locked) {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: AccessKey not written down: {}")),
                         locked.error().message));
    return 1;
  }
  if (!core::set_account_access_key(locked->store.accounts, address, pair)) {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: no account {}")), address.text()));
    return 2;
  }
  if (auto written = core::write_auth_json(locked->store); !written) {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: AccessKey not written down: {}")),
                         written.error().message));
    return 1;
  }
  out.line(fmt::format(
      fmt::runtime(tr("AccessKey kept with {} → {}; `vexmoor auth balance {}` asks with it")),
      address.text(), locked->store.path.string(), address.text()));
  return 0;
}

}  // namespace

// --- Balances ----------------------------------------------------------------------------

namespace {

constexpr uint64_t kRenewAhead = 600'000;  // ms: a token this close to its end is renewed first

core::BalanceOutcome account_balance(const ProviderAccount& entry, const platform::EnvLookup& env,
                                     AuthStoreCache& cache) {
  using Kind = core::BalanceOutcome::Kind;
  const core::ProviderRow& row = *entry.row;
  const bool env_alias = entry.address.alias == "env";
  // A provider named without an alias is the account a run takes: the stored one, else
  // the key in the environment, as the session on it found it.
  auto credential = env_alias || !entry.address.alias
                        ? resolve_account_credential(row, entry.address, cache)
                        : load_account_credential(row, entry.address, cache);
  if (credential && credential->is_oauth && !env_alias && credential->expires != 0 &&
      credential->expires <= core::now_millis() + kRenewAhead) {
    if (refresh_account_token(row, entry.address, cache))
      if (auto again = load_account_credential(row, entry.address, cache)) credential = again;
  }
  if (!credential) return {Kind::Failed, missing_key_error(row, entry.address, cache), {}, false};
  (void)env;
  auto ask = [&](const AccountCredential& c) {
    core::BalanceCredential asked{c.secret, c.base, c.id_text, c.api, c.is_oauth};
    return core::parse_balance_answer(row, asked, static_cast<uint64_t>(core::now_millis() / 1000));
  };
  core::BalanceOutcome outcome = ask(*credential);
  // A token refused before its time (revoked, or renewed by another program) is renewed once
  // and asked with once more; a second refusal stands.
  if (outcome.kind == Kind::Failed && outcome.refused && credential->is_oauth && !env_alias &&
      refresh_account_token(row, entry.address, cache, credential->secret))
    if (auto again = load_account_credential(row, entry.address, cache)) outcome = ask(*again);
  return outcome;
}

}  // namespace

core::BalanceOutcome balance_of(const ProviderAccount& entry, const platform::EnvLookup& env,
                                core::AuthStoreHolder& holder, AuthStoreCache& cache,
                                bool interactive, LoginConsole& out) {
  using Kind = core::BalanceOutcome::Kind;
  const std::string_view name = entry.row->name;
  if (name == "antigravity" || name == "muse")
    return {Kind::Failed,
            fmt::format(fmt::runtime(tr("{} keeps its own usage: ask inside `{}`")),
                        name == "muse" ? "muse" : "agy", name == "muse" ? "muse" : "agy"),
            {},
            false};
  if (entry.row->sign_in == core::SignInKind::OutsideProgram) {
    // A named slot that does not exist has no usage: the person's own would be told instead.
    if (name == "claude-code" && entry.address.alias && entry.address.alias != "env" &&
        !find_claude_slot(env, entry.address)) {
      if (auto problem = slot_registry_problem(env)) return {Kind::Failed, *problem, {}, false};
      return {Kind::Failed,
              fmt::format(fmt::runtime(tr("there is no slot {0}: `vexmoor login {0}`")),
                          entry.address.text()),
              {},
              false};
    }
    return claude_code_balance(entry.address.text(), env);
  }
  if (name == "alibaba" || name == "alibaba-plan") {
    std::optional<core::AccessKeyPair> given;
    if (entry.address.alias != "env" && !core::account_access_key(entry.address, holder, env) &&
        interactive) {
      out.line(fmt::format(fmt::runtime(tr("{}: no Alibaba Cloud AccessKey yet")),
                           entry.address.text()));
      auto answer = ask_alibaba_access_key(true, true, out);
      if (answer.kind == AccessKeyAnswer::Failed) out.line("vexmoor: " + answer.text);
      if (answer.kind == AccessKeyAnswer::Pair && holder.config_dir) {
        (void)save_alibaba_access_key(*holder.config_dir, entry.address, answer.pair, out);
        given = answer.pair;
      }
    }
    auto fetched = core::fetch_balance(entry.address, entry.row->endpoint, holder, given, env,
                                       static_cast<uint64_t>(core::now_millis() / 1000));
    if (!fetched) return {Kind::Failed, fetched.error(), {}, false};
    return {Kind::Balance, std::move(fetched->text), std::move(fetched->report), false};
  }
  return account_balance(entry, env, cache);
}

int auth_balance_command(const LoginArgs& args, const platform::EnvLookup& env,
                         const core::AuthStore& store, bool interactive, LoginConsole& out) {
  using Kind = core::BalanceOutcome::Kind;
  auto chosen = chosen_accounts(args, env, store, out);
  if (!chosen) return 2;
  if (chosen->empty()) {
    out.line(
        tr("nothing to ask about: there are no keys either in the environment or in auth.json"));
    out.line(tr("sign in: vexmoor login [provider[/alias]]"));
    return 0;
  }
  AuthStoreCache cache(env);
  core::AuthStoreHolder holder{platform::config_dir(env), std::nullopt};
  bool any_failed = false;
  for (const auto& entry : *chosen) {
    auto outcome = balance_of(entry, env, holder, cache, interactive, out);
    any_failed = any_failed || outcome.kind == Kind::Failed;
    out.line(fmt::format("{:<20} {}", entry.address.text(),
                         platform::terminal_safe_text(outcome.text).view()));
  }
  return any_failed ? 1 : 0;
}

void offer_alibaba_access_key(const std::filesystem::path& config,
                              const core::AccountAddress& address, LoginConsole& out) {
  auto answer = ask_alibaba_access_key(true, true, out);
  if (answer.kind == AccessKeyAnswer::Pair)
    (void)save_alibaba_access_key(config, address, answer.pair, out);
}

int access_key_command(const LoginArgs& args, const core::AuthStore& store,
                       const std::filesystem::path& config, bool interactive, LoginConsole& out) {
  auto found = find_stored_provider(args.account.value_or("alibaba"), out);
  if (!found) return 2;
  if (found->row->name != "alibaba" && found->row->name != "alibaba-plan") {
    out.line("vexmoor: " +
             fmt::format(fmt::runtime(tr("--access-key is Alibaba Cloud's: `vexmoor login "
                                         "alibaba[/alias] --access-key`, not {}")),
                         found->row->name));
    return 2;
  }
  if (stored_account(store, found->address) == nullptr) {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: no account {}: vexmoor login {} first")),
                         found->address.text(), found->address.text()));
    return 2;
  }
  auto answer = ask_alibaba_access_key(interactive, false, out);
  if (answer.kind == AccessKeyAnswer::Failed) {
    out.line("vexmoor: " + answer.text);
    return 1;
  }
  if (answer.kind == AccessKeyAnswer::Skipped) return 2;
  return save_alibaba_access_key(config, found->address, answer.pair, out);
}

// --- Saving keys and endpoints without a sign-in -----------------------------------------

SaveAnswer add_web_account(std::string_view provider, std::string_view alias, std::string_view key,
                           std::string_view base, std::string_view api,
                           const platform::EnvLookup& env) {
  const std::string_view trimmed_alias = platform::trim_unicode_space(alias);
  const std::string name =
      trimmed_alias.empty() ? std::string(provider) : fmt::format("{}/{}", provider, trimmed_alias);
  const std::string trimmed_key(platform::trim_unicode_space(key));
  const std::string trimmed_base(platform::trim_unicode_space(base));
  const auto kind = core::web_service_kind(provider);
  if (kind >= core::WebService::Firecrawl && kind <= core::WebService::Captcha) {
    auto address = core::parse_account_address(name);
    if (!address) return {true, address.error()};
    if (address->alias == "env")
      return {true, fmt::format(fmt::runtime(tr("`{}` is a key from an environment variable: "
                                                "auth.json never has such an account")),
                                address->text())};
    // The web client sends the key to this address: user information, a query or a
    // fragment in it would be sent or dropped behind the person's back. The address range
    // is judged where a request is made, so a server on this machine can still be named.
    if (!trimmed_base.empty() && (trimmed_base.find_first_of("?#") != std::string::npos ||
                                  !core::web::normalize_url(trimmed_base)))
      return {true, tr("the endpoint must be a public HTTP(S) URL without credentials")};
    auto config = platform::config_dir(env);
    if (!config) return {true, tr("no home directory found")};
    auto locked = core::lock_auth_json(*config, kSaveWaitLimit);
    if (!locked) return {true, locked.error().message};
    if (!trimmed_key.empty()) {
      if (auto put = core::upsert_account(locked->store, *address, core::ApiKey{trimmed_key}); !put)
        return {true, put.error()};
    } else {
      const auto* existing = stored_account(locked->store, *address);
      if (existing == nullptr || existing->is_oauth())
        return {true, tr("type an API key for this web account")};
    }
    // A new key with the address left empty keeps the address saved for the account: only a
    // save without a key changes the address alone, and there an empty one means the service's own.
    if (trimmed_key.empty() || !trimmed_base.empty())
      core::set_account_base(locked->store.accounts, *address, trimmed_base);
    if (auto written = core::write_auth_json(locked->store); !written)
      return {true, fmt::format(fmt::runtime(tr("account not written down: {}")),
                                written.error().message)};
    std::string_view shown = kind == core::WebService::ContextDev ? std::string_view("context.dev")
                                                                  : web_service_account_name(kind);
    return {false, fmt::format(fmt::runtime(tr("web key written down: {} → {}")), shown,
                               locked->store.path.string())};
  }
  auto found = find_provider(name);
  if (!found) return {true, found.error()};
  auto endpoint = check_custom_base_url(*found->row, base, api);
  if (!endpoint) return {true, endpoint.error()};
  auto config = platform::config_dir(env);
  if (!config) return {true, tr("no home directory found: nowhere to write the account")};
  auto locked = core::lock_auth_json(*config, kSaveWaitLimit);
  if (!locked) return {true, locked.error().message};
  const auto* existing = stored_account(locked->store, found->address);
  const bool keyless_custom = found->row->name == "custom" && existing == nullptr;
  if (trimmed_key.empty() && !keyless_custom) {
    if (existing == nullptr || existing->is_oauth())
      return {true, fmt::format(fmt::runtime(tr("no key saved for {}: type the key too")),
                                found->address.text())};
    core::set_account_base(locked->store.accounts, found->address, endpoint->base);
    core::set_account_api(locked->store.accounts, found->address, endpoint->api);
    if (auto written = core::write_auth_json(locked->store); !written)
      return {true, fmt::format(fmt::runtime(tr("address not written down: {}")),
                                written.error().message)};
    return {false, fmt::format(
                       fmt::runtime(tr("address changed: {} → {}")),
                       account_title(*found->row, found->address),
                       endpoint->base.empty() ? tr("the provider's own address") : endpoint->base)};
  }
  // A new key for a saved account with the address left empty keeps its address and API type,
  // as `vexmoor login` does without --url: the key alone was typed.
  const bool keeps_endpoint = existing != nullptr && !existing->is_oauth() &&
                              platform::trim_unicode_space(base).empty() &&
                              platform::trim_unicode_space(api).empty();
  if (auto put = core::upsert_account(locked->store, found->address, core::ApiKey{trimmed_key});
      !put)
    return {true, put.error()};
  if (!keeps_endpoint) {
    core::set_account_base(locked->store.accounts, found->address, endpoint->base);
    core::set_account_api(locked->store.accounts, found->address, endpoint->api);
  }
  if (auto written = core::write_auth_json(locked->store); !written)
    return {true,
            fmt::format(fmt::runtime(tr("account not written down: {}")), written.error().message)};
  return {false,
          fmt::format(fmt::runtime(tr("key written down: {} → {}")),
                      account_title(*found->row, found->address), locked->store.path.string())};
}

}  // namespace vx::cli
