// The git window through the real program in tmux, in a repository with a
// bare origin: F7 shows the staged, changed and untracked files and the log;
// Enter opens a file's diff and Esc comes back; Space stages; "p" shows the
// exact push and runs nothing on "n", and pushes on "y". Then /effort marks
// the level in force. Against the scripted provider on 127.0.0.1 in a
// temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::TmuxOptions;
using test::TmuxRun;
constexpr std::chrono::seconds kWait{40};

TEST(InteractiveGitWindow, StatusDiffStageAndPushBehindItsConfirmation) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string root = dir.path().string();
  const std::string repo = root + "/repo";
  ASSERT_EQ(
      test::run_command(
          "set -e; export GIT_AUTHOR_NAME=Ann GIT_AUTHOR_EMAIL=a@t GIT_COMMITTER_NAME=Ann"
          " GIT_COMMITTER_EMAIL=a@t; cd '" +
          root +
          "'; git init -q --bare origin.git;"
          " git init -q -b main repo; cd repo; git remote add origin ../origin.git;"
          " printf 'one\\n' > f; printf 'one\\n' > s; git add .; git commit -qm 'first words';"
          " printf 'two\\n' >> s; git add s; printf 'more\\n' >> f; echo u > u; echo ok")
          .out,
      "ok\n");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.directory = repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();

  t.send_keys("F7");
  for (const char* text :
       {"git · main", "Staged · 1", "M s", "Changed · 1", "M f", "Untracked · 1", "? u",
        "first words · Ann,", "Enter diff · Space stage/unstage · p push"}) {
    ASSERT_TRUE(t.wait_for_text(text, kWait)) << text << "\n" << t.screen();
  }
  // The selection starts on the staged file: its diff, then back.
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("s · staged", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("+two", kWait)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("Changed · 1", kWait)) << t.screen();

  // A paste has no field here: the input line under the window stays empty.
  test::paste_text(t, "stray words");
  // Down to the changed file; Space stages it.
  t.send_keys("Down");
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for_text("Staged · 2", kWait)) << t.screen();
  EXPECT_EQ(t.screen().find("stray words"), std::string::npos) << t.screen();
  EXPECT_EQ(test::run_command("git -C '" + repo + "' diff --cached --name-only").out, "f\ns\n");

  t.send_keys("p");
  ASSERT_TRUE(t.wait_for_text("push main to origin, a new branch there", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("runs: git push --set-upstream origin main", kWait)) << t.screen();
  t.send_keys("n");
  ASSERT_TRUE(test::gone(t, "runs: git push")) << t.screen();
  EXPECT_EQ(test::run_command("git ls-remote '" + root + "/origin.git'").out, "");

  // The push is put to the permission engine first: the checker has no verdict here, so the
  // person is asked. Esc refuses this push only; the next push is a new question, asked again,
  // and allowed.
  for (const char* answer : {"Escape", "Enter"}) {
    t.send_keys("p");
    ASSERT_TRUE(t.wait_for_text("runs: git push --set-upstream origin main", kWait)) << t.screen();
    t.send_keys("y");
    ASSERT_TRUE(t.wait_for_text("bash git push --set-upstream origin main", kWait))
        << answer << "\n"
        << t.screen();
    EXPECT_EQ(test::run_command("git ls-remote '" + root + "/origin.git'").out, "");
    t.send_keys(answer);
    if (std::string_view(answer) == "Escape")
      ASSERT_TRUE(test::gone(t, "bash git push --set-upstream origin main")) << t.screen();
  }
  const std::string head = test::run_command("git -C '" + repo + "' rev-parse HEAD").out;
  ASSERT_TRUE(t.wait_for(
      [&] {
        return test::run_command("git ls-remote '" + root + "/origin.git' refs/heads/main").out ==
               head.substr(0, head.size() - 1) + "\trefs/heads/main\n";
      },
      kWait))
      << t.screen();
  // The fresh status after the push shows the upstream in the border.
  ASSERT_TRUE(t.wait_for_text("origin/main ┐", kWait)) << t.screen();
  // Above the window, the push's outcome stands after the refusal of the push before it: the
  // refusal is no longer the last word on the window's actions.
  EXPECT_TRUE(t.wait_for(
      [&] {
        const std::string screen = t.screen();
        const std::size_t denied = screen.rfind("not run: the human denied it");
        const std::size_t pushed = screen.rfind("pushed main to origin");
        return denied != std::string::npos && pushed != std::string::npos && denied < pushed;
      },
      kWait))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "Staged · 2")) << t.screen();

  test::type_line(t, "/effort high");
  // Bare `/effort` is a list to choose from, the level in force selected:
  // Down and Enter take the next one.
  test::type_line(t, "/effort");
  ASSERT_TRUE(t.wait_for_text("effort · levels:", kWait)) << t.screen();
  ASSERT_TRUE(
      t.wait_for_text("▸ /effort high (●) — deep reasoning, about 24k tokens · in force", kWait))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("/effort off — no thought — the quickest answer", kWait))
      << t.screen();
  t.send_keys("Down");
  t.send_keys("Enter");
  ASSERT_TRUE(test::gone(t, "effort · levels:")) << t.screen();
  test::type_line(t, "/effort");
  ASSERT_TRUE(
      t.wait_for_text("/effort xhigh (●) — deeper still, about 32k tokens · in force", kWait))
      << t.screen();
  test::press_escape(t);
  test::quit(t);
}

// With more files than the window shows, the page keys and the wheel move its selection, not the
// transcript behind it.
TEST(InteractiveGitWindow, PageKeysAndTheWheelMoveTheSelection) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo = dir.path().string() + "/repo";
  ASSERT_EQ(
      test::run_command("set -e; git init -q -b main '" + repo + "'; cd '" + repo +
                        "'; git -c user.name=a -c user.email=a@t commit -q --allow-empty -m first;"
                        " for i in $(seq -w 1 60); do echo x > u$i; done; echo ok")
          .out,
      "ok\n");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.directory = repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();
  t.send_keys("F7");
  ASSERT_TRUE(t.wait_for_text("? u01", kWait)) << t.screen();
  t.send_keys("Home");
  ASSERT_TRUE(t.wait_for_text("› ? u01", kWait)) << t.screen();
  t.send_keys("PageDown");
  ASSERT_TRUE(t.wait_for_text("› ? u", kWait)) << t.screen();
  ASSERT_TRUE(test::gone(t, "› ? u01")) << t.screen();
  const std::string paged = t.screen();
  const std::size_t at = paged.find("› ? u");
  const std::string row = paged.substr(at, paged.find(' ', at + 6) - at);
  t.send_keys("-l '\x1b[<65;10;5M'");  // the wheel, down
  ASSERT_TRUE(test::gone(t, row)) << row << "\n" << t.screen();
  t.send_keys("-l '\x1b[<64;10;5M'");  // and up
  ASSERT_TRUE(t.wait_for_text(row, kWait)) << row << "\n" << t.screen();
  t.send_keys("PageUp");
  ASSERT_TRUE(t.wait_for_text("› ? u01", kWait)) << t.screen();
  test::press_escape(t);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
