// `vexmoor login PROVIDER[/ALIAS]`: settles the address, gathers a custom endpoint, has the
// sign-in driver obtain the secret, checks a key for free, and writes auth.json under its
// lock. Nothing is written before the lock is held, so a refusal leaves the file untouched.
#include <fmt/format.h>

#include "cli/login/commands.h"
#include "cli/login/custom_endpoint.h"
#include "cli/login/key_entry.h"
#include "cli/oauth/helpers.h"
#include "cli/oauth/requests.h"
#include "cli/oauth/signin.h"
#include "cli/run/backend_open.h"
#include "core/accounts/balance_query.h"
#include "core/lang/lang.h"
#include "platform/sigint.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

constexpr uint64_t kListCap = 16u << 20;

void print_start_advice(const core::ProviderRow& row, const core::AccountAddress& address,
                        const std::optional<std::string>& model, const platform::EnvLookup& env,
                        LoginConsole& out) {
  const std::string text = address.text();
  for (std::string_view var : row.key_vars)
    if (env_set(env, var)) {
      out.line(fmt::format(
          fmt::runtime(tr("note: {} is set — a run without flags starts from it ({}/env); this "
                          "account is `--provider {}`, `/model @{}`, or crown it in /accounts "
                          "(Ctrl+O)")),
          var, row.name, text, text));
      break;
    }
  if (model)
    out.line(fmt::format("to run: vexmoor --model {}@{}", *model, text));
  else if (row.default_model)
    out.line(fmt::format("to run: vexmoor --provider {} ({})", text, *row.default_model));
  else
    out.line(fmt::format("to run: vexmoor --model NAME@{}", text));
  if (address.alias)
    out.line(
        fmt::format(fmt::runtime(tr("to start from it without flags: vexmoor auth use {}")), text));
}

// An OAuth sign-in or a non-empty key: something a keyless save would lose.
bool holds_secret(const core::AccountRecord& account) {
  return account.is_oauth() || (account.api_key() && !account.api_key()->empty());
}

}  // namespace

std::string account_title(const core::ProviderRow& row, const core::AccountAddress& address) {
  if (!address.alias) return std::string(row.display_name);
  return fmt::format("{} ({})", row.display_name, *address.alias);
}

KeyCheck check_saved_key(const core::ProviderRow& row, const AccountCredential& credential) {
  auto spoken = check_custom_endpoint(row, credential);
  if (!spoken) return {false, spoken.error()};
  const std::string address = model_list_address(**spoken, credential);
  if (row.name == "perplexity" || address.empty())
    return {true, tr("key written down; there is nothing to check it with — the service has no "
                     "cheap address")};
  auto answer = provider_api_call(**spoken, credential, address, kListCap);
  if (!answer) return {false, answer.error()};
  if (answer->status == 200) return {true, tr("key accepted")};
  return {false, core::key_failure_text(answer->status, tr("the check did not go through"))};
}

