// Codex sign-ins through the real program: `login codex/NAME` runs a stand-in Codex CLI
// (tests/stubs/fake-codex) in a staging home and files its sign-in as a zendro profile,
// `logout` drops it, and a turn on the account uses the profile's token, renewed against a
// scripted token host when it has expired. The stores' readers refuse malformed files.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "cli/codex_context/homes.h"
#include "cli/codex_context/profiles.h"
#include "cli/codex_context/settings.h"
#include "cli/oauth/helpers.h"
#include "platform/env.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Codex {
  test::TempHome home;
  test::TempDir project;
  fs::path root() const { return home.home() / ".subs" / "codex"; }
  fs::path profiles() const { return root() / "profiles.json"; }
  fs::path scenario() const { return home.root() / "scenario.json"; }
  fs::path log() const { return home.root() / "codex.log"; }
  fs::path auth_scenario() const { return home.root() / "codex-auth.json"; }
  fs::path registry() const { return home.home() / ".codex" / "accounts" / "registry.json"; }
  std::string env() const {
    return "VEXMOOR_CODEX='" + std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-codex' " +
           "FAKE_CODEX_SCENARIO='" + scenario().string() + "' FAKE_CODEX_LOG='" + log().string() +
           "' OPENAI_API_KEY=sk-o ANTHROPIC_API_KEY=sk-a VEXMOOR_CODEX_AUTH='" +
           std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-codex-auth' FAKE_CODEX_AUTH_SCENARIO='" +
           auth_scenario().string() + "' ";
  }
  std::string vexmoor(const std::string& args) const {
    return env() + "'" + test::program_path() + "' " + args;
  }
  test::CommandResult run(const std::string& args,
                          std::string_view scenario_json = R"({"email":"a@x.io"})",
                          const std::string& before = "") const {
    test::write_file(scenario(), scenario_json);
    if (!fs::exists(auth_scenario())) test::write_file(auth_scenario(), "{}");
    return test::run_command("cd '" + project.path().string() + "' && " + before + vexmoor(args) +
                             " </dev/null 2>&1");
  }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string jq(const fs::path& file, std::string_view filter) {
  return test::run_command(fmt::format("jq -c '{}' '{}'", filter, file.string())).out;
}

