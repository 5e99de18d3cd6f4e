// The interactive session's start-up in tmux: the checkout's occupancy is
// checked before any task starts, a second session is offered a fresh
// worktree, a busy registry is waited for or asked about, and the keys typed
// meanwhile are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::have_tmux;
using test::run_command;
using test::shell_quoted;
using test::TmuxRun;

bool have_flock() {
  return run_command("command -v flock >/dev/null 2>&1").status == 0;
}

std::string git(const fs::path& dir, const std::string& args) {
  return run_command("git -C " + shell_quoted(dir.string()) +
                     " -c user.name=t -c user.email=t@example.com " + args + " 2>&1")
      .out;
}

test::TmuxOptions in_dir(const fs::path& dir) {
  test::TmuxOptions o;
  o.directory = dir;
  return o;
}

bool session_ready(const TmuxRun& t) {
  return t.modes() == "111" &&
         t.screen().find("a coding agent for the terminal") != std::string::npos;
}

// Holds the registry's gate of a git directory, as another vexmoor
// registering would, until released (at the latest when it goes).
class GateHold {
 public:
  explicit GateHold(const fs::path& git_dir) : marker_(git_dir / "held") {
    fs::create_directories(git_dir / "vexmoor");
    const std::string m = shell_quoted(marker_.string());
    run_command("(flock " + shell_quoted((git_dir / "vexmoor" / "sessions.lock").string()) +
                " sh -c " +
                shell_quoted("touch " + m + "; while [ -e " + m + " ]; do sleep 0.02; done") +
                " >/dev/null 2>&1 &) ; while [ ! -e " + m + " ]; do sleep 0.01; done");
  }
  ~GateHold() { release(); }
  void release() {
    std::error_code ec;
    fs::remove(marker_, ec);
  }

 private:
  fs::path marker_;
};

// A second session in a checkout another live session uses is asked before
// any task starts; Enter creates a worktree and the session moves into it,
// with the words typed on after the choice in its input line. A third one's
// Ctrl+C ends it quietly.
TEST(InteractiveStartup, ASecondSessionMovesIntoAFreshWorktree) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string url = server.url("/v1/messages");
  TmuxRun first(url, "--permission ask");
  ASSERT_TRUE(first.wait_for([&] { return session_ready(first); })) << first.screen();
  const fs::path project = first.project();
  git(project, "commit -q --allow-empty -m init");

  test::TmuxOptions moving = in_dir(project);
  moving.job_control = true;
  TmuxRun second(url, "--permission ask", "", moving);
  ASSERT_TRUE(second.wait_for_text(
      "1 other live vexmoor session(s) use this working copy. Create an isolated worktree"))
      << second.screen();
  const std::string asked = second.screen();
  EXPECT_NE(asked.find("\u203a 1. Create a fresh worktree (Recommended)"), std::string::npos)
      << asked;
  EXPECT_NE(asked.find("4. Exit"), std::string::npos) << asked;
  EXPECT_EQ(git(project, "worktree list").find("target"), std::string::npos);

  // One tmux command: the words reach the program while the worktree is made.
  second.send_keys("Enter fix Space the Space login");
  std::string listed;
  ASSERT_TRUE(second.wait_for([&] {
    listed = git(project, "worktree list --porcelain");
    return listed.find("worktree " + (project / "target" / "wt-").string()) != std::string::npos;
  })) << listed
      << second.screen();
  const std::string start = "worktree " + (project / "target").string() + "/";
  const std::size_t at = listed.find(start);
  const std::string path = listed.substr(at + 9, listed.find('\n', at) - at - 9);
  ASSERT_TRUE(second.wait_for([&] {
    return second.format("#{pane_current_path}") == path && session_ready(second);
  })) << second.format("#{pane_current_path}")
      << " vs " << path << "\n"
      << second.screen();
  listed = git(project, "worktree list --porcelain");
  EXPECT_NE(listed.find("branch refs/heads/pr/wt-"), std::string::npos) << listed;
  ASSERT_TRUE(second.wait_for_text("\u203a fix the login")) << second.screen();
  // In its own worktree the moved session is alone: no question.
  EXPECT_EQ(second.screen().find("other live vexmoor session"), std::string::npos)
      << second.screen();
  EXPECT_NE(test::read_file(project / ".git" / "info" / "exclude").find("/target/"),
            std::string::npos);

  TmuxRun third(url, "--permission ask", "", in_dir(project));
  ASSERT_TRUE(third.wait_for_text("1 other live vexmoor session(s)")) << third.screen();
  third.send_keys("C-c");
  ASSERT_TRUE(third.wait_for([&] { return third.ended() && !third.file("stty.after").empty(); }))
      << third.screen();
  EXPECT_EQ(third.file("status"), "0\n");
  EXPECT_EQ(third.file("stty.before"), third.file("stty.after"));
}

