// Codex sign-in, filing and sign-out. The Codex CLI does the sign-in itself, on the person's
// terminal; this side only decides where its `auth.json` goes.
#include "cli/codex_context/login.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "cli/codex_context/homes.h"
#include "cli/login/key_entry.h"
#include "cli/agents/programs.h"
#include "core/child_env.h"
#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/foreground_run.h"
#include "platform/process.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoCodex = "`codex` is not on PATH: `npm install -g @openai/codex`";
constexpr std::string_view kNobody = "nobody is signed in there";
constexpr std::string_view kNoStore = "no home for zendro's store: HOME is not set";

// Outside programs and their files may hold anything: only safe text reaches the terminal.
std::string safe(std::string_view text) {
  return platform::terminal_safe_text(text).str();
}

platform::Environment child_env() {
  platform::Environment env = platform::Environment::of_process();
  static constexpr std::string_view kKeep[] = {"OPENAI_API_KEY"};
  core::scrub_provider_env(env, kKeep);
  return env;
}

std::string codex_auth_program(const platform::EnvLookup& env) {
  if (auto set = env.lookup("VEXMOOR_CODEX_AUTH")) return *set;
  if (auto found = find_in_path("codex-auth", env)) return found->string();
  return "codex-auth";
}

bool same_email(std::string_view a, std::string_view b) {
  return platform::eq_ignore_ascii_case(a, b);
}

std::optional<uint32_t> alias_number(std::string_view alias) {
  auto n = platform::parse_plus_decimal(alias, UINT32_MAX);
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Made private from the start, not opened to the umask first.
std::optional<std::string> make_private_dir(const fs::path& dir, bool may_exist) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec.message();
  if (::mkdir(dir.c_str(), 0700) != 0 && !(may_exist && errno == EEXIST))
    return std::string(std::strerror(errno));
  ::chmod(dir.c_str(), 0700);
  return std::nullopt;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

std::string ambiguous_text(const std::vector<std::string>& names) {
  return fmt::format(
      "this email is several accounts: {}; nothing was changed — sign in to one of them by name",
      join_names(names));
}

struct Captured {
  int status = 0;
  std::string out, err;
};

std::expected<Captured, std::string> run_captured(const std::string& program,
                                                  std::vector<std::string> args) {
  platform::SpawnSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env = child_env();
  spec.in = platform::Stdio::Null;
  auto run = platform::run_process(spec, {});
  if (!run) return std::unexpected(run.error().message);
  return Captured{run->wait_status, std::move(run->out), std::move(run->err)};
}

bool succeeded(int status) {
  return platform::exited_normally(status) && platform::exit_code(status) == 0;
}

// Where a filed sign-in ended up: "{label}{suffix} {outcome}".
struct Filed {
  std::string label;
  std::string suffix;
  std::string outcome;
};

using FileResult = std::expected<Filed, std::string>;

FileResult file_into_registry(const platform::EnvLookup& env, const CodexAuthAccount& a,
                              const fs::path& staged_auth) {
  const std::string program = codex_auth_program(env);
  std::vector<std::string> args = {"import", staged_auth.string()};
  if (a.alias) {
    args.push_back("--alias");
    args.push_back(*a.alias);
  }
  auto ran = run_captured(program, std::move(args));
  if (!ran) return std::unexpected(fmt::format("`{}` did not start ({})", program, ran.error()));
  if (!succeeded(ran->status))
    return std::unexpected(fmt::format("`codex-auth import` ended with {}: {}",
                                       platform::wait_status_text(ran->status),
                                       first_output_line(ran->err, ran->out)));
  return Filed{a.alias.value_or(fmt::format("slot{}", a.number)), "", "renewed (codex-auth)"};
}

Filed filed_profile(const platform::EnvLookup& env, uint32_t number, std::string outcome) {
  (void)finish_profile_sign_in(env, number);
  ProfileLabel l = profile_label(env, number);
  return Filed{std::move(l.label), std::move(l.suffix), std::move(outcome)};
}

void copy_if_missing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(from, ec) && !fs::exists(to, ec))
    fs::copy_file(from, to, fs::copy_options::none, ec);
}