TEST(CodexLogin, SignInFilesANewProfileAndSignOutDropsIt) {
  Codex c;
  auto in = c.run("login codex/work");
  ASSERT_EQ(in.status, 0) << in.out;
  EXPECT_EQ(in.out, "codex/work: `codex login`\nsigned in as a@x.io → codex/work filed\n");
  // The entry keeps zendro's member order; the waiting mark went with the stored sign-in.
  EXPECT_EQ(jq(c.profiles(), ".profiles | keys_unsorted"), "[\"1\"]\n");
  EXPECT_EQ(jq(c.profiles(), ".profiles[\"1\"] | keys_unsorted"),
            "[\"alias\",\"added_at\",\"updated_at\",\"disabled\"]\n");
  EXPECT_EQ(jq(c.profiles(), ".profiles[\"1\"].alias"), "\"work\"\n");
  const fs::path profile = c.root() / "profiles" / "1";
  EXPECT_EQ(mode_of(profile / "auth.json"), 0600u);
  EXPECT_EQ(mode_of(profile), 0700u);
  EXPECT_EQ(mode_of(c.profiles()), 0600u);
  // `codex login` ran in a staging home that is gone again, with OPENAI_API_KEY only.
  const std::string log = test::read_file(c.log());
  EXPECT_NE(log.find(R"("argv": ["login"], "CODEX_HOME": ")" +
                     (c.home.config_dir() / ".codex-sign-in-").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("OPENAI_API_KEY": "sk-o", "ANTHROPIC_API_KEY": null)"), std::string::npos)
      << log;
  for (const auto& e : fs::directory_iterator(c.home.config_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".codex-sign-in-")) << e.path();

  // The same e-mail again without a name it owns: profile 1 is renewed, the name not filed.
  auto again = c.run("login codex/other");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("signed in as a@x.io → codex/work renewed; codex/other was not filed\n"),
            std::string::npos)
      << again.out;

  auto out = c.run("logout codex/work");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "signed out: codex/work (profile 1)\n");
  EXPECT_EQ(test::read_file(c.profiles()), R"({"profiles":{}})");
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_NE(test::read_file(c.log()).find(R"("argv": ["logout"], "CODEX_HOME": ")" +
                                          profile.string() + "\""),
            std::string::npos);

  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  const std::vector<Case> refusals = {
      {"logout codex/work", 1, "codex/work: zendro's store has no such profile\n"},
      {"logout codex", 1, "the bare codex is your own `codex`: `codex logout`\n"},
      // A numbered home nobody filed is not signed into: nothing runs.
      {"login codex/7", 1,
       "codex/7: " + (c.root() / "profiles" / "7").string() +
           " is there with no profile filed for it: nothing was signed in — name another "
           "account\n"},
  };
  fs::create_directories(c.root() / "profiles" / "7");
  fs::remove(c.log());
  for (const Case& r : refusals) {
    auto got = c.run(r.args);
    EXPECT_EQ(got.status, r.status) << r.args;
    EXPECT_EQ(got.out, r.out) << r.args;
  }
  EXPECT_FALSE(fs::exists(c.log())) << "a refused command ran something";
  // A sign-in that names nobody, and a failed one: nothing is filed.
  auto nameless = c.run("login codex/work", R"({})");
  EXPECT_EQ(nameless.status, 1);
  EXPECT_TRUE(nameless.out.ends_with(
      "codex/work: codex named no email for the sign-in: nothing was changed\n"))
      << nameless.out;
  auto broken = c.run("login codex/work", R"({"exit":3})");
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.out.ends_with("codex/work: `codex login` ended with exit status: 3\n"))
      << broken.out;
  EXPECT_EQ(test::read_file(c.profiles()), R"({"profiles":{}})");
}

// zendro's list is read by number, so an entry filed as "+7" is profile 7: signing it out
// takes that entry away, and the accounts list no longer shows it.
TEST(CodexLogin, SignOutDropsAnEntryWhoseNameReadsAsTheNumber) {
  Codex c;
  test::write_file(c.profiles(), R"({"profiles":{"+7":{"added_at":1},"2":{"alias":"two"}}})");
  fs::create_directories(c.root() / "profiles" / "7");
  fs::create_directories(c.root() / "profiles" / "2");
  ASSERT_NE(c.run("auth").out.find("codex/7"), std::string::npos);
  auto out = c.run("logout codex/7");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "signed out: codex/7 (profile 7)\n");
  EXPECT_EQ(jq(c.profiles(), ".profiles | keys_unsorted"), "[\"2\"]\n");
  EXPECT_FALSE(fs::exists(c.root() / "profiles" / "7"));
  const auto listed = c.run("auth").out;
  EXPECT_EQ(listed.find("codex/7"), std::string::npos) << listed;
  EXPECT_NE(listed.find("codex/two"), std::string::npos) << listed;
}

