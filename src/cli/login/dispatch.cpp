// Routing of the login family. Nothing is written here: the handlers write auth.json under
// its lock, and a refusal before them leaves every file as it was.
#include "cli/login/dispatch.h"

#include <fmt/format.h>

#include <charconv>

#include "cli/accounts/import_command.h"
#include "cli/agents/programs.h"
#include "cli/claude_home/slots.h"
#include "cli/codex_context/login.h"
#include "cli/login/commands.h"
#include "cli/login/key_entry.h"
#include "cli/login/model_catalog.h"
#include "core/accounts/auth.h"
#include "core/lang/lang.h"
#include "core/web/service.h"
#include "platform/files.h"
#include "platform/sigint.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

// The web-only services in their order, under the names the person types.
constexpr std::string_view kWebOnlyNames[] = {"firecrawl", "brave",       "tavily",   "exa",
                                              "onion",     "context.dev", "rucaptcha"};

bool is_web_only(std::string_view provider) {
  auto kind = core::web_service_kind(provider);
  return kind >= core::WebService::Firecrawl && kind <= core::WebService::Captcha;
}

bool blank(const std::optional<std::string>& value) {
  return !value || platform::trim_unicode_space(*value).empty();
}

// What a `login` route reads of its flags; a flag given to a route that does not read it
// is refused rather than dropped. `--no-check` asks only that no check be sent, which holds
// wherever none is.
enum LoginFlag : unsigned {
  kFlagKey = 1,
  kFlagModel = 2,
  kFlagUrl = 4,
  kFlagApi = 8,
  kFlagPaste = 16,
  kFlagAll = 32,
  kFlagAccessKey = 64,
};

// The first flag of the login line that `route_reads` leaves out, by its spelling.
std::optional<std::string_view> unread_login_flag(const LoginArgs& args, unsigned route_reads) {
  const std::pair<bool, std::pair<LoginFlag, std::string_view>> given[] = {
      {args.key.has_value(), {kFlagKey, "--key"}},
      {args.model.has_value(), {kFlagModel, "--model"}},
      {args.url.has_value(), {kFlagUrl, "--url"}},
      {args.api.has_value(), {kFlagApi, "--api"}},
      {args.paste, {kFlagPaste, "--paste"}},
      {args.all, {kFlagAll, "--all"}},
      {args.access_key, {kFlagAccessKey, "--access-key"}},
  };
  for (const auto& [set, flag] : given)
    if (set && (route_reads & flag.first) == 0) return flag.second;
  return std::nullopt;
}

// Refuses a `login` whose flags the route would drop; true when refused.
bool refuse_unread_login_flag(const LoginArgs& args, std::string_view account, unsigned route_reads,
                              LoginConsole& out) {
  if (args.kind != LoginKind::Login) return false;
  const auto flag = unread_login_flag(args, route_reads);
  if (!flag) return false;
  out.line(fmt::format(
      fmt::runtime(tr("vexmoor: `{}` does nothing when signing in to {}: nothing was done")), *flag,
      account));
  return true;
}

int outside_program_notice(std::string_view name, const std::optional<std::string>& missing,
                           LoginConsole& out) {
  if (missing) {
    out.line(*missing);
    return 1;
  }
  out.line(fmt::format(
      fmt::runtime(
          tr("{} holds its own sign-in: sign in or out inside `{}`; vexmoor keeps nothing")),
      name, name));
  return 0;
}

