// Sign-in lines. The grammar is the command line's, so a line typed in the interface and
// the same words after `vexmoor login` mean the same thing.
#include "cli/accounts/signin_lines.h"

#include <fmt/format.h>

#include "cli/accounts/account_rows.h"
#include "cli/accounts/credentials.h"
#include "cli/claude_home/slots.h"
#include "cli/login/dispatch.h"
#include "cli/run/backend_open.h"
#include "cli/run/resolve.h"
#include "core/context/prompt_templates.h"
#include "core/lang/lang.h"
#include "platform/sigint.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

bool known_flag(std::string_view name) {
  for (std::string_view f : {"--key", "--url", "--api", "--model", "--all", "--paste",
                             "--no-browser", "--no-check", "--dry-run", "--access-key"})
    if (name == f) return true;
  return false;
}

bool is_claude_code(const std::optional<std::string>& account) {
  return account && (*account == "claude-code" || account->starts_with("claude-code/"));
}

void line(std::string& out, std::string_view text) {
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += text;
  out += '\n';
}

}  // namespace

std::expected<CliOptions, std::string> parse_login_line(LoginKind kind, std::string_view words) {
  std::vector<std::string> args = {kind == LoginKind::Logout ? "logout" : "login"};
  for (std::string_view word : core::split_words(words)) {
    std::string w(word);
    const std::string_view name = std::string_view(w).substr(0, w.find('='));
    if (w != "-" && name.starts_with('-') && !known_flag(name))
      return std::unexpected(fmt::format(
          fmt::runtime(
              core::translate("unknown flag `{}`; the login/logout/auth commands have --key, "
                              "--model, --url, --api, --all, --paste, --no-check, --dry-run and "
                              "--access-key")),
          w));
    args.push_back(std::move(w));
  }
  return parse_args(args);
}

std::optional<CurrentCredential> current_credential_summary(const SignInRunState& state) {
  if (!state.options || state.env == nullptr) return std::nullopt;
  AuthStoreCache cache(*state.env);
  auto resolved = resolve_account(*state.options, std::nullopt, std::nullopt, cache);
  if (!resolved) return std::nullopt;
  auto c = resolve_account_credential(*resolved->row, resolved->account, cache);
  if (!c) return std::nullopt;
  return CurrentCredential{c->secret, credential_summary(*c)};
}

SignInServices sign_in_services(const platform::EnvLookup& env, bool may_prompt) {
  SignInServices services;
  services.login_dispatch = [&env, may_prompt](const CliOptions& options, bool replace_primary,
                                               std::string& out) {
    LoginArgs args = options.login;
    args.from_interface = true;
    args.replace_primary = replace_primary;
    const bool lent = may_prompt && env.stdin_is_terminal();
    BufferConsole kept(out);
    ShownBufferConsole shown(out);
    LoginConsole& console = lent ? static_cast<LoginConsole&>(shown) : kept;
    // A Ctrl+C of an earlier command must not cancel this one.
    platform::sigint_flag = 0;
    LoginOutcome outcome = login_dispatch(args, env, console, lent);
    return LoginAnswer{outcome.status, std::move(outcome.account)};
  };
  // Slot names, batches, "?", "!", "+" and "<" read as on the command line.
  services.manage_claude_slots = [&env, may_prompt](const CliOptions& options, std::string& out) {
    if (!options.login.account) return LoginAnswer{};
    BufferConsole kept(out);
    ShownBufferConsole shown(out);
    LoginConsole& console =
        may_prompt && env.stdin_is_terminal() ? static_cast<LoginConsole&>(shown) : kept;
    platform::sigint_flag = 0;
    SlotSignInOutcome done = manage_claude_slots(
        *options.login.account, env, console,
        options.login.kind == LoginKind::Logout ? SlotCommand::Logout : SlotCommand::Login);
    return LoginAnswer{done.failed ? 1 : 0, std::move(done.account)};
  };
  return services;
}

SignInResult run_login_in_tui(SignInRunState& state, LoginKind command, bool caller_flag,
                              std::string_view words, const SignInServices& services) {
  SignInResult result;
  const auto before = current_credential_summary(state);
  auto options = parse_login_line(command, words);
  if (!options) {
    result.output = options.error();
    return result;
  }

  LoginAnswer answer;
  if (is_claude_code(options->login.account)) {
    if (services.manage_claude_slots)
      answer = services.manage_claude_slots(*options, result.output);
  } else if (services.login_dispatch) {
    answer = services.login_dispatch(*options, caller_flag, result.output);
  }
  const int code = answer.code;
  if (command == LoginKind::Login && code == 0 && answer.signed_in)
    result.signed_in = answer.signed_in->text();
  if (platform::trim_unicode_space_lenient(result.output).empty())
    result.output = fmt::format(fmt::runtime(std::string(core::translate("done (code {})"))), code);

  // An aliased account renamed to its bare provider by the sign-in: the session follows it.
  if (state.account && state.account->alias && *state.account->alias != "env" && before &&
      state.env != nullptr) {
    auto row = find_provider_row(state.account->provider);
    AuthStoreCache cache(*state.env);
    if (row && !find_stored_credential(cache, *state.account)) {
      const core::AccountAddress bare{state.account->provider, std::nullopt};
      auto main = load_account_credential(**row, bare, cache);
      if (main && main->secret == before->secret && credential_summary(*main) == before->summary) {
        line(result.output,
             fmt::format(
                 fmt::runtime(std::string(core::translate(
                     "account {} has become the main one: the session goes on with it as {}"))),
                 state.account->text(), bare.text()));
        if (state.options)
          state.options = options_for_account(
              *state.options, bare,
              state.has_model ? std::optional<std::string_view>(state.model) : std::nullopt);
        state.account = bare;
        result.account = bare.text();
      }
    }
  }

  follow_credential_change(state, before, result);
  return result;
}

void follow_credential_change(const SignInRunState& state,
                              const std::optional<CurrentCredential>& before,
                              SignInResult& result) {
  if (!state.options) return;
  const auto after = current_credential_summary(state);
  const std::string account = state.account ? state.account->text() : std::string();
  if (!after) {
    if (before) {
      line(result.output,
           fmt::format("{}: there is no account — the turn will not go anywhere until you sign "
                       "in: `/accounts`",
                       account));
    }
    return;
  }
  if (before && before->secret == after->secret && before->summary == after->summary) return;
  if (!state.has_model) {
    line(result.output,
         fmt::format("{}: there is a key but no model to go with — pick one: `/model`", account));
    return;
  }
  auto rebuilt =
      state.make_backend
          ? state.make_backend(*state.options)
          : std::expected<std::unique_ptr<ai::BackendRecord>, std::string>(
                std::unexpected(std::string("the session cannot rebuild its backend here")));
  if (!rebuilt) {
    line(result.output, rebuilt.error());
    return;
  }
  result.backend = std::move(*rebuilt);
  line(result.output, fmt::format(fmt::runtime(std::string(core::translate(
                                      "{}: the session is already working with the new key"))),
                                  account));
}

void follow_session_switch(SignInRunState& state, std::string_view account,
                           std::string_view model) {
  auto address = core::parse_account_address(account);
  if (!address) return;
  if (!model.empty()) {
    state.model = std::string(model);
    state.has_model = true;
  }
  if (state.options)
    state.options = options_for_account(
        *state.options, *address,
        state.has_model ? std::optional<std::string_view>(state.model) : std::nullopt);
  state.account = std::move(*address);
}

}  // namespace vx::cli