TEST(CodexLogin, OverSshTheDeviceCodeIsTheDefault) {
  if (test::run_command("command -v script >/dev/null").status != 0) GTEST_SKIP() << "no script";
  struct Case {
    std::string typed;  // the answer typed into the pseudo-terminal `script` gives the program
    std::string argv;
  };
  const std::vector<Case> cases = {
      {"\\n", R"(["login", "--device-auth"])"},
      {" 1 \\n", R"(["login"])"},
      {"3\\n", R"(["login", "--device-auth"])"},
  };
  for (const Case& k : cases) {
    Codex c;
    test::write_file(c.scenario(), R"({"email":"a@x.io"})");
    auto r = test::run_command("cd '" + c.project.path().string() + "' && printf '" + k.typed +
                               "' | SSH_TTY= script -qec \"" + c.vexmoor("login codex/work") +
                               "\" /dev/null 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("How to sign in to codex?\r\n  1  a browser on this machine\r\n *2  a "
                         "device code (a remote or headless machine)\r\n1/2, Enter — the one "
                         "marked *: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("signed in as a@x.io → codex/work filed"), std::string::npos) << r.out;
    EXPECT_NE(test::read_file(c.log()).find("\"argv\": " + k.argv + ","), std::string::npos)
        << k.typed;
  }
}

TEST(CodexLogin, ACodexAuthAccountIsRenewedAndRemovedThroughCodexAuth) {
  Codex c;
  test::write_file(
      c.registry(),
      R"({"accounts":[{"account_key":"key-b@y.io","alias":"home","email":"b@y.io"},)"
      R"({"account_key":"k2","email":"s@y.io"},{"account_key":"k3","email":"S@y.io"}]})");
  // codex-auth's failure reaches the person as its first line, without its colours.
  test::write_file(c.auth_scenario(),
                   R"({"exit":1,"stderr":"\n\u001b[31merror:\u001b[0m bad\u0007 file\n"})");
  auto refused = c.run("login codex/home", R"({"email":"b@y.io"})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.ends_with(
      "codex/home: `codex-auth import` ended with exit status: 1: error: bad file\n"))
      << refused.out;

  test::write_file(c.auth_scenario(), "{}");
  auto in = c.run("login codex/home", R"({"email":"b@y.io"})");
  ASSERT_EQ(in.status, 0) << in.out;
  EXPECT_TRUE(in.out.ends_with("signed in as b@y.io → codex/home renewed (codex-auth)\n"))
      << in.out;
  const std::string log = test::read_file(c.log());
  EXPECT_NE(log.find(R"({"codex-auth": ["import", ")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(/auth.json", "--alias", "home"]})"), std::string::npos) << log;
  // The stored copy is found by its key, named in URL-safe base64.
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", c.home.home().string()}});
  EXPECT_EQ(codex_signin_label(env, "codex/home"), "b@y.io");

  struct Case {
    std::string args, auth_scenario;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"logout codex/slot2", "{}", 1,
       "codex/slot2: s@y.io names more than one account of codex-auth's — `codex-auth remove` "
       "chooses\n"},
      {"logout codex/home", R"({"keep":true})", 1, "codex/home: the account stays: \n"},
      {"logout codex/home", "{}", 0, "signed out: codex/home (b@y.io, codex-auth)\n"},
      {"logout codex/home", "{}", 1, "codex/home: zendro's store has no such profile\n"},
  };
  for (const Case& k : cases) {
    test::write_file(c.auth_scenario(), k.auth_scenario);
    auto got = c.run(k.args);
    EXPECT_EQ(got.status, k.status) << k.args;
    EXPECT_EQ(got.out, k.out) << k.args;
  }
}

std::string responses_text(std::string_view text) {
  return fmt::format(
      "event: response.output_text.delta\ndata: "
      "{{\"type\":\"response.output_text.delta\",\"delta\":\"{}\"}}\n\n"
      "event: response.completed\ndata: "
      "{{\"type\":\"response.completed\",\"response\":{{\"status\":\"completed\",\"usage\":"
      "{{\"input_tokens\":3,\"output_tokens\":2}}}}}}\n\n",
      text);
}

// A JWT the way the stand-in makes them (the signature is never checked).
std::string jwt(std::string_view payload) {
  return "eyJhbGciOiJub25lIn0." + base64url_nopad(payload) + ".c2ln";
}

TEST(CodexTurn, AProfileAccountSpeaksWithItsTokenAndRenewsIt) {
  Codex c;
  ASSERT_EQ(c.run("login codex/work", R"({"email":"a@x.io","access":"first"})").status, 0);
  const fs::path auth = c.root() / "profiles" / "1" / "auth.json";
  const std::string first =
      parse_codex_tokens(test::read_file(auth)).value_or(core::OAuthCredential{}).access;
  ASSERT_FALSE(first.empty());

  test::ScriptedHttpServer model;
  test::ScriptedHttpServer tokens;
  model.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(responses_text("from profile one"));
  });
  const std::string renewed_access = jwt(R"({"exp":4102444800})");
  tokens.set_handler([&](const test::ReceivedRequest&) {
    return test::http_answer(
        200, fmt::format(R"({{"access_token":"{}","refresh_token":"rt-2"}})", renewed_access),
        {{"content-type", "application/json"}});
  });
  const std::string turn = "--provider codex/work --model gpt-5.5 --no-session --url '" +
                           model.url("/backend-api/codex/responses") + "' -p hi";
  auto r = c.run(turn);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("from profile one"), std::string::npos) << r.out;
  ASSERT_EQ(model.requests().size(), 1u);
  EXPECT_EQ(model.requests()[0].header("authorization"), "Bearer " + first);
  EXPECT_TRUE(tokens.requests().empty());

  // An expired token is renewed at OPENAI_OAUTH_HOST and written back in the file's order.
  test::write_file(auth, fmt::format(R"({{"OPENAI_API_KEY":null,"tokens":{{"id_token":"i",)"
                                     R"("access_token":"{}","refresh_token":"rt-1",)"
                                     R"("account_id":"acct-1"}},"kept":true}})",
                                     jwt(R"({"exp":1000})")));
  const std::string host = "OPENAI_OAUTH_HOST='" + tokens.url("") + "' ";
  auto renewed = c.run(turn, R"({})", host);
  ASSERT_EQ(renewed.status, 0) << renewed.out;
  ASSERT_EQ(tokens.requests().size(), 1u);
  EXPECT_NE(tokens.requests()[0].body.find(R"("refresh_token":"rt-1")"), std::string::npos)
      << tokens.requests()[0].body;
  ASSERT_EQ(model.requests().size(), 2u);
  EXPECT_EQ(model.requests()[1].header("authorization"), "Bearer " + renewed_access);
  EXPECT_EQ(jq(auth, "keys_unsorted"),
            "[\"OPENAI_API_KEY\",\"tokens\",\"kept\",\"last_refresh\"]\n");
  EXPECT_EQ(jq(auth, ".tokens | [.id_token,.refresh_token,.account_id]"),
            "[\"i\",\"rt-2\",\"acct-1\"]\n");
  EXPECT_EQ(mode_of(auth), 0600u);

  // A profile that cannot be written: the notice, and the turn goes on with the new token.
  test::write_file(auth,
                   fmt::format(R"({{"tokens":{{"access_token":"{}","refresh_token":"rt-1"}}}})",
                               jwt(R"({"exp":1000})")));
  const std::string before = test::read_file(auth);
  auto unwritable = c.run(turn, R"({})", "trap '' XFSZ; ulimit -f 0; " + host);
  ASSERT_EQ(unwritable.status, 0) << unwritable.out;
  EXPECT_EQ(tokens.requests().size(), 2u);
  EXPECT_NE(unwritable.out.find(fmt::format(
                "codex/work: the renewed sign-in was not written into {} (", auth.string())),
            std::string::npos)
      << unwritable.out;
  EXPECT_NE(unwritable.out.find(") — Codex CLI will ask you to sign in again\n"),
            std::string::npos);
  EXPECT_NE(unwritable.out.find("from profile one"), std::string::npos);
  EXPECT_EQ(test::read_file(auth), before);
  EXPECT_EQ(model.requests().size(), 3u);
}