// While the start-up question waits, the status line says so, not "ready".
TEST(InteractiveStartup, TheStatusLineWaitsForTheAnswerToTheStartupQuestion) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string url = server.url("/v1/messages");
  TmuxRun first(url, "--permission ask", "");
  ASSERT_TRUE(first.wait_for([&] { return session_ready(first); })) << first.screen();
  git(first.project(), "commit -q --allow-empty -m init");
  TmuxRun second(url, "--permission ask", "", in_dir(first.project()));
  ASSERT_TRUE(second.wait_for_text("1 other live vexmoor session(s)")) << second.screen();
  ASSERT_TRUE(second.wait_for_text("· awaiting your answer")) << second.screen();
  EXPECT_EQ(second.screen().find("· ready"), std::string::npos) << second.screen();
  second.send_keys("C-c");
  ASSERT_TRUE(second.wait_for([&] { return second.ended(); })) << second.screen();
}

// The gate held a moment: the start-up waits, and what was typed meanwhile
// stands in the input line (not sent).
TEST(InteractiveStartup, KeysTypedWhileTheRegistryIsBusyStandInTheLine) {
  if (!have_tmux() || !have_flock()) GTEST_SKIP() << "tmux or flock is not installed";
  test::ScriptedHttpServer server;
  test::TempDir project;
  git(project.path(), "init -q");
  GateHold gate(project.path() / ".git");
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", in_dir(project.path()));
  // The first frame comes as the check starts; the gate is let go well
  // within the 2 s the registration waits for it.
  ASSERT_TRUE(t.wait_for([&] { return session_ready(t); })) << t.screen();
  t.send_keys("-l hi");
  std::this_thread::sleep_for(300ms);
  gate.release();
  ASSERT_TRUE(t.wait_for_text("\u203a hi")) << t.screen();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(t.screen().find("\u258c hi"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("Cannot verify"), std::string::npos) << t.screen();
}

// Held over the 2 s the registration waits: the person is asked whether to
// retry or exit; a retry once the gate is free starts the session.
TEST(InteractiveStartup, ARegistryHeldTooLongAsksToRetryOrExit) {
  if (!have_tmux() || !have_flock()) GTEST_SKIP() << "tmux or flock is not installed";
  test::ScriptedHttpServer server;
  test::TempDir project;
  git(project.path(), "init -q");
  GateHold gate(project.path() / ".git");
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", in_dir(project.path()));
  ASSERT_TRUE(t.wait_for_text(
      "Cannot verify checkout occupancy: another vexmoor is registering a session; occupancy "
      "gate timed out. No task has started.",
      10s))
      << t.screen();
  const std::string asked = t.screen();
  EXPECT_NE(asked.find("\u203a 1. Retry the check"), std::string::npos) << asked;
  EXPECT_NE(asked.find("2. Exit"), std::string::npos) << asked;
  // The question window draws it, with no typed-answer row after the two.
  EXPECT_EQ(asked.find("Name the worktree"), std::string::npos) << asked;
  EXPECT_NE(
      asked.find("\u258c \u2191\u2193 choose \u00b7 Enter confirm \u00b7 digits \u00b7 Esc exit"),
      std::string::npos)
      << asked;
  gate.release();
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Retry the check") == std::string::npos; }))
      << t.screen();
  t.send_keys("-l hi");
  ASSERT_TRUE(t.wait_for_text("\u203a hi")) << t.screen();
  EXPECT_FALSE(t.ended());
}

// A command typed into the question is refused as a worktree name: nothing
// is made and the question is asked again.
TEST(InteractiveStartup, ACommandTypedIntoTheQuestionMakesNoWorktree) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string url = server.url("/v1/messages");
  TmuxRun first(url, "--permission ask");
  ASSERT_TRUE(first.wait_for([&] { return session_ready(first); })) << first.screen();
  const fs::path project = first.project();
  git(project, "commit -q --allow-empty -m init");

  TmuxRun second(url, "--permission ask", "", in_dir(project));
  ASSERT_TRUE(second.wait_for_text("1 other live vexmoor session(s)")) << second.screen();
  test::type_line(second, "/update");
  ASSERT_TRUE(second.wait_for_text("/update is a command, not a worktree name")) << second.screen();
  const std::string again = second.screen();
  EXPECT_NE(again.find("\u203a 1. Create a fresh worktree (Recommended)"), std::string::npos)
      << again;
  EXPECT_EQ(git(project, "worktree list").find("target"), std::string::npos);
  EXPECT_EQ(git(project, "branch --list pr/*"), "");
  EXPECT_FALSE(fs::exists(project / "target"));

  second.send_keys("2");
  ASSERT_TRUE(second.wait_for([&] { return session_ready(second); })) << second.screen();
  EXPECT_EQ(git(project, "worktree list").find("target"), std::string::npos);
}

