// `vexmoor login` on a real terminal (tmux): the provider chooser by name and by number, the
// hidden key prompt that echoes nothing, and Ctrl-D and Ctrl+C (SIGINT) that cancel with
// status 2 and leave the terminal's modes as they were.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

test::TmuxOptions login_terminal() {
  test::TmuxOptions options;
  options.rows = 52;  // the chooser's 42 lines, its title and the prompt
  options.model_args = "";
  return options;
}

void expect_ended(const test::TmuxRun& run, std::string_view status) {
  ASSERT_TRUE(run.wait_for([&] { return run.ended() && !run.file("stty.after").empty(); }))
      << run.screen();
  EXPECT_EQ(run.file("status"), std::string(status) + "\n") << run.screen();
  EXPECT_EQ(run.file("stty.after"), run.file("stty.before"));
}

TEST(LoginChooser, ByNameTheKeyIsTypedUnseen) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TmuxRun run("", "login --no-check", "", login_terminal());
  ASSERT_TRUE(run.wait_for_text("number (1–42) or name:")) << run.screen();
  EXPECT_NE(run.screen().find("sign in to:\n  1) "), std::string::npos) << run.screen();
  run.send_keys("deepseek Enter");
  ASSERT_TRUE(run.wait_for_text("paste the key (the input is not shown):")) << run.screen();
  run.send_keys("sk-unseen-key");
  run.send_keys("Enter");
  expect_ended(run, "0");
  EXPECT_EQ(run.log().find("sk-unseen-key"), std::string::npos) << run.log();
  EXPECT_NE(run.screen().find("signed in: "), std::string::npos) << run.screen();
  EXPECT_NE(test::read_file(run.home().config_dir() / "auth.json").find("sk-unseen-key"),
            std::string::npos);
}

TEST(LoginChooser, ByNumberAndCancelledByCtrlC) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  {
    test::TmuxRun run("", "login --no-check", "", login_terminal());
    ASSERT_TRUE(run.wait_for_text("number (1–42) or name:")) << run.screen();
    // The number of the moonshot line, as the chooser shows it.
    const std::string screen = run.screen();
    const auto at = screen.rfind(") moonshot ");
    ASSERT_NE(at, std::string::npos) << screen;
    const auto start = screen.rfind('\n', at) + 1;
    run.send_keys(screen.substr(start + 2, at - start - 2) + " Enter");
    ASSERT_TRUE(run.wait_for_text("the Moonshot key")) << run.screen();
    ASSERT_TRUE(run.wait_for_text("(the input is not shown):")) << run.screen();
    run.send_keys("sk-half");
    // Ctrl+C as the terminal sends it to the program (the fixture's shell would die of it too).
    ASSERT_TRUE(run.wait_for([&] { return !run.program_pid().empty(); }));
    ASSERT_EQ(::kill(std::stoi(run.program_pid()), SIGINT), 0);
    expect_ended(run, "2");
    EXPECT_NE(run.screen().find("cancelled"), std::string::npos) << run.screen();
    EXPECT_FALSE(std::filesystem::exists(run.home().config_dir() / "auth.json"));
  }
}

TEST(LoginChooser, CtrlDCancels) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TmuxRun run("", "login", "", login_terminal());
  ASSERT_TRUE(run.wait_for_text("number (1–42) or name:")) << run.screen();
  run.send_keys("C-d");
  expect_ended(run, "2");
  EXPECT_NE(run.screen().find("cancelled"), std::string::npos) << run.screen();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