LoginOutcome web_only(const LoginArgs& args, const core::AccountAddress& address,
                      const platform::EnvLookup& env, const core::AuthStore& store,
                      LoginConsole& out, bool interactive) {
  const std::string text = address.text();
  switch (args.kind) {
    case LoginKind::AuthUse:
    case LoginKind::AuthModels:
    case LoginKind::AuthBalance:
    case LoginKind::AuthImport:
      out.line(fmt::format(
          fmt::runtime(
              tr("{}: web-only account; no chat models, session default or balance probe")),
          text));
      return {2, std::nullopt};
    case LoginKind::AuthCheck: {
      const auto var = core::web_service_key_var(core::web_service_kind(address.provider));
      const bool env_key = var && !blank(env.lookup(*var));
      bool found = false;
      if (address.alias == "env") {
        found = env_key;
      } else {
        for (const auto& account : store.accounts)
          if (core::address_matches(address, account.name)) found = true;
        if (!address.alias) found = found || env_key;
      }
      out.line(fmt::format("{}: {}", text,
                           found ? tr("nothing to check safely; no paid probe was sent")
                                 : tr("no key; add one with vexmoor login")));
      return {found ? 0 : 1, std::nullopt};
    }
    default:
      break;
  }
  if (args.model || args.access_key || args.paste) {
    out.line(fmt::format(
        fmt::runtime(tr("{}: web services accept an API key only, without a chat model")), text));
    return {2, std::nullopt};
  }
  if (args.api) {
    out.line("vexmoor: " + std::string(tr("--api is only for the custom provider")));
    return {2, std::nullopt};
  }
  if (refuse_unread_login_flag(args, text, kFlagKey | kFlagUrl, out)) return {2, std::nullopt};
  if (address.alias == "env") {
    out.line(env_refusal(address));
    return {2, std::nullopt};
  }
  std::string key;
  if (args.key) {
    auto read = read_key_from_stdin(*args.key);
    if (!read) {
      out.line("vexmoor: " + read.error());
      return {2, std::nullopt};
    }
    key = std::move(*read);
  } else if (!interactive) {
    out.line(fmt::format(
        fmt::runtime(tr("{}: pass --key - (the key on stdin) or sign in from a terminal")), text));
    return {2, std::nullopt};
  } else {
    out.write(fmt::format(fmt::runtime(tr("API key for {} (hidden): ")), text));
    key = read_hidden_line();
    out.write("\n");
    if (platform::sigint_seen()) {
      out.line(tr("cancelled"));
      return {2, std::nullopt};
    }
  }
  const std::string trimmed(platform::trim_unicode_space(key));
  if (trimmed.empty()) {
    out.line(tr("vexmoor: the API key is empty"));
    return {2, std::nullopt};
  }
  // `--url` is where the service is reached; a login without it clears a base saved before,
  // so the service's own address is used again.
  const std::string base = args.url.value_or(std::string());
  auto saved =
      add_web_account(address.provider, address.alias.value_or(""), trimmed, base, "", env);
  if (saved.failed) {
    out.line("vexmoor: " + saved.text);
    return {1, std::nullopt};
  }
  out.line(saved.text);
  out.line(tr("nothing to check safely; no paid probe was sent"));
  return {0, address};
}

LoginOutcome provider_chooser(const LoginArgs& args, const platform::EnvLookup& env,
                              LoginConsole& out, bool interactive) {
  std::vector<ChoiceItem> items;
  for (const auto& row : core::provider_table())
    items.push_back(
        {std::string(row.name), fmt::format("{} — {}", row.display_name, sign_in_ways(row))});
  for (std::string_view name : kWebOnlyNames)
    items.push_back(
        {std::string(name),
         fmt::format(fmt::runtime(tr("{} — web service, API key only (no chat models)")), name)});
  auto chosen = choose_from_list(tr("sign in to"), tr("the provider"), items, interactive, out);
  if (!chosen) return {2, std::nullopt};
  if (!*chosen) return {chosen->error(), std::nullopt};
  LoginArgs again = args;
  again.account = **chosen;
  return login_dispatch(again, env, out, interactive);
}

}  // namespace