FileResult file_new_profile(const platform::EnvLookup& env, const std::optional<std::string>& alias,
                            std::string_view staged_text) {
  auto root = zendro_codex_root(env);
  if (!root) return std::unexpected(std::string(kNoStore));
  std::optional<uint32_t> requested;
  std::optional<std::string> kept_alias;
  if (alias && all_digits(*alias))
    requested = alias_number(*alias);
  else
    kept_alias = alias;
  uint32_t number = 0;
  fs::path home;
  {
    auto lock = lock_zendro_store(*root);
    if (!lock) return std::unexpected(lock.error());
    auto text = read_profiles_text(*root);
    if (!text) return std::unexpected(text.error());
    const std::vector<CodexProfile> profiles =
        parse_codex_profiles(*text).value_or(std::vector<CodexProfile>{});
    if (requested) {
      if (!profile_number_free(profiles, *root, *requested))
        return std::unexpected(fmt::format("profile {} is taken", *requested));
      number = *requested;
    } else {
      number = 1;
      while (!profile_number_free(profiles, *root, number)) ++number;
    }
    home = profile_home(*root, number);
    if (auto failed = make_private_dir(home, false)) return std::unexpected(*failed);
    if (auto own = plain_codex_home(env)) {
      copy_if_missing(*own / "config.toml", home / "config.toml");
      copy_if_missing(*own / "AGENTS.md", home / "AGENTS.md");
    }
    const double now = unix_seconds_now();
    json::JsonWriter entry;
    json::jsonw_begin_object(entry);
    json::jsonw_key(entry, "alias");
    json::jsonw_string(entry, kept_alias.value_or(""));
    json::jsonw_key(entry, "added_at");
    json::jsonw_f64(entry, now);
    json::jsonw_key(entry, "updated_at");
    json::jsonw_f64(entry, now);
    json::jsonw_key(entry, "disabled");
    json::jsonw_bool(entry, false);
    json::jsonw_key(entry, "awaiting_login");
    json::jsonw_bool(entry, true);
    json::jsonw_end_object(entry);
    auto rewritten = rewrite_profiles_text(*text, number, std::string_view(entry.buf));
    if (!rewritten) return std::unexpected(rewritten.error());
    if (auto failed = write_profiles_file(*root, *rewritten)) return std::unexpected(*failed);
  }
  if (auto failed = write_private_file(home / "auth.json", staged_text)) {
    (void)remove_codex_profile(env, number);
    return std::unexpected(*failed);
  }
  return filed_profile(env, number, "filed");
}

FileResult renew_profile(const platform::EnvLookup& env, const core::AccountAddress& account,
                         std::string_view email, uint32_t number, std::string_view staged_text) {
  auto root = zendro_codex_root(env);
  if (!root) return std::unexpected(std::string(kNoStore));
  {
    auto lock = lock_zendro_store(*root);
    if (!lock) return std::unexpected(lock.error());
    // The list may have changed while the person signed in: decide again under the lock.
    SignInOwner again = classify_codex_sign_in(env, account, email);
    if (auto* a = std::get_if<SignInOwner::Ambiguous>(&again.owner))
      return std::unexpected(a->text);
    auto* p = std::get_if<SignInOwner::Profile>(&again.owner);
    if (!p || p->number != number)
      return std::unexpected(fmt::format(
          "profile {} changed while you signed in: nothing was changed — sign in again", number));
    const fs::path home = profile_home(*root, number);
    std::optional<std::string> failed = make_private_dir(home, true);
    if (!failed) failed = write_private_file(home / "auth.json", staged_text);
    if (failed) return std::unexpected(fmt::format("{}: {}", home.string(), *failed));
  }
  return filed_profile(env, number, "renewed");
}