// Words typed while the question waits land on its name row; choosing to stay keeps them
// in the input line, unsent, and makes no worktree.
TEST(InteractiveStartup, WordsTypedIntoTheQuestionStayInTheLineAfterStay) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string url = server.url("/v1/messages");
  TmuxRun first(url, "--permission ask");
  ASSERT_TRUE(first.wait_for([&] { return session_ready(first); })) << first.screen();
  const fs::path project = first.project();
  git(project, "commit -q --allow-empty -m init");

  TmuxRun second(url, "--permission ask", "", in_dir(project));
  ASSERT_TRUE(second.wait_for_text("1 other live vexmoor session(s)")) << second.screen();
  second.send_keys("-l fix-the-login");
  ASSERT_TRUE(second.wait_for_text("5. fix-the-login")) << second.screen();
  second.send_keys("Up Up Up");
  ASSERT_TRUE(second.wait_for_text("\u203a 2. Stay in this working copy")) << second.screen();
  second.send_keys("Enter");
  ASSERT_TRUE(second.wait_for([&] { return session_ready(second); })) << second.screen();
  ASSERT_TRUE(second.wait_for_text("\u203a fix-the-login")) << second.screen();
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(git(project, "worktree list").find("fix"), std::string::npos);
}

// A first request typed while the question waits, then Enter, names the new
// worktree; its words are not lost with that: they stand in the moved
// session's input line, unsent.
TEST(InteractiveStartup, WordsThatNameTheWorktreeStayInTheMovedSessionsLine) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string url = server.url("/v1/messages");
  TmuxRun first(url, "--permission ask");
  ASSERT_TRUE(first.wait_for([&] { return session_ready(first); })) << first.screen();
  const fs::path project = first.project();
  git(project, "commit -q --allow-empty -m init");

  test::TmuxOptions moving = in_dir(project);
  moving.job_control = true;
  TmuxRun second(url, "--permission ask", "", moving);
  ASSERT_TRUE(second.wait_for_text("1 other live vexmoor session(s)")) << second.screen();
  second.send_keys("-l 'hello from the second window'");
  ASSERT_TRUE(second.wait_for_text("5. hello from the second window")) << second.screen();
  second.send_keys("Enter");
  const fs::path made = project / "target" / "wt-hello-from-the-second-window";
  ASSERT_TRUE(second.wait_for([&] {
    return second.format("#{pane_current_path}") == made.string() && session_ready(second);
  })) << second.format("#{pane_current_path}")
      << "\n"
      << second.screen();
  ASSERT_TRUE(second.wait_for_text("\u203a hello from the second window")) << second.screen();
  EXPECT_EQ(server.requests().size(), 0u);
}

// Outside any git checkout there is nothing to ask and nothing is created.
TEST(InteractiveStartup, OutsideGitNothingIsAskedOrCreated) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir plain;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", in_dir(plain.path()));
  ASSERT_TRUE(t.wait_for([&] { return session_ready(t); })) << t.screen();
  EXPECT_EQ(t.screen().find("Working copy"), std::string::npos) << t.screen();
  EXPECT_TRUE(fs::is_empty(plain.path()));
}

// A worktree that cannot be made (a repository without a commit has no HEAD
// to start from) shows why, and the question is asked again.
TEST(InteractiveStartup, AFailedWorktreeIsReportedAndAskedAgain) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string url = server.url("/v1/messages");
  TmuxRun first(url, "--permission ask");
  ASSERT_TRUE(first.wait_for([&] { return session_ready(first); })) << first.screen();
  TmuxRun second(url, "--permission ask", "", in_dir(first.project()));
  ASSERT_TRUE(second.wait_for_text("1 other live vexmoor session(s)")) << second.screen();
  second.send_keys("1");
  ASSERT_TRUE(second.wait_for_text("The worktree was not created: git worktree add -b pr/wt-"))
      << second.screen();
  const std::string again = second.screen();
  EXPECT_NE(again.find("HEAD: fatal: "), std::string::npos) << again;
  EXPECT_NE(again.find("directory left in place"), std::string::npos) << again;
  EXPECT_NE(again.find("\u203a 1. Create a fresh worktree (Recommended)"), std::string::npos)
      << again;
  second.send_keys("4");
  ASSERT_TRUE(second.wait_for([&] { return second.ended(); })) << second.screen();
  EXPECT_EQ(second.file("status"), "0\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
