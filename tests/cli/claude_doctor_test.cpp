// `vexmoor doctor claude-code` through the real program, with a stand-in `claude` found on
// PATH (tests/stubs/fake-claude behind a version-named install) and a signed-in slot.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Doctor {
  test::TempHome home;
  fs::path bin = home.root() / "bin";
  fs::path versions = home.root() / "versions";

  Doctor() {
    // An install kept beside the one in use, and a name that is no version.
    const fs::path current = versions / "2.1.283";
    test::write_file(current, "#!/bin/sh\nexec '" + std::string(VX_SOURCE_DIR) +
                                  "/tests/stubs/fake-claude' \"$@\"\n");
    ::chmod(current.c_str(), 0755);
    test::write_file(versions / "2.1.277", "");
    test::write_file(versions / "notes", "");
    fs::create_directories(bin);
    fs::create_symlink(current, bin / "claude");
    // The slot work, signed in as a@x.io.
    const fs::path store = home.data_dir() / "claude-slots";
    test::write_file(store / "work" / ".claude.json",
                     R"({"oauthAccount":{"emailAddress":"a@x.io"}})");
    test::write_file(
        store / "accounts.json",
        R"({"version":1,"accounts":{"work":{"email":"a@x.io","profile":"work","number":0,"source":null}},"tombstones":[]})");
  }
  test::CommandResult run(const std::string& args, std::string_view scenario,
                          const std::string& env = "") const {
    const fs::path file = home.root() / "scenario.json";
    test::write_file(file, scenario);
    auto r = test::run_command(env + " PATH='" + bin.string() +
                               ":/usr/bin:/bin' FAKE_CLAUDE_SCENARIO='" + file.string() +
                               "' ANTHROPIC_API_KEY=sk-a '" + test::program_path() + "' doctor " +
                               args + " </dev/null 2>&1");
    // A kernel without Landlock adds a line of its own first.
    if (r.out.starts_with("  kernel ")) r.out.erase(0, r.out.find('\n') + 1);
    return r;
  }
};

constexpr std::string_view kSignedIn =
    R"({"init":{"account":{"email":"a@x.io","subscriptionType":"max","tokenSource":"claude.ai"},"models":[{"value":"m1"}]}})";

TEST(ClaudeDoctor, ReportsProgramVersionRollbackHandshakeAndKeys) {
  Doctor d;
  auto out = d.run("claude-code work", kSignedIn);
  const fs::path real = fs::canonical(d.versions);
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out,
            fmt::format("claude-code/work\n"
                        "  program    claude → {0}/claude → {1}/2.1.283\n"
                        "  version    2.1.283 — the one checked (floor 2.1.277)\n"
                        "  rollback   2.1.277 · for vexmoor alone: claude_code_program = "
                        "\"{1}/2.1.277\"\n"
                        "  handshake  signed in as a@x.io · max · 1 models\n"
                        "  keys       ANTHROPIC_API_KEY is set aside: claude-code pays by the "
                        "subscription\n"
                        "verdict: ok\n",
                        d.bin.string(), real.string()));
}

TEST(ClaudeDoctor, VerdictsAndExitStatuses) {
  Doctor d;
  struct Case {
    std::string scenario;
    int status;
    std::string_view expect;
  };
  const Case cases[] = {
      {R"x({"version_text":"2.1.276 (Claude Code)",)x" + std::string(kSignedIn.substr(1)), 1,
       "2.1.276 — older than vexmoor needs (2.1.277): `claude update`"},
      {R"({"init":{"account":{"tokenSource":"none"}}})", 4, "verdict: a sign-in is needed\n"},
      {R"({"version_text":"","init":{"account":{"tokenSource":"none"}}})", 4,
       "verdict: something is to be done\n"},
      {R"({"init":{"account":{"email":"b@x.io","tokenSource":"claude.ai"}}})", 1,
       "· sign in: vexmoor login claude-code/work\n"},
      {R"({"init_error":"boom"})", 1, "verdict: something is to be done\n"},
  };
  for (const Case& c : cases) {
    auto out = d.run("claude-code/work", c.scenario);
    EXPECT_EQ(out.status, c.status) << c.scenario << "\n" << out.out;
    EXPECT_NE(out.out.find(c.expect), std::string::npos) << c.scenario << "\n" << out.out;
  }
  auto unknown = d.run("claude-code nobody", kSignedIn);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out,
            "there is no slot claude-code/nobody: `vexmoor login claude-code/nobody`, or «+ add "
            "an account» in /model\n");
}