LoginOutcome login_command(const LoginArgs& args, const platform::EnvLookup& env,
                           const core::AuthStore& store, const std::filesystem::path& config,
                           bool interactive, LoginConsole& out) {
  auto found = find_stored_provider(args.account.value_or(""), out);
  if (!found) return {2, std::nullopt};
  const core::ProviderRow& row = *found->row;
  core::AccountAddress address = found->address;
  if (args.key && *args.key != "-" && !args.from_interface)
    out.line(
        tr("attention: a key typed after --key stays in the shell's history and is seen in "
           "the list of processes; next time pass it on standard input: --key -"));

  // Primary question: a second account of the provider, or the same one again.
  if (interactive && !address.alias && !args.key && !args.replace_primary) {
    if (const auto* existing = stored_account(store, address)) {
      out.write(fmt::format(
          fmt::runtime(tr("{} already has a primary account ({}). Enter — replace, or type an "
                          "alias for a new one: ")),
          row.display_name, existing->is_oauth() ? "oauth" : "key"));
      auto line = read_stdin_line();
      if (!line || line->empty() || platform::sigint_seen()) {
        out.write("\n");
        out.line(tr("cancelled"));
        return {2, std::nullopt};
      }
      std::string_view alias = platform::trim_unicode_space(*line);
      if (alias.empty()) {
        address = core::AccountAddress{std::string(row.name), std::nullopt};
      } else {
        const std::string prefix = std::string(row.name) + "/";
        if (alias.starts_with(prefix)) alias.remove_prefix(prefix.size());
        auto parsed = core::parse_account_address(std::string(row.name) + "/" + std::string(alias));
        if (!parsed) {
          out.line("vexmoor: " + parsed.error());
          return {2, std::nullopt};
        }
        if (parsed->alias == "env") {
          out.line(env_refusal(*parsed));
          return {2, std::nullopt};
        }
        address = std::move(*parsed);
      }
    }
  }

  std::string url, api;
  if (const auto* existing = stored_account(store, address)) {
    url = existing->base;
    if (!existing->is_oauth() && (existing->api == "anthropic" || existing->api == "openai"))
      api = existing->api;
  }
  if (args.url) url = *args.url;
  if (args.api) api = *args.api;
  if (row.name == "custom" && interactive) {
    if (url.empty()) {
      out.write(tr("base URL (e.g. https://host/v1): "));
      url = read_stdin_line().value_or(std::string());
    }
    if (api.empty()) {
      out.write(tr("API type (openai/anthropic): "));
      api = read_stdin_line().value_or(std::string());
    }
    if (platform::sigint_seen()) {
      out.line(tr("cancelled"));
      return {2, std::nullopt};
    }
  }
  auto endpoint = check_custom_base_url(row, url, api);
  if (!endpoint) {
    out.line("vexmoor: " + endpoint.error());
    return {2, std::nullopt};
  }

  SignInOutcome outcome = oauth_sign_in(row, args, env, interactive, out);
  const auto* failed = std::get_if<SignInFailed>(&outcome);
  // Ctrl+C at a question for the key is a cancelled question; a sign-in way that Ctrl+C
  // stopped failed, and says so itself.
  if (platform::sigint_seen() && !(failed && failed->text == kSignInStopped)) {
    out.line(tr("cancelled"));
    return {2, std::nullopt};
  }
  if (failed) {
    // The text may quote the sign-in server: nothing of it reaches the terminal raw.
    out.line("vexmoor: " + platform::terminal_safe_lines(failed->text));
    return {1, std::nullopt};
  }
  AccountCredential check;
  check.base = endpoint->base;
  check.api = endpoint->api;
  core::AccountCredential stored;
  // A keyless answer (no --key off a terminal, Enter at the prompt) names no new secret:
  // it must not wipe a key or a sign-in the person saved for this address earlier.
  bool keeps_saved = false;
  if (const auto* key = std::get_if<ApiKeyGiven>(&outcome)) {
    check.secret = key->key;
    stored = core::ApiKey{key->key};
    if (const auto* existing = stored_account(store, address);
        key->key.empty() && existing && holds_secret(*existing)) {
      keeps_saved = true;
      if (const auto* saved = existing->api_key()) check.secret = *saved;
    }
  } else {
    const auto& token = std::get<TokenGiven>(outcome).credential;
    check.secret = token.access;
    if (!token.base.empty()) check.base = token.base;
    check.id_text = token.id;
    check.expires = token.expires;
    check.is_oauth = true;
    stored = token;
  }
  if (!args.no_check) {
    KeyCheck result = check_saved_key(row, check);
    const std::string said = platform::terminal_safe_lines(result.text);
    out.line(result.accepted ? said : fmt::format(fmt::runtime(tr("attention: {}")), said));
  }

  auto locked = core::lock_auth_json(config, kCommandLineWait);
  if (!locked) {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: account not written down: {}")),
                         locked.error().message));
    return {1, std::nullopt};
  }
  core::AuthStore& fresh = locked->store;
  if (const auto* existing = stored_account(fresh, address);
      existing && holds_secret(*existing) && std::holds_alternative<core::ApiKey>(stored) &&
      std::get<core::ApiKey>(stored).key.empty()) {
    stored = existing->credential;
    keeps_saved = true;
  }
  if (keeps_saved)
    out.line(fmt::format(fmt::runtime(tr("no key given: the saved credential of {} is kept")),
                         address.text()));
  if (auto put = core::upsert_account(fresh, address, std::move(stored)); !put) {
    out.line("vexmoor: " + put.error());
    return {2, std::nullopt};
  }
  core::set_account_base(fresh.accounts, address, endpoint->base);
  core::set_account_api(fresh.accounts, address, endpoint->api);
  std::optional<std::string> model = args.model;
  if (!model && row.sign_in == core::SignInKind::OpenAi && !row.default_model && check.is_oauth)
    model = "gpt-6-astra";
  if (model) (void)core::put_model_first(fresh.accounts, address, *model);
  if (auto written = core::write_auth_json(fresh); !written) {
    out.line(fmt::format(fmt::runtime(tr("vexmoor: account not written down: {}")),
                         written.error().message));
    return {1, std::nullopt};
  }
  out.line(fmt::format(fmt::runtime(tr("signed in: {} → {}")), account_title(row, address),
                       fresh.path.string()));
  print_start_advice(row, address, model, env, out);
  locked->lock.release();

  const bool alibaba = row.name == "alibaba" || row.name == "alibaba-plan";
  if (interactive && !args.key && alibaba && !core::stored_access_key(fresh.accounts, address) &&
      !(env_set(env, "ALIBABA_CLOUD_ACCESS_KEY_ID") &&
        env_set(env, "ALIBABA_CLOUD_ACCESS_KEY_SECRET")))
    offer_alibaba_access_key(config, address, out);
  return {0, address};
}

}  // namespace vx::cli