// The session on a Codex profile follows the window set for Codex in the profile's
// config.toml: a new value reaches the status line, an edit of the same size too, and removing
// the file brings back the catalogue's window.
TEST(CodexConfigWatch, TheStatusLineFollowsTheProfilesConfigToml) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TmuxOptions options;
  options.model_args = "--provider codex/work --model gpt-5.5";
  options.config_files = {
      {"models.toml", "[\"codex/work\"]\nmodels = [\"gpt-5.5\"]\nwindows = [128000]\n"}};
  // Signed in before the session starts, as the person would have done.
  test::TempDir scenario;
  test::write_file(scenario.path() / "scenario.json", R"({"email":"a@x.io"})");
  options.prelude = "VEXMOOR_CODEX=" +
                    test::shell_quoted(std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-codex") +
                    " FAKE_CODEX_SCENARIO=" +
                    test::shell_quoted((scenario.path() / "scenario.json").string()) + " " +
                    test::shell_quoted(test::program_path()) +
                    " login codex/work </dev/null >/dev/null 2>&1";
  test::TmuxRun t("", "", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("context –/128k", std::chrono::seconds(30))) << t.screen();
  const fs::path config = t.home().home() / ".subs" / "codex" / "profiles" / "1" / "config.toml";
  ASSERT_TRUE(fs::is_directory(config.parent_path())) << t.screen();
  test::write_file(config, "# for Codex\nmodel_context_window = 200_000\n[profiles.x]\n");
  EXPECT_TRUE(t.wait_for_text("context –/200k", std::chrono::seconds(30))) << t.screen();
  test::write_file(config, "# for Codex\nmodel_context_window = 300_000\n[profiles.x]\n");
  EXPECT_TRUE(t.wait_for_text("context –/300k", std::chrono::seconds(30))) << t.screen();
  fs::remove(config);
  EXPECT_TRUE(t.wait_for_text("context –/128k", std::chrono::seconds(30))) << t.screen();
  test::quit(t);
}

