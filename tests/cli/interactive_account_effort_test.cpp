// Thinking levels in the accounts window, end to end: the real program in
// tmux (120×40) with one stored account on a scripted provider on 127.0.0.1
// and a [levels] ladder for its two models. A model's "Effort" entry steps
// its level (unsaved until Ctrl+S), the advisor's "its effort" its own, Ctrl+S
// writes both into settings.toml (read back by Python's tomllib), and the
// session's model moves the level the status line shows.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;

std::string model_lists() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return "[\"deepseek\"]\nupdated = " + std::to_string(now) + "\nmodels = [\"alpha\", \"beta\"]\n";
}

// A screen line that lists the model `name` as a row and ends its marks with "*".
bool row_marked_unsaved(const std::string& screen, const std::string& name) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("  " + name + " ");
    if (at == std::string::npos) continue;
    const std::size_t star = line.find('*', at);
    const std::size_t border = line.find("│", at);
    if (star != std::string::npos && (border == std::string::npos || star < border)) return true;
  }
  return false;
}

TEST(InteractiveAccountEffort, CardEffortEntriesStepLevelsThatCtrlSWrites) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions o;
  o.columns = 120;
  o.rows = 40;
  o.model_args = "--model alpha@deepseek";
  o.config_files = {{"auth.json",
                     "{\"providers\":{\"deepseek\":{\"type\":\"api-key\",\"key\":\"k-main\","
                     "\"base\":\"" +
                         server.url("") + "\"}}}"},
                    {"models.toml", model_lists()}};
  o.settings = "# mine\nsidebar = \"off\"\n[levels]\nalpha = \"low..high\"\nbeta = \"low..high\"\n";
  TmuxRun t("", "--permission ask", "", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  ASSERT_TRUE(t.wait_for_text("effort: high")) << t.screen();

  // beta's card: its own level steps from high round to low, and its row is marked unsaved.
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("-l beta");
  ASSERT_TRUE(t.wait_for_text("┬ beta ─")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("› [ Use now ]")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ high ›")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ low ›")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] { return row_marked_unsaved(t.screen(), "beta"); })) << t.screen();
  EXPECT_TRUE(t.wait_for_text("· * unsaved")) << t.screen();

  // The advisor's level shows the model's until it has its own; Left from there is the highest.
  t.send_keys("C-k");
  ASSERT_TRUE(t.wait_for_text("[√] Advisor for /ask")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("    its effort    ‹ =low ›")) << t.screen();
  t.send_keys("Down Down Down");
  ASSERT_TRUE(t.wait_for_text("› [√] Advisor for /ask")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("›     its effort    ‹ =low ›")) << t.screen();
  t.send_keys("Left");
  ASSERT_TRUE(t.wait_for_text("›     its effort    ‹ high ›")) << t.screen();

  const auto settings = t.home().config_dir() / "settings.toml";
  t.send_keys("C-s");
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(settings).find("advisor_effort") != std::string::npos;
  })) << test::read_file(settings);
  const auto read = test::run_command(
      "python3 -c \"import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb')); "
      "print(d['efforts'], d['advisor'], d['advisor_effort'], d['levels']['beta'])\" " +
      test::shell_quoted(settings.string()));
  EXPECT_EQ(read.out, "{'beta': 'low'} beta@deepseek high low..high\n")
      << test::read_file(settings);
  EXPECT_EQ(test::read_file(settings).find("# mine\n"), 0u) << test::read_file(settings);
  EXPECT_TRUE(t.wait_for([&] { return !row_marked_unsaved(t.screen(), "beta"); })) << t.screen();

  // The session's own model: its level is the session's, and the status line follows.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("Esc clears")) << t.screen();
  t.send_keys("C-u");
  ASSERT_TRUE(t.wait_for_text("⊙ type to search")) << t.screen();
  t.send_keys("-l alpha");
  ASSERT_TRUE(t.wait_for_text("┬ alpha ─")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("› [ Use now ]")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ high ›")) << t.screen();
  t.send_keys("Left");
  ASSERT_TRUE(t.wait_for_text("› Effort            ‹ medium ›")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("· effort: medium ·")) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
