// The git window's worker through the real program in tmux: the sidebar's
// branch and counts come from `git status`, and move after a shell command of
// the person and after git run elsewhere; /wt moves the session into a
// task's worktree. Against the scripted provider on
// 127.0.0.1 in a temporary home.
#include <gtest/gtest.h>

#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::TmuxOptions;
using test::TmuxRun;

// The counts as awk reads them off `git status --porcelain=v2`, worded as the
// sidebar words them.
std::string awk_counts(const std::string& repo) {
  return test::run_command(
             "git -C '" + repo + "' status --porcelain=v2 | awk '"
             "$1==\"u\"{c++} $1==\"1\"||$1==\"2\"{if(substr($2,1,1)!=\".\")s++;"
             " if(substr($2,2,1)!=\".\")m++} $1==\"?\"{n++}"
             " END{o=\"\"; if(c)o=o c \" conflicts · \"; if(s)o=o s \" staged · \";"
             " if(m)o=o m \" modified · \"; if(n)o=o n \" untracked · \";"
             " print substr(o,1,length(o)-length(\" · \"))}'")
      .out;
}

TEST(InteractiveGit, SidebarCountsFollowTheCheckout) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo = (dir.path() / "repo").string();
  ASSERT_EQ(test::run_command(
                "set -e; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t"
                " GIT_COMMITTER_EMAIL=t@t; git init -q -b topic '" + repo + "'; cd '" + repo +
                "'; echo 1 > f; echo 1 > s; git add .; git commit -qm one; echo 2 > s; git add s;"
                " echo u > u; echo v > v; echo ok")
                .out,
            "ok\n");
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"Noted.", "", ""}})));
  TmuxOptions options;
  options.settings = "sidebar = \"on\"\n";
  options.directory = repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("│ ⎇ topic")) << t.screen();
  std::string want = awk_counts(repo);
  want.pop_back();
  EXPECT_EQ(want, "1 staged · 2 untracked");
  ASSERT_TRUE(t.wait_for_text(want)) << t.screen();

  // The person's shell command changed a file: the count moves without a poll of its own.
  test::type_line(t, "!echo x >> f");
  // Three counts take the sidebar's short labels.
  ASSERT_TRUE(t.wait_for_text("1 staged · 1 mod · 2 new")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();

  // git run elsewhere: the index's change is seen by the watch.
  ASSERT_EQ(test::run_command("git -C '" + repo + "' add u v && echo ok").out, "ok\n");
  want = awk_counts(repo);
  want.pop_back();
  EXPECT_EQ(want, "3 staged · 1 modified");
  ASSERT_TRUE(t.wait_for_text(want)) << t.screen();
  ASSERT_EQ(test::run_command("git -C '" + repo + "' switch -q -c other && echo ok").out, "ok\n");
  ASSERT_TRUE(t.wait_for_text("│ ⎇ other")) << t.screen();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(repo) / ".git" / "index.lock"));
  test::quit(t);
}

// /wt: the worker makes the task's worktree, and the session goes on in it
// with the prompt in its input line; the same task again finds it there.
TEST(InteractiveGit, WtMovesTheSessionIntoTheTasksWorktree) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo = (dir.path() / "repo").string();
  ASSERT_EQ(test::run_command("set -e; git init -q -b main '" + repo + "'; cd '" + repo +
                              "'; echo 1 > f; git add f; git -c user.name=t -c user.email=t@t"
                              " commit -qm one; echo ok")
                .out,
            "ok\n");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.directory = repo;
  options.job_control = true;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "/wt Fix  the Login form");
  const std::string path = repo + "/target/wt-fix-the-login-2af094";
  ASSERT_TRUE(t.wait_for([&] { return t.format("#{pane_current_path}") == path; })) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Fix  the Login form")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  EXPECT_EQ(test::run_command("git -C '" + path + "' branch --show-current").out,
            "pr/fix-the-login-2af094\n");
  t.send_keys("C-u");
  test::type_line(t, "/wt fix the login form");
  ASSERT_TRUE(t.wait_for_text("is there already")) << t.screen();
  const std::string list = test::run_command("git -C '" + repo + "' worktree list --porcelain").out;
  EXPECT_EQ(list.find("prunable"), std::string::npos) << list;
  EXPECT_NE(list.find("worktree " + path + "\n"), std::string::npos) << list;
  EXPECT_EQ(test::run_command("git -C '" + repo + "' status --porcelain").out, "");
  // The second answer moves the session again; the run's end stops it.
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
