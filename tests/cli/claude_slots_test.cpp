// Claude Code slots through the real program: `login claude-code/...` runs a stand-in
// `claude` (tests/stubs/fake-claude) for `auth login` and the probe, `logout` drops the slot,
// and a turn on a slot account runs in the slot's own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "cli/claude_home/registry.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// Signs in as the address the stub's `auth login` wrote, and the probe confirms it.
constexpr std::string_view kSignIn =
    R"({"auth_email":"a@x.io","init_from_home":true,"usage":{"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":0.25}}}})";

struct Slots {
  test::TempHome home;
  test::TempDir project;
  fs::path store() const { return home.data_dir() / "claude-slots"; }
  fs::path registry() const { return store() / "accounts.json"; }
  fs::path scenario() const { return home.root() / "scenario.json"; }
  fs::path log() const { return home.root() / "claude.log"; }
  std::string env() const {
    return "VEXMOOR_CLAUDE='" + std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-claude' " +
           "FAKE_CLAUDE_SCENARIO='" + scenario().string() + "' FAKE_CLAUDE_LOG='" + log().string() +
           "' ANTHROPIC_API_KEY=sk-a CLAUDE_CODE_OAUTH_TOKEN=tok ";
  }
  std::string vexmoor(const std::string& args) const {
    return env() + "'" + test::program_path() + "' " + args + " </dev/null 2>&1";
  }
  test::CommandResult run(const std::string& args, std::string_view scenario_json = kSignIn) const {
    test::write_file(scenario(), scenario_json);
    return test::run_command("cd '" + project.path().string() + "' && " + vexmoor(args));
  }
  std::vector<fs::path> profiles() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store() / ".profiles", ec)) out.push_back(e.path());
    return out;
  }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(ClaudeSlots, SignInRunsOnTheSlotAndSignOutDropsIt) {
  Slots s;
  auto in = s.run("login claude-code/work");
  ASSERT_EQ(in.status, 0) << in.out;
  EXPECT_NE(in.out.find("Claude Code: `claude auth login --claudeai`\n"), std::string::npos);
  // The balance follows the address.
  EXPECT_NE(in.out.find("signed in: claude-code/work → a@x.io · "), std::string::npos) << in.out;
  const std::string written = test::read_file(s.registry());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      written, m,
      std::regex(
          R"re(\{"version":1,"accounts":\{"work":\{"email":"a@x\.io","profile":"(\.profiles/\d+-\d+-0)","number":0,"source":null\}\},"tombstones":\[\]\})re")))
      << written;
  const fs::path profile = s.store() / m[1].str();
  EXPECT_EQ(mode_of(s.registry()), 0600u);
  EXPECT_EQ(mode_of(s.store()), 0700u);
  EXPECT_EQ(mode_of(profile), 0700u);
  // `auth login` ran in the staged directory, without the shell's key or token.
  const std::string log = test::read_file(s.log());
  EXPECT_NE(log.find(R"("argv": ["auth", "login", "--claudeai"])"), std::string::npos) << log;
  EXPECT_NE(log.find("\"CLAUDE_CONFIG_DIR\": \"" + profile.string() + "\""), std::string::npos);
  EXPECT_EQ(log.find("sk-a"), std::string::npos);
  EXPECT_EQ(log.find("\"tok\""), std::string::npos);

  // A turn on the slot runs `claude` in the slot's directory, without a token variable.
  fs::remove(s.log());
  auto turn = s.run("--provider claude-code/work --model m1 -p hi",
                    R"({"init_from_home":true,"turns":[[{"text":"from the slot"}]]})");
  ASSERT_EQ(turn.status, 0) << turn.out;
  EXPECT_NE(turn.out.find("from the slot"), std::string::npos);
  const std::string turn_log = test::read_file(s.log());
  EXPECT_NE(turn_log.find("\"CLAUDE_CONFIG_DIR\": \"" + profile.string() + "\""),
            std::string::npos);
  EXPECT_EQ(turn_log.find("CLAUDE_CODE_OAUTH_TOKEN"), std::string::npos);

  // Known signed out, the balance says so as the turn does: with this program's sign-in,
  // not the outside program's own command.
  for (const std::string args :
       {"auth balance claude-code/work", "--provider claude-code/work --model m1 -p hi"}) {
    auto out =
        test::run_command("cd '" + s.project.path().string() +
                          "' && VEXMOOR_CLAUDE_SIGNED_OUT=claude-code/work " + s.vexmoor(args));
    EXPECT_NE(out.out.find(
                  "claude: Not logged in \u00b7 sign in again: `vexmoor login claude-code/work`"),
              std::string::npos)
        << args << "\n"
        << out.out;
    EXPECT_EQ(out.out.find("/login"), std::string::npos) << args << "\n" << out.out;
  }

  auto out = s.run("logout claude-code/work");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "signed out: claude-code/work (a@x.io)\n");
  EXPECT_EQ(test::read_file(s.registry()),
            R"({"version":1,"accounts":{},"tombstones":["own:work"]})");
  EXPECT_FALSE(fs::exists(profile)) << "the signed-out slot's sign-in stays on disk";

  auto refused = s.run("--provider claude-code/work --model m1 -p hi");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("there is no slot claude-code/work: `vexmoor login claude-code/work`"),
            std::string::npos)
      << refused.out;
  auto again = s.run("logout claude-code/work");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "no such Claude Code slot\n");
}