// A profile whose sign-in is gone is signed in from the accounts window: Ctrl+L hands the
// terminal to `codex login`, whose question is answered there, and the window shows the
// account signed in again.
TEST(CodexLogin, TheAccountsWindowSignsAProfileInThroughTheTerminal) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir scenario;
  test::write_file(scenario.path() / "scenario.json", R"({"email":"a@x.io"})");
  const std::string codex =
      "VEXMOOR_CODEX=" + test::shell_quoted(std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-codex") +
      " FAKE_CODEX_SCENARIO=" + test::shell_quoted((scenario.path() / "scenario.json").string()) +
      " FAKE_CODEX_LOG=" + test::shell_quoted((scenario.path() / "codex.log").string());
  test::TmuxOptions options;
  // Signed in once, then its sign-in removed: the profile stays, signed out.
  options.prelude = codex + " " + test::shell_quoted(test::program_path()) +
                    " login codex/work </dev/null >/dev/null 2>&1; rm -f "
                    "\"$HOME/.subs/codex/profiles/1/auth.json\"";
  test::TmuxRun t("", "", codex, options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "/accounts");
  ASSERT_TRUE(t.wait_for_text("× needs sign-in · Enter signs in")) << t.screen();
  t.send_keys("-l codex");
  ASSERT_TRUE(t.wait_for_text("┬ codex/work ─")) << t.screen();
  fs::remove(scenario.path() / "codex.log");
  t.send_keys("C-l");
  ASSERT_TRUE(t.wait_for_text("How to sign in to codex?")) << t.screen();
  t.send_keys("2 Enter");
  ASSERT_TRUE(t.wait_for_text("signed in as a@x.io → codex/work renewed")) << t.screen();
  EXPECT_TRUE(test::gone(t, "needs sign-in")) << t.screen();
  EXPECT_EQ(t.screen().find("needs the terminal"), std::string::npos) << t.screen();
  EXPECT_NE(test::read_file(scenario.path() / "codex.log").find(R"("argv": ["login", "--device-auth"])"),
            std::string::npos);
  test::press_escape(t);
  test::quit(t);
}

