// The Claude Code bridge in the interactive session, end to end in tmux against the stand-in
// `claude` (tests/stubs/fake-claude): turns through one child, and the note of a new
// `claude` release after a later turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

// The stand-in `claude` playing `scenario`, logging to `log` when one is named.
std::string stand_in_env(const std::filesystem::path& scenario, const std::string& log = {}) {
  std::string env = "VEXMOOR_CLAUDE=" +
                    test::shell_quoted(std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-claude") +
                    " FAKE_CLAUDE_SCENARIO=" + test::shell_quoted(scenario.string());
  if (!log.empty()) env += " FAKE_CLAUDE_LOG=" + test::shell_quoted(log);
  return env;
}

TEST(InteractiveClaude, NewReleaseIsNotedAfterALaterTurn) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir stand_in;
  const auto scenario = stand_in.path() / "scenario.json";
  test::write_file(scenario, R"({"version":"2.1.283","turns":[[{"text":")" +
                                 test::ultra_done_escaped("First answer.") + R"("}],[{"text":")" +
                                 test::ultra_done_escaped("Second answer.") + R"("}]]})");
  test::TmuxOptions options;
  options.model_args = "--provider claude-code --model m1";
  options.settings = "sidebar = \"off\"\nclaude_code_version_note = \"always\"\n";
  test::TmuxRun t("", "", stand_in_env(scenario, (stand_in.path() / "log").string()), options);
  // What the last session saw, before the first turn reads it.
  test::write_file(t.home().data_dir() / "claude-code" / "seen", "2.1.277\n");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "first question");
  ASSERT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  test::type_line(t, "second question");
  ASSERT_TRUE(t.wait_for_text("Second answer.")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("claude 2.1.283 (was 2.1.277)")) << t.screen();
  EXPECT_EQ(test::read_file(t.home().data_dir() / "claude-code" / "seen"), "2.1.283\n");
  // Both turns went to one child (the plan's usage, read at start, asks a child of its own).
  const std::string log = test::read_file(stand_in.path() / "log");
  size_t starts = 0;
  for (size_t at = log.find("\"--model\", \"m1\"]"); at != std::string::npos;
       at = log.find("\"--model\", \"m1\"]", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << log;
  test::quit(t);
}

// claude's 429 reads as what claude said while the turn waits to try again: no status
// claude never got, and not an unreachable provider.
TEST(InteractiveClaude, RateLimitIsWordedByWhatClaudeSaid) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir stand_in;
  const auto scenario = stand_in.path() / "scenario.json";
  const std::string limited =
      R"([[{"line":{"type":"result","subtype":"error_during_execution","is_error":true,)"
      R"("api_error_status":429,"result":"API Error: 429 Too many requests"}}]])";
  test::write_file(scenario, R"({"turns":)" + limited + R"(,"later_turns":)" + limited + "}");
  test::TmuxOptions options;
  options.model_args = "--provider claude-code --model m1";
  test::TmuxRun t("", "", stand_in_env(scenario), options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text(
      "the service is busy for now \u2014 claude: API Error: 429 Too many requests"))
      << t.screen();
  EXPECT_EQ(t.screen().find("answered"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("unreachable"), std::string::npos) << t.screen();
  test::press_escape(t);
  test::quit(t);
}

// A child that ended reads as it ended, as in -p, and a `claude` older than the pinned
// release is named once.
TEST(InteractiveClaude, AFailureOfTheProgramIsSaidAsItIs) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string scenario;
    std::string said;
    std::string never;
  };
  const Case cases[] = {
      {R"({"turns":[[{"exit":1}]],"stderr":["A","B"]})",
       "claude ended (exit status: 1): A \xC2\xB7 B", "unreachable"},
      {R"({"version":"2.1.276","turns":[[{"text":"Hi."}]]})",
       "claude 2.1.276 is older than vexmoor needs (2.1.277)", "`claude update` \xC2\xB7 claude"},
  };
  for (const Case& c : cases) {
    test::TempDir stand_in;
    const auto scenario = stand_in.path() / "scenario.json";
    test::write_file(scenario, c.scenario);
    test::TmuxOptions options;
    options.columns = 160;
    options.model_args = "--provider claude-code --model m1";
    options.settings = "sidebar = \"off\"\n";
    test::TmuxRun t("", "", stand_in_env(scenario), options);
    ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
    test::type_line(t, "hi");
    ASSERT_TRUE(t.wait_for_text(c.said)) << t.screen();
    const std::string screen = t.screen();
    EXPECT_EQ(screen.find(c.never), std::string::npos) << screen;
    EXPECT_EQ(screen.find(c.said), screen.rfind(c.said)) << screen;
    test::quit(t);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
