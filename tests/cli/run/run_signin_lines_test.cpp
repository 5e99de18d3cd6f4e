// Sign-in lines typed in the interface: the words read with the login flags, the output of
// the sign-in machinery, and what a changed key means for the running session.
#include <gtest/gtest.h>

#include "cli/run/backend_open.h"
#include "cli/run/resolve.h"
#include "cli/accounts/signin_lines.h"
#include "core/accounts/auth.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(SignInLines, WordsReadWithTheLoginFlags) {
  struct Case {
    std::string words;
    std::string error;  // empty: parsed
    std::optional<std::string> account = std::nullopt, key = std::nullopt;
    bool paste = false;
  };
  const std::vector<Case> cases = {
      {"deepseek --key", "flag `--key` needs a value"},
      {"deepseek --kee sk",
       "unknown flag `--kee`; the login/logout/auth commands have --key, --model, --url, --api, "
       "--all, --paste, --no-check, --dry-run and --access-key"},
      {"deepseek --kee=sk",
       "unknown flag `--kee=sk`; the login/logout/auth commands have --key, --model, --url, "
       "--api, --all, --paste, --no-check, --dry-run and --access-key"},
      {"deepseek --model m",
       "--model is a login flag: `vexmoor login provider[/alias] --model NAME`"},
      {"deepseek --key=", "", "deepseek", ""},
      {"deepseek\u3000--paste=yes", "", "deepseek", std::nullopt, true},
      {"openrouter/work  openrouter", "", "openrouter"},
  };
  for (const Case& c : cases) {
    auto o = parse_login_line(LoginKind::Logout, c.words);
    if (!c.error.empty()) {
      ASSERT_FALSE(o.has_value()) << c.words;
      EXPECT_EQ(o.error(), c.error);
      continue;
    }
    ASSERT_TRUE(o.has_value()) << c.words << ": " << o.error();
    EXPECT_EQ(o->login.kind, LoginKind::Logout);
    EXPECT_EQ(o->login.account, c.account) << c.words;
    EXPECT_EQ(o->login.key, c.key) << c.words;
    EXPECT_EQ(o->login.paste, c.paste) << c.words;
  }
}

struct Session {
  test::TempDir dir;
  std::filesystem::path config = dir.path() / "config" / "vexmoor";
  platform::PairListEnv env{
      std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", (dir.path() / "config").string()}}};
  SignInRunState state;
  std::vector<std::string> dispatched;
  SignInServices services;

  Session() {
    std::filesystem::create_directories(config);
    store_key("sk-1");
    CliOptions o;
    o.provider = "deepseek";
    o.model = "chat-x";
    state.options = o;
    state.account = core::AccountAddress{"deepseek", std::nullopt};
    state.model = "chat-x";
    state.has_model = true;
    state.env = &env;
    state.make_backend = [this](const CliOptions& opts)
        -> std::expected<std::unique_ptr<ai::BackendRecord>, std::string> {
      AuthStoreCache cache(env);
      auto r = resolve_account(opts, std::nullopt, std::nullopt, cache);
      if (!r) return std::unexpected(r.error());
      return open_run_backend(opts, *r, cache);
    };
    services.manage_claude_slots = [this](const CliOptions& o, std::string&) {
      dispatched.push_back("slots " + o.login.account.value_or(""));
      return LoginAnswer{};
    };
  }
  void store_key(std::string key) {
    auto s = core::read_auth_json(config).value();
    ASSERT_TRUE(core::upsert_account(s, core::AccountAddress{"deepseek", std::nullopt},
                                     core::ApiKey{std::move(key)})
                    .has_value());
    ASSERT_TRUE(core::write_auth_json(s).has_value());
  }
  void remove_key() {
    auto s = core::read_auth_json(config).value();
    core::remove_account(s, "deepseek");
    ASSERT_TRUE(core::write_auth_json(s).has_value());
  }
};

TEST(SignInLines, OutputAndTheSessionsKey) {
  Session s;
  // A dispatcher that writes nothing leaves the exit code as the output.
  s.services.login_dispatch = [&](const CliOptions& o, bool, std::string&) {
    s.dispatched.push_back("login " + o.login.account.value_or(""));
    return LoginAnswer{};
  };
  auto quiet = run_login_in_tui(s.state, LoginKind::Login, false, "openrouter", s.services);
  EXPECT_EQ(quiet.output, "done (code 0)");
  EXPECT_EQ(quiet.backend, nullptr);

  // Claude Code accounts go to their slot manager.
  (void)run_login_in_tui(s.state, LoginKind::Login, true, "claude-code/2", s.services);
  EXPECT_EQ(s.dispatched, (std::vector<std::string>{"login openrouter", "slots claude-code/2"}));

  // A new key for the session's own account: the backend is rebuilt on it.
  s.services.login_dispatch = [&](const CliOptions&, bool, std::string& out) {
    s.store_key("sk-2");
    out += "deepseek: key saved\n";
    return LoginAnswer{0, core::AccountAddress{"deepseek", std::nullopt}};
  };
  auto renewed = run_login_in_tui(s.state, LoginKind::Login, false, "deepseek", s.services);
  EXPECT_EQ(renewed.output,
            "deepseek: key saved\ndeepseek: the session is already working with the new key\n");
  EXPECT_NE(renewed.backend, nullptr);

  // Signing the session's only account out leaves it without a key.
  s.services.login_dispatch = [&](const CliOptions&, bool, std::string& out) {
    s.remove_key();
    out += "deepseek: signed out\n";
    return LoginAnswer{};
  };
  auto gone = run_login_in_tui(s.state, LoginKind::Logout, false, "deepseek", s.services);
  const std::string notice =
      "deepseek: there is no account — the turn will not go anywhere until you sign in: "
      "`/accounts`";
  EXPECT_EQ(gone.output, "deepseek: signed out\n" + notice + "\n");
  EXPECT_EQ(gone.backend, nullptr);
}

}  // namespace
}  // namespace vx::cli