TEST(CodexStores, MalformedFilesReadAsEmptyAndChangeNothing) {
  struct Case {
    std::string profiles;  // profiles.json, or empty for none
    std::string registry;  // registry.json, or empty for none
    std::string found;     // "N:alias:held" of each profile, then "|" and each registry name
  };
  const std::vector<Case> cases = {
      {"[]", "", "|"},
      {"{}", "", "|"},
      {R"({"profiles":[]})", "", "|"},
      {R"({"profiles":{"1":{})", "", "|"},
      {R"({"profiles":{"x":{},"-1":{},"03":{"alias":"Up"},"+4":{"alias":"a/b"},"10":1,)"
       R"("2":{"alias":"two","disabled":"true"},"7":{"disabled":true}}})",
       "", "2:two:0 3::0 4::0 7::1 10::0|"},
      {"", R"({"accounts":{}})", "|"},
      {"", R"({"accounts":[{"account_key":"k1"},)", "|"},
      {R"({"profiles":{"4":{"alias":"p"}}})",
       R"({"active_account_key":"k3","accounts":[{"alias":"a"},{"account_key":"k2","alias":"slot2"},)"
       R"({"account_key":"k3","alias":"p"},{"account_key":"k4","alias":"4"},)"
       R"({"account_key":"k5","alias":"Bad"},{"account_key":"k6","alias":"six","email":"s@x.io"}]})",
       "4:p:0|codex/slot2 codex/slot3* codex/slot4 codex/slot5 codex/six"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.string()}});
    const fs::path profiles = home / ".subs" / "codex" / "profiles.json";
    const fs::path registry = home / ".codex" / "accounts" / "registry.json";
    if (!c.profiles.empty()) test::write_file(profiles, c.profiles);
    if (!c.registry.empty()) test::write_file(registry, c.registry);
    std::string found;
    for (const CodexProfile& p : read_codex_profiles(env))
      found += fmt::format("{}{}:{}:{}", found.empty() ? "" : " ", p.number, p.alias.value_or(""),
                           p.disabled ? 1 : 0);
    found += "|";
    bool first = true;
    for (const CodexAuthAccount& a : read_codex_auth_registry(env)) {
      found += (first ? "" : " ") + registry_account_name(a) + (a.active ? "*" : "");
      first = false;
    }
    EXPECT_EQ(found, c.found) << c.profiles << " / " << c.registry;
    // A change refuses a list it cannot read and leaves the file as it was.
    if (!c.profiles.empty() && c.found.starts_with("|")) {
      EXPECT_EQ(remove_codex_profile(env, 1), "profiles.json is unreadable") << c.profiles;
      EXPECT_EQ(test::read_file(profiles), c.profiles);
    }
    if (!c.registry.empty()) {
      EXPECT_EQ(test::read_file(registry), c.registry);
    }
  }
}

TEST(CodexStores, ALockLeftLongAgoIsTakenOverAndAProfileRemoved) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.string()}});
  const fs::path root = home / ".subs" / "codex";
  test::write_file(root / "profiles.json",
                   R"({"version":2, "profiles":{"1":{"alias":"a","awaiting_login":true,)"
                   R"("updated_at":1},"2":{"alias":"b"}}, "tail":[1]})");
  fs::create_directories(root / ".store.lock.d");
  const timespec old[2] = {{::time(nullptr) - 31, 0}, {::time(nullptr) - 31, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / ".store.lock.d").c_str(), old, 0), 0);
  // Marking profile 1 signed in moves it last, without the waiting mark; other members and
  // their order stay.
  EXPECT_EQ(finish_profile_sign_in(env, 1), std::nullopt);
  EXPECT_EQ(jq(root / "profiles.json",
               "[keys_unsorted, (.profiles | keys_unsorted), "
               "(.profiles[\"1\"] | keys_unsorted)]"),
            R"([["version","profiles","tail"],["2","1"],["alias","updated_at"]])"
            "\n");
  EXPECT_FALSE(fs::exists(root / ".store.lock.d"));
  // A home that was never made: the entry goes all the same, and the error is said.
  EXPECT_EQ(remove_codex_profile(env, 2), std::string(std::strerror(ENOENT)));
  EXPECT_EQ(jq(root / "profiles.json", ".profiles | keys_unsorted"), "[\"1\"]\n");
}