LoginOutcome failed(LoginConsole& out, std::string_view account, std::string_view text) {
  out.line(fmt::format("{}: {}", account, text));
  return {1, std::nullopt};
}

LoginOutcome login_into_alias(const platform::EnvLookup& env, const core::AccountAddress& account,
                              LoginConsole& out) {
  const std::string named = account.text();
  const bool names_profile = find_codex_profile(env, account).has_value();
  const std::optional<CodexAuthAccount> named_registry = find_codex_auth_account(env, account);
  if (auto n = alias_number(*account.alias); n && !names_profile && !named_registry) {
    auto root = zendro_codex_root(env);
    if (root && exists_no_follow(*root) && exists_no_follow(profile_home(*root, *n)))
      return failed(out, named,
                    fmt::format("{} is there with no profile filed for it: nothing was signed in "
                                "— name another account",
                                profile_home(*root, *n).string()));
  }
  auto config = platform::config_dir(env);
  if (!config) {
    out.line("no configuration directory: HOME is not set");
    return {1, std::nullopt};
  }
  const fs::path staging = *config / fmt::format(".codex-sign-in-{}", ::getpid());
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (auto made = make_private_dir(staging, false)) return failed(out, staging.string(), *made);

  auto attempt = [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
    out.line(fmt::format("{}: `codex login`", named));
    if (auto err = run_codex_login(env, staging, out)) return std::unexpected(*err);
    const std::string text = read_codex_auth_text(staging / "auth.json").value_or("");
    auto tokens = parse_codex_tokens(text);
    if (!tokens) return std::unexpected(std::string(kNobody));
    const std::string email = codex_token_email(*tokens);
    if (email.find('@') == std::string::npos)
      return std::unexpected(
          std::string("codex named no email for the sign-in: nothing was changed"));
    SignInOwner owner = classify_codex_sign_in(env, account, email);
    if (auto* a = std::get_if<SignInOwner::Ambiguous>(&owner.owner))
      return std::unexpected(a->text);

    bool lands = false;
    if (auto* p = std::get_if<SignInOwner::Profile>(&owner.owner)) {
      auto named_profile = find_codex_profile(env, account);
      lands = named_profile && named_profile->number == p->number;
    } else if (auto* r = std::get_if<SignInOwner::Registry>(&owner.owner)) {
      lands = named_registry && named_registry->account_key == r->account.account_key;
    } else if (auto* np = std::get_if<SignInOwner::NewProfile>(&owner.owner)) {
      lands = np->alias.has_value();
    }
    std::string tail;
    if (!lands) {
      if (!names_profile && !named_registry) {
        tail = fmt::format("; {} was not filed", named);
      } else {
        auto file = find_codex_auth_file(env, account);
        tail = file && auth_file_signed_in(*file) ? fmt::format("; {} is left as it was", named)
                                                  : fmt::format("; {} is still signed out", named);
      }
    }

    FileResult filed = std::unexpected(std::string());
    if (auto* r = std::get_if<SignInOwner::Registry>(&owner.owner))
      filed = file_into_registry(env, r->account, staging / "auth.json");
    else if (auto* np = std::get_if<SignInOwner::NewProfile>(&owner.owner))
      filed = file_new_profile(env, np->alias, text);
    else
      filed = renew_profile(env, account, email, std::get<SignInOwner::Profile>(owner.owner).number,
                            text);
    if (!filed) return std::unexpected(filed.error());
    auto landed = core::parse_account_address("codex/" + filed->label);
    if (!landed) return std::unexpected(landed.error());
    out.write(fmt::format("signed in as {} → codex/{}{} {}{}\n", safe(email), filed->label,
                          filed->suffix, filed->outcome, tail));
    return std::pair{landed->text(), email};
  };
  auto result = attempt();
  fs::remove_all(staging, ec);
  if (!result) return failed(out, named, result.error());
  return {0, core::parse_account_address(result->first).value()};
}

}  // namespace