// A claude that never answers `initialize` is ended by the watchdog; the report names the
// nominal 20 s (the test build divides the wait) and asks for something to be done.
TEST(ClaudeDoctor, MuteAtInitialize) {
  Doctor d;
  auto out = d.run("claude-code work", R"({"init_mute":true})", "VEXMOOR_TEST_SILENCE_DIVISOR=10");
  EXPECT_EQ(out.status, 1) << out.out;
  EXPECT_NE(out.out.find("  handshake  claude said nothing to `initialize` for 20 s\n"),
            std::string::npos)
      << out.out;
  EXPECT_TRUE(out.out.ends_with("verdict: something is to be done\n")) << out.out;
}

// In a Russian interface every line of the report speaks Russian.
TEST(ClaudeDoctor, ReportInRussian) {
  Doctor d;
  auto out = d.run("claude-code work", kSignedIn, "VEXMOOR_LANG=ru");
  EXPECT_EQ(out.status, 0) << out.out;
  for (std::string_view line :
       {"  программа  claude → ", "  версия     2.1.283 — проверенная (нижняя граница 2.1.277)\n",
        "  откат      2.1.277 · только для vexmoor: claude_code_program = ",
        "  связь      вход выполнен как a@x.io · max · моделей: 1\n",
        "  ключи      ANTHROPIC_API_KEY отложен: claude-code платит подпиской\n",
        "вывод: в порядке\n"})
    EXPECT_NE(out.out.find(line), std::string::npos) << line << "\n" << out.out;
}

TEST(ClaudeDoctor, MissingProgram) {
  Doctor d;
  fs::remove(d.bin / "claude");
  auto out = d.run("claude-code", kSignedIn);
  EXPECT_EQ(out.status, 1) << out.out;
  EXPECT_NE(out.out.find("  program    claude — not found: Claude Code is to be installed\n"),
            std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("  version    `claude --version` did not start: "), std::string::npos);
  EXPECT_TRUE(out.out.ends_with("verdict: something is to be done\n"));
}

// --latest asks the release site for its two channels; a program pinned in settings.toml
// and more than 20 patch releases behind the latest is warned of.
TEST(ClaudeDoctor, LatestAsksTheReleaseSite) {
  Doctor d;
  test::write_file(d.home.config_dir() / "settings.toml",
                   "claude_code_program = \"" + (d.versions / "2.1.283").string() + "\"\n");
  struct Case {
    std::vector<test::ScriptedAnswer> answers;
    std::string line;
  };
  test::ScriptedHttpServer site;
  const std::string behind =
      " — the pinned one is 21 releases behind: the server may refuse it "
      "(claude_code_version_too_old)";
  const Case cases[] = {
      {{test::http_answer(200, "2.1.304\n"), test::http_answer(200, "2.1.290")},
       "2.1.304 (stable 2.1.290)" + behind},
      {{test::http_answer(200, "2.1.303"), test::http_answer(200, "2.1.290")},
       "2.1.303 (stable 2.1.290)"},
      {{test::http_answer(200, "2.1.304"), test::http_answer(404, "no \"such\"\n")},
       site.url("/stable") + ": 404 \"no \\\"such\\\"\""},
      // A web server's page: only its first 256 bytes are shown.
      {{test::http_answer(404, "no\n" + std::string(1000, 'x'))},
       site.url("/latest") + ": 404 \"no\\n" + std::string(253, 'x') + "\""},
  };
  for (const Case& c : cases) {
    for (const auto& a : c.answers) site.push(a);
    auto out = d.run("claude-code work --latest", kSignedIn,
                     "VEXMOOR_CLAUDE_RELEASES='" + site.url("") + "'");
    EXPECT_NE(out.out.find("(claude_code_program: pinned for vexmoor)"), std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find("\n  latest     " + c.line + "\nverdict: ok\n"), std::string::npos)
        << out.out;
  }
  EXPECT_EQ(site.requests().size(), 7u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