TEST(CodexStores, PrivateWritesOfManyThreadsNeverShareATemporaryFile) {
  test::TempDir dir;
  const fs::path target = dir.path() / "auth.json";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        if (write_private_file(target, fmt::format("{{\"t\":{}}}", t))) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mode_of(target), 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
  // A write that cannot land names the reason and leaves nothing.
  EXPECT_TRUE(write_private_file(dir.path() / "missing" / "auth.json", "{}").has_value());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(CodexConfig, TheModelCacheKeepsNamedModelsInOrder) {
  test::TempDir home;
  const fs::path file = home.path() / "models_cache.json";
  test::write_file(
      file, R"({"client_version":"0.159.0","models":[{"slug":"gpt-5.5",)"
            R"("context_window":272000},{"slug":"gpt-x@codex/work"},7,{"slug":""},)"
            R"({"slug":"gpt-mini","context_window":-5},{"slug":"gpt-b","context_window":1.5}]})");
  auto models = read_codex_models_cache(home.path());
  ASSERT_TRUE(models.has_value());
  std::string seen;
  for (const CodexModelEntry& m : *models) seen += fmt::format("{}={} ", m.slug, m.context_window);
  EXPECT_EQ(seen, "gpt-5.5=272000 gpt-mini=0 gpt-b=0 ");
  for (std::string_view text : {R"({"models":[]})", R"({"models":{}})", "[]", ""}) {
    test::write_file(file, text);
    EXPECT_FALSE(read_codex_models_cache(home.path()).has_value()) << text;
  }
}

// Each text's values by our walker, held against Python's tomllib where it can read the text:
// a whole number above 0 at the top level is the value, anything else none.
TEST(CodexConfig, TopLevelWindowAndLimitAgreeWithTomllib) {
  struct Case {
    std::string text;
    std::optional<uint64_t> window, limit;
  };
  const std::optional<uint64_t> none;
  const std::vector<Case> cases = {
      {"model_context_window = 200_000\n", 200000, none},
      {"model_context_window = +5\nmodel_auto_compact_token_limit = 1000 # folds early\n", 5, 1000},
      {"model_context_window = 0\n", none, none},
      {"model_context_window = -1\n", none, none},
      {"model_context_window = 012\n", none, none},
      {"model_context_window = 1__0\n", none, none},
      {"model_context_window = 3.5\n", none, none},
      {"model_context_window = \"4000\"\n", none, none},
      {"model_context_window = 99999999999999999999\n", none, none},
      {"model_context_window = 1\nmodel_context_window = 2\nmodel_auto_compact_token_limit = 3\n",
       none, none},
      {"model = \"x\"\n[profiles.a]\nmodel_context_window = 7\n", none, none},
      {"names = [\n  \"a\",\n  \"b\",\n]\nmodel_context_window = 8\n", 8, none},
      {"\"model_context_window\" = 9\n'model_auto_compact_token_limit' = 10\n", 9, 10},
      {"note = \"\"\"two\nlines = 1\n\"\"\"\nmodel_context_window = 11\n", 11, none},
      {"note = \"open\nmodel_context_window = 12\n", none, none},
      {"model_context_window = 13\nnote = [1, 2\n", none, none},
      {"model_context_window = 14\n]\n", none, none},
      {"# model_context_window = 15\nmodel_auto_compact_token_limit = 16\n", none, 16},
  };
  test::TempDir dir;
  std::string script =
      "import json, sys, tomllib\nfor path in sys.argv[1:]:\n"
      "    try:\n        d = tomllib.load(open(path, 'rb'))\n"
      "    except Exception:\n        print('unread'); continue\n"
      "    v = [d.get(k) for k in ('model_context_window', 'model_auto_compact_token_limit')]\n"
      "    print(json.dumps([x if type(x) is int and 0 < x < 2**64 else None for x in v]))\n";
  test::write_file(dir.path() / "read.py", script);
  std::string args;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path file = dir.path() / fmt::format("{}.toml", i);
    test::write_file(file, cases[i].text);
    args += " '" + file.string() + "'";
  }
  const auto python =
      test::run_command("python3 '" + (dir.path() / "read.py").string() + "'" + args);
  ASSERT_EQ(python.status, 0);
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = python.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(python.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), cases.size()) << python.out;
  auto json_of = [](std::optional<uint64_t> v) { return v ? std::to_string(*v) : "null"; };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const CodexContextSettings got = parse_codex_config(c.text);
    EXPECT_EQ(got.model_context_window, c.window) << c.text;
    EXPECT_EQ(got.model_auto_compact_token_limit, c.limit) << c.text;
    if (lines[i] != "unread") {
      EXPECT_EQ(lines[i], "[" + json_of(c.window) + ", " + json_of(c.limit) + "]") << c.text;
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