std::string first_output_line(std::string_view err, std::string_view out) {
  const std::string all = platform::utf8_lossy(std::string(err) + std::string(out));
  std::string_view rest = all;
  for (;;) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = platform::trim_unicode_space_lenient(line);
    std::string clean;
    for (size_t i = 0; i < line.size();) {
      const unsigned char ch = static_cast<unsigned char>(line[i]);
      if (ch == 0x1b) {
        if (i + 1 < line.size() && line[i + 1] == '[') {
          size_t j = i + 2;
          while (j < line.size() && !std::isalpha(static_cast<unsigned char>(line[j]))) ++j;
          i = j + 1;
        } else {
          i += 2;
        }
        continue;
      }
      size_t at = i;
      const char32_t cp = platform::decode_utf8_lenient(line, at);
      if (!(cp < 32 || (cp >= 127 && cp <= 159))) clean.append(line.substr(i, at - i));
      i = at;
    }
    if (!clean.empty()) return clean;
    if (nl == std::string_view::npos) break;
  }
  return {};
}

std::optional<std::string> run_codex_login(const platform::EnvLookup& env, const fs::path& home,
                                           LoginConsole& out) {
  const std::string program = codex_program(env);
  std::vector<std::string> args = {"login"};
  if (env.stdin_is_terminal()) {
    // Over SSH a browser on this machine is no use: the device code is the default there.
    const bool remote = env.lookup("SSH_CONNECTION") || env.lookup("SSH_TTY");
    const int fallback = remote ? 2 : 1;
    out.write(fmt::format(
        "How to sign in to codex?\n {}1  a browser on this machine\n {}2  a device code (a "
        "remote or headless machine)\n1/2, Enter — the one marked *: ",
        fallback == 1 ? '*' : ' ', fallback == 2 ? '*' : ' '));
    const std::optional<std::string> answer = read_stdin_line();
    const std::string_view chosen =
        answer ? platform::trim_unicode_space_lenient(*answer) : std::string_view();
    const int way = chosen == "1" ? 1 : chosen == "2" ? 2 : fallback;
    if (way == 2) args.push_back("--device-auth");
  }
  platform::Environment child = child_env();
  child.set("CODEX_HOME", home.string());
  auto status = platform::run_in_foreground(program, args, child);
  if (!status)
    return fmt::format("`{}` did not start ({}): {}", program, status.error().message, kNoCodex);
  if (!succeeded(*status))
    return fmt::format("`codex login` ended with {}", platform::wait_status_text(*status));
  return std::nullopt;
}

SignInOwner classify_codex_sign_in(const platform::EnvLookup& env,
                                   const core::AccountAddress& account, std::string_view email) {
  const std::optional<CodexProfile> named = find_codex_profile(env, account);
  if (named)
    if (auto e = profile_email(env, named->number); e && same_email(*e, email))
      return {SignInOwner::Profile{named->number}};
  const std::optional<CodexAuthAccount> registry = find_codex_auth_account(env, account);
  if (registry && same_email(registry->email, email)) return {SignInOwner::Registry{*registry}};

  std::vector<CodexProfile> holders;
  for (const CodexProfile& p : read_codex_profiles(env))
    if (auto e = profile_email(env, p.number); e && same_email(*e, email)) holders.push_back(p);
  if (holders.size() == 1) return {SignInOwner::Profile{holders[0].number}};
  if (holders.size() > 1) {
    std::vector<std::string> names;
    for (const CodexProfile& p : holders) names.push_back(profile_account_name(p));
    return {SignInOwner::Ambiguous{ambiguous_text(names)}};
  }
  std::vector<CodexAuthAccount> accounts;
  for (CodexAuthAccount& a : read_codex_auth_registry(env))
    if (same_email(a.email, email)) accounts.push_back(std::move(a));
  if (accounts.size() == 1) return {SignInOwner::Registry{std::move(accounts[0])}};
  if (accounts.size() > 1) {
    std::vector<std::string> names;
    for (const CodexAuthAccount& a : accounts) names.push_back(registry_account_name(a));
    return {SignInOwner::Ambiguous{ambiguous_text(names)}};
  }
  if (named) {
    auto root = zendro_codex_root(env);
    if (!root || !auth_file_signed_in(profile_home(*root, named->number) / "auth.json"))
      return {SignInOwner::Profile{named->number}};
    return {SignInOwner::NewProfile{}};
  }
  if (registry) {
    if (registry->email.empty()) return {SignInOwner::Registry{*registry}};
    return {SignInOwner::NewProfile{}};
  }
  return {SignInOwner::NewProfile{account.alias}};
}