TEST(ClaudeSlots, BatchListAndRefreshOfTheSameAccount) {
  Slots s;
  constexpr std::string_view kTwo =
      R"({"auth_emails":["a@x.io","b@y.io","a@x.io"],"init_from_home":true,"usage":{"rate_limits_available":true,"rate_limits":{"seven_day":{"utilization":0.5}}}})";
  auto batch = s.run("login 'claude-code/work, home'", kTwo);
  ASSERT_EQ(batch.status, 0) << batch.out;
  const size_t first = batch.out.find("[1/2] work\n");
  const size_t second = batch.out.find("[2/2] home\n");
  ASSERT_NE(first, std::string::npos) << batch.out;
  ASSERT_NE(second, std::string::npos) << batch.out;
  EXPECT_LT(first, second);
  EXPECT_NE(batch.out.find("signed in: claude-code/home → b@y.io"), std::string::npos);
  EXPECT_TRUE(batch.out.ends_with("2 of 2 signed in\n")) << batch.out;
  EXPECT_EQ(s.profiles().size(), 2u);

  // A sign-in without a name for an account a slot holds refreshes that slot; its old
  // directory (and refresh token) goes.
  test::write_file(s.scenario().string() + ".n", "2");
  auto refresh = s.run("login claude-code/+", kTwo);
  ASSERT_EQ(refresh.status, 0) << refresh.out;
  EXPECT_NE(refresh.out.find("signed in: claude-code/work → a@x.io"), std::string::npos)
      << refresh.out;
  EXPECT_EQ(s.profiles().size(), 2u);

  auto list = s.run("login claude-code/?");
  ASSERT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "claude-code/home  b@y.io  signed in\n"
            "claude-code/work  a@x.io  signed in\n"
            "2 slots, 0 signed out\n");
}

TEST(ClaudeSlots, FailedSignInKeepsNothing) {
  Slots s;
  auto out = s.run("login claude-code/work", R"({"auth_exit":1})");
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.out.find("Claude authentication failed (exit status: 1)\n"), std::string::npos)
      << out.out;
  EXPECT_FALSE(fs::exists(s.registry()));
  EXPECT_TRUE(s.profiles().empty());

  // Signed in as another address than the probe reports.
  auto other = s.run(
      "login claude-code/work",
      R"({"auth_email":"a@x.io","init":{"account":{"email":"b@x.io","tokenSource":"claude.ai"}}})");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(
      other.out.find("the staged Claude probe did not confirm the signed-in email; retry login"),
      std::string::npos)
      << other.out;
  EXPECT_FALSE(fs::exists(s.registry()));
  EXPECT_TRUE(s.profiles().empty());
}