LoginOutcome login_dispatch(const LoginArgs& args, const platform::EnvLookup& env,
                            LoginConsole& out, bool interactive) {
  const auto config = platform::config_dir(env);
  if (!config) {
    out.line(tr("vexmoor: nowhere to keep the credentials: set HOME or XDG_CONFIG_HOME"));
    return {2, std::nullopt};
  }
  auto store = core::read_auth_json(*config);
  if (!store) {
    out.line("vexmoor: " + store.error().message);
    return {1, std::nullopt};
  }
  const bool login_or_out = args.kind == LoginKind::Login || args.kind == LoginKind::Logout;
  if (login_or_out && args.account) {
    const std::string& word = *args.account;
    if (word == "claude-code" || word.starts_with("claude-code/")) {
      if (refuse_unread_login_flag(args, word, 0, out)) return {2, std::nullopt};
      auto done = manage_claude_slots(
          word, env, out, args.kind == LoginKind::Login ? SlotCommand::Login : SlotCommand::Logout);
      return {done.failed ? 1 : 0, std::move(done.account)};
    }
    if (auto found = find_provider(word)) {
      const std::string_view outside = found->row->name;
      if ((outside == "antigravity" || outside == "muse" || outside == "codex") &&
          refuse_unread_login_flag(args, found->address.text(), 0, out))
        return {2, std::nullopt};
      if (found->row->name == "antigravity")
        return {outside_program_notice("agy", find_agy_binary(env), out), std::nullopt};
      if (found->row->name == "muse")
        return {outside_program_notice("muse", find_muse_binary(env), out), std::nullopt};
      if (found->row->name == "codex") {
        if (args.kind == LoginKind::Logout)
          return {codex_logout(env, found->address, out), std::nullopt};
        // The Codex CLI's sign-in takes over the terminal: inside the interface only
        // when the screen has handed it over, never from a line run inside the screen.
        if (args.from_interface && !interactive) {
          out.line(
              fmt::format("{0}: `codex login` needs the terminal: run `vexmoor login {0}` "
                          "outside the session",
                          found->address.text()));
          return {1, std::nullopt};
        }
        return codex_login(env, found->address, out);
      }
    }
  }
  if (args.kind == LoginKind::Login && !args.account && !args.access_key)
    return provider_chooser(args, env, out, interactive);
  if (args.kind != LoginKind::Logout && args.account) {
    auto address = core::parse_account_address(*args.account);
    if (address && is_web_only(address->provider))
      return web_only(args, *address, env, *store, out, interactive);
  }
  switch (args.kind) {
    case LoginKind::Logout:
      return {logout_command(args, *store, *config, interactive, out), std::nullopt};
    case LoginKind::AuthList:
      auth_list_command(env, *store, out);
      return {0, std::nullopt};
    case LoginKind::AuthCheck:
      return {auth_check_command(args, env, *store, out), std::nullopt};
    case LoginKind::AuthUse:
      return {auth_use_command(args, *config, env, out), std::nullopt};
    case LoginKind::AuthBalance:
      return {auth_balance_command(args, env, *store, interactive, out), std::nullopt};
    case LoginKind::AuthModels:
      return {auth_models_command(args.account, env, *config, out), std::nullopt};
    case LoginKind::AuthImport:
      return {run_auth_import_command(args, env, *config, out), std::nullopt};
    case LoginKind::Login:
      if (args.access_key) {
        // For a provider without AccessKey pairs it is --access-key itself that does not
        // apply: the command's own refusal names it, before any other flag is blamed.
        auto found = find_provider(args.account.value_or("alibaba"));
        const bool pairs =
            found && (found->row->name == "alibaba" || found->row->name == "alibaba-plan");
        if (pairs &&
            refuse_unread_login_flag(args, args.account.value_or("alibaba"), kFlagAccessKey, out))
          return {2, std::nullopt};
        return {access_key_command(args, *store, *config, interactive, out), std::nullopt};
      }
      if (refuse_unread_login_flag(args, args.account.value_or(""),
                                   kFlagKey | kFlagModel | kFlagUrl | kFlagApi | kFlagPaste, out))
        return {2, std::nullopt};
      return login_command(args, env, *store, *config, interactive, out);
  }
  return {2, std::nullopt};
}

int run_login_command(const LoginArgs& args, const platform::EnvLookup& env) {
  platform::SigintFlagScope ctrl_c;
  StdoutConsole out;
  return login_dispatch(args, env, out, env.stdin_is_terminal()).status;
}

}  // namespace vx::cli