LoginOutcome codex_login(const platform::EnvLookup& env, const core::AccountAddress& account,
                         LoginConsole& out) {
  if (!codex_program_available(env)) {
    out.line(kNoCodex);
    return {1, std::nullopt};
  }
  if (account.alias) return login_into_alias(env, account, out);
  auto home = plain_codex_home(env);
  if (!home) {
    out.line("no home for codex: HOME is not set");
    return {1, std::nullopt};
  }
  const std::string named = account.text();
  out.line(fmt::format("{}: `codex login` in {}", named, home->string()));
  if (auto err = run_codex_login(env, *home, out)) return failed(out, named, *err);
  auto tokens = parse_codex_tokens(read_codex_auth_text(*home / "auth.json").value_or(""));
  if (!tokens) return failed(out, named, kNobody);
  out.line(fmt::format("signed in: {} → {}", named, safe(codex_token_email(*tokens))));
  return {0, core::AccountAddress{"codex", std::nullopt}};
}

int codex_logout(const platform::EnvLookup& env, const core::AccountAddress& account,
                 LoginConsole& out) {
  const std::string named = account.text();
  if (!account.alias) {
    out.line("the bare codex is your own `codex`: `codex logout`");
    return 1;
  }
  if (auto r = find_codex_auth_account(env, account)) {
    std::string key = r->alias.value_or("");
    if (key.empty()) {
      bool shared = r->email.empty();
      for (const CodexAuthAccount& other : read_codex_auth_registry(env))
        if (other.number != r->number && same_email(other.email, r->email)) shared = true;
      if (shared) {
        out.line(fmt::format(
            "{}: {} names more than one account of codex-auth's — `codex-auth remove` chooses",
            named, safe(r->email)));
        return 1;
      }
      key = r->email;
    }
    const std::string program = codex_auth_program(env);
    auto ran = run_captured(program, {"remove", key});
    if (!ran) {
      out.line(fmt::format("`{}` did not start ({})", program, ran.error()));
      return 1;
    }
    bool listed = false;
    for (const CodexAuthAccount& a : read_codex_auth_registry(env))
      listed |= a.account_key == r->account_key;
    if (!succeeded(ran->status) || listed) {
      out.line(fmt::format("{}: the account stays: {}", named,
                           safe(first_output_line(ran->err, ran->out))));
      return 1;
    }
    out.line(fmt::format("signed out: {} ({}, codex-auth)", named, safe(r->email)));
    return 0;
  }
  if (auto p = find_codex_profile(env, account)) {
    if (auto home = codex_home_for_account(env, account)) {
      platform::SpawnSpec spec;
      spec.program = codex_program(env);
      spec.args = {"logout"};
      spec.env = child_env();
      spec.env.set("CODEX_HOME", home->string());
      spec.in = spec.out = spec.err = platform::Stdio::Null;
      (void)platform::run_process(spec, {});
    }
    if (auto err = remove_codex_profile(env, p->number)) {
      out.line(fmt::format("{}: {}", named, *err));
      return 1;
    }
    out.line(fmt::format("signed out: {} (profile {})", named, p->number));
    return 0;
  }
  out.line(fmt::format("{}: zendro's store has no such profile", named));
  return 1;
}

}  // namespace vx::cli