TEST(ClaudeSlots, ConcurrentChangesAreNotOverwritten) {
  Slots s;
  ASSERT_EQ(s.run("login claude-code/work").status, 0);
  // Another process signs work out while work is being signed in again.
  const fs::path go = s.home.root() / "go";
  test::write_file(s.scenario(), std::string(kSignIn.substr(0, kSignIn.size() - 1)) +
                                     R"(,"auth_wait":")" + go.string() + "\"}");
  fs::remove(s.log());
  auto raced = test::run_command(
      "cd '" + s.project.path().string() + "' && { " + s.vexmoor("login claude-code/work") +
      " > '" + (s.home.root() / "first").string() + "' & } && until grep -q '\"auth\"' '" +
      s.log().string() + "' 2>/dev/null; do sleep 0.05; done && " +
      s.vexmoor("logout claude-code/work") + "; touch '" + go.string() + "'; wait");
  ASSERT_EQ(raced.status, 0) << raced.out;
  EXPECT_NE(test::read_file(s.home.root() / "first")
                .find("claude-code/work: binding changed during login; retry"),
            std::string::npos)
      << test::read_file(s.home.root() / "first");
  EXPECT_EQ(test::read_file(s.registry()),
            R"({"version":1,"accounts":{},"tombstones":["own:work"]})");
  EXPECT_TRUE(s.profiles().empty());

  // A writer finds the lock held past its wait.
  fs::create_directories(s.store());
  auto busy = test::run_command(
      "cd '" + s.store().string() +
      "' && { flock accounts.lock sh -c 'touch held; until [ -e "
      "done ]; do sleep 0.05; done' & } && until [ -e held ]; do sleep 0.05; done && " +
      s.vexmoor("login 'claude-code/<'") + "; touch done; wait");
  EXPECT_NE(busy.out.find("Claude registry is busy; retry"), std::string::npos) << busy.out;
}

TEST(ClaudeSlots, ImportOfTheLegacyLayoutIsStable) {
  Slots s;
  test::write_file(
      s.home.home() / ".claude-swap-backup" / "sequence.json",
      R"({"accounts":{"1":{"email":"a@x.io","alias":"work"},"+2":{"email":"b@x.io"}},"other":true})");
  auto first = s.run("login 'claude-code/<'");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out, "2 imported metadata slots; `login claude-code/!` signs them in\n");
  const std::string file = test::read_file(s.registry());
  auto second = s.run("login 'claude-code/<'");
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(test::read_file(s.registry()), file);
  auto list = s.run("login 'claude-code/?'");
  EXPECT_EQ(list.out,
            "claude-code/2  b@x.io  signed out  (imported metadata; login required)\n"
            "claude-code/work  a@x.io  signed out  (imported metadata; login required)\n"
            "2 slots, 2 signed out\n");
  // The legacy number names its slot; a turn on a slot never signed in here is refused.
  auto turn = s.run("--provider claude-code/1 --model m1 -p hi");
  EXPECT_NE(turn.out.find("claude-code/1: this migrated account needs fresh login"),
            std::string::npos)
      << turn.out;
}

TEST(ClaudeSlots, RefusedRegistriesChangeNothing) {
  const std::string_view cases[] = {
      R"({"version":2,"accounts":{},"tombstones":[]})",
      R"({"version":"1","accounts":{},"tombstones":[]})",
      R"({"version":1,"accounts":{}})",
      R"({"version":1,"accounts":{},"tombstones":[],"x":null})",
      R"({"version":1,"version":1,"accounts":{},"tombstones":[]})",
      R"({"version":1,"accounts":{"w":{"email":"a@x.io","profile":null,"number":-1,"source":null}},"tombstones":[]})",
      R"({"version":1,"accounts":{"w":{"email":"a@x.io","profile":null,"number":01,"source":null}},"tombstones":[]})",
      R"({"version":1,"accounts":{"w":{"email":"a@x.io","profile":null,"number":4294967296,"source":null}},"tombstones":[]})",
      R"({"version":1,"accounts":{"w":{"email":"a@x.io","profile":null,"number":0,"source":null,"x":null}},"tombstones":[]})",
      R"({"version":1,"accounts":{"w":{"email":"a x@x.io","profile":null,"number":0,"source":null}},"tombstones":[]})",
      R"({"version":1,"accounts":{"W":{"email":"a@x.io","profile":null,"number":0,"source":null}},"tombstones":[]})",
      R"({"version":1,"accounts":{"w":{"email":"a@x.io","profile":"../x","number":0,"source":null}},"tombstones":[]})",
      R"({"version":1,"accounts":{},"tombstones":[true]})",
      R"({"version":1,"accounts":{},"tombstones":[[[[[[[[["x"]]]]]]]]]})",
      R"({"version":1,"accounts":{},"tombstones":[]} x)",
  };
  test::TempHome home;
  platform::PairListEnv env(
      {{"HOME", home.home().string()}, {"XDG_DATA_HOME", (home.root() / "data").string()}});
  const fs::path registry = home.data_dir() / "claude-slots" / "accounts.json";
  for (std::string_view text : cases) {
    test::write_file(registry, text);
    auto read = load_slot_registry(env);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), "invalid Claude accounts registry") << text;
  }
  // Through the program: no command changes a refused file.
  Slots s;
  test::write_file(s.registry(), cases[0]);
  for (const char* args :
       {"login 'claude-code/?'", "login 'claude-code/<'", "logout claude-code/w"}) {
    auto out = s.run(args);
    EXPECT_EQ(out.status, 1) << args;
    EXPECT_EQ(out.out, "invalid Claude accounts registry\n") << args;
  }
  // A slot named where the file cannot be read is not said to be missing: the file is named.
  for (const char* args : {"auth balance claude-code/w", "-p hi --model m1@claude-code/w"}) {
    auto out = s.run(args);
    EXPECT_NE(out.status, 0) << args;
    EXPECT_EQ(out.out.find("there is no slot"), std::string::npos) << args << "\n" << out.out;
    EXPECT_NE(out.out.find(s.registry().string() + " cannot be read (invalid Claude accounts "
                                                   "registry)"),
              std::string::npos)
        << args << "\n"
        << out.out;
  }
  EXPECT_EQ(test::read_file(s.registry()), cases[0]);
}

TEST(ClaudeSlots, SymlinkedStoreIsRefused) {
  Slots s;
  test::TempDir elsewhere;
  fs::create_directories(s.home.data_dir());
  fs::create_symlink(elsewhere.path(), s.store());
  auto out = s.run("login 'claude-code/<'");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "a Claude store directory cannot be a symlink\n");
  auto list = s.run("login 'claude-code/?'");
  EXPECT_EQ(list.out, "invalid Claude accounts registry\n");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(ClaudeSlots, ArgumentsThatAreNoSlot) {
  Slots s;
  for (const char* args : {"login 'claude-code/!!'", "login 'claude-code/'",
                           "login 'claude-code/,'", "logout 'claude-code/a,b'"}) {
    auto out = s.run(args);
    EXPECT_EQ(out.status, 1) << args;
    EXPECT_EQ(out.out, "not a name for a slot\n") << args;
  }
  EXPECT_EQ(s.run("logout claude-code").out, "no such Claude Code slot\n");
  EXPECT_EQ(s.run("login 'claude-code/!'").out, "every slot is signed in\n");
  EXPECT_FALSE(fs::exists(s.log())) << "no program ran";
}

TEST(ClaudeSlotNames, DerivedAliasesAndLookup) {
  std::vector<ClaudeSlotRecord> records;
  EXPECT_EQ(derive_slot_alias(records, "Team.Lead+x@x.io"), "team-lead-x");
  EXPECT_EQ(derive_slot_alias(records, "12345@x.io"), "a-12345");
  EXPECT_EQ(derive_slot_alias(records, "@x.io"), "account");
  records.push_back({"team", "t@x.io", std::nullopt, std::nullopt, 0});
  EXPECT_EQ(derive_slot_alias(records, "team@y.io"), "team-2");
  records.push_back({"team-2", "t@y.io", std::nullopt, std::nullopt, 7});
  EXPECT_EQ(derive_slot_alias(records, "team@z.io"), "team-3");
  const std::string forty(40, 'q');
  EXPECT_EQ(derive_slot_alias(records, forty + "@x.io"), std::string(32, 'q'));
  records.push_back({std::string(32, 'q'), "q@x.io", std::nullopt, std::nullopt, 0});
  EXPECT_EQ(derive_slot_alias(records, forty + "@x.io"), std::string(30, 'q') + "-2");

  EXPECT_EQ(std::get<size_t>(lookup_slot_record(records, "+7")), 1u);
  records.push_back({"7", "s@x.io", std::nullopt, std::nullopt, 0});
  EXPECT_EQ(std::get<std::string>(lookup_slot_record(records, "7")),
            "claude-code/7: ambiguous alias or legacy number; use an unambiguous alias");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(lookup_slot_record(records, "nobody")));

  for (std::string_view good : {"a@b", "ä@x.io"}) EXPECT_TRUE(is_plain_email(good)) << good;
  for (std::string_view bad : {"a", "@b", "a@", "a@b@c", "a\u00a0b@c", "a<b@c", "a\"@c"})
    EXPECT_FALSE(is_plain_email(bad)) << bad;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
