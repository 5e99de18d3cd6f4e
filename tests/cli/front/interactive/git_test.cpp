// The git window's worker through the real program in tmux: the sidebar's
// branch and counts come from `git status`, and move after a shell command of
// the person and after git run elsewhere; /wt moves the session into a
// task's worktree; the branch's pull request comes from a scripted `gh` on
// PATH. Against the scripted provider on
// 127.0.0.1 in a temporary home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/gh_rig.h"
#include "core/git/pr.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::TmuxOptions;
using test::TmuxRun;
using test_git::field;
using test_git::GhRig;

// The counts as awk reads them off `git status --porcelain=v2`, worded as the
// sidebar words them.
std::string awk_counts(const std::string& repo) {
  return test::run_command("git -C '" + repo +
                           "' status --porcelain=v2 | awk '"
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
                " GIT_COMMITTER_EMAIL=t@t; git init -q -b topic '" +
                repo + "'; cd '" + repo +
                "'; echo 1 > f; echo 1 > s; git add .; git commit -qm one; echo 2 > s; git add s;"
                " echo u > u; echo v > v; echo ok")
                .out,
            "ok\n");
  test::ScriptedHttpServer server;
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

// The sidebar's Files: each file changed against HEAD with its lines added
// and removed, following the checkout; a click shows the file's hunks.
TEST(InteractiveGit, SidebarFilesListTheChangesAndAClickShowsTheHunks) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo = (dir.path() / "repo").string();
  ASSERT_EQ(
      test::run_command("set -e; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t"
                        " GIT_COMMITTER_EMAIL=t@t; git init -q -b main '" +
                        repo + "'; cd '" + repo +
                        "'; printf 'alpha\\nbeta\\ngamma\\n' > notes.txt; echo 1 > other;"
                        " printf 'a\\0b' > bin; git add .; git commit -qm one; printf 'a\\0c' > "
                        "bin; printf 'alpha\\nBETA\\ngamma\\ndelta\\nepsilon\\n' >"
                        " notes.txt; echo fresh > untracked; echo ok")
          .out,
      "ok\n");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 140;
  options.settings = "sidebar = \"on\"\n";
  options.directory = repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("│ Files")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("notes.txt +3 −1")) << t.screen();
  EXPECT_EQ(t.screen().find("untracked +"), std::string::npos) << t.screen();

  // The person's shell command changes another file: its row joins.
  test::type_line(t, "!echo 2 >> other");
  ASSERT_TRUE(t.wait_for_text("other +1 −0")) << t.screen();

  test::click_on(t, "notes.txt +3 −1", 2);
  ASSERT_TRUE(t.wait_for_text("notes.txt · +3 −1")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("change 1 of 1")) << t.screen();
  const std::string pager = t.screen();
  for (const char* line : {"BETA", "epsilon"})
    EXPECT_NE(pager.find(line), std::string::npos) << line << "\n" << pager;
  EXPECT_EQ(pager.find("+BETA"), std::string::npos) << pager;  // the sign goes; the colour tells
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "change 1 of 1")) << t.screen();

  // A binary file has no hunks: the transcript opens, searching for its path.
  test::click_on(t, "bin +0 −0", 2);
  ASSERT_TRUE(t.wait_for_text("n/N — next/previous «bin»")) << t.screen();
  test::press_escape(t);
  ASSERT_TRUE(test::gone(t, "«bin»")) << t.screen();

  // The heading folds the section to itself with the sums, and opens it again.
  test::click_on(t, "│ Files", 3);
  ASSERT_TRUE(t.wait_for_text("│ Files 3 · +4 −1")) << t.screen();
  EXPECT_TRUE(test::gone(t, "notes.txt +3 −1")) << t.screen();
  test::click_on(t, "│ Files", 3);
  ASSERT_TRUE(t.wait_for_text("notes.txt +3 −1")) << t.screen();
  test::quit(t);
}

// "repo" with one commit on main, then `script` run in it.
std::string main_repo(const test::TempDir& dir, const std::string& script) {
  const std::string repo = (dir.path() / "repo").string();
  EXPECT_EQ(test::run_command("set -e; git init -q -b main '" + repo + "'; cd '" + repo +
                              "'; git config user.name t; git config user.email t@t; echo 1 > f;"
                              " git add f; git commit -qm one; " +
                              script + " 2>/dev/null; echo ok")
                .out,
            "ok\n");
  return repo;
}

// The program runs in `repo` as an interactive shell runs it.
TmuxOptions in_repo(const std::string& repo) {
  TmuxOptions options;
  options.directory = repo;
  options.job_control = true;
  return options;
}

// /wt: the worker makes the task's worktree, and the session goes on in it
// with the mode the person chose and sends the prompt there, the input line
// left empty; the same task again finds it there.
TEST(InteractiveGit, WtMovesTheSessionIntoTheTasksWorktreeAndSendsThePrompt) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo = main_repo(dir, "true");
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Working on the form."), "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--yolo", "NO_COLOR=1", in_repo(repo));
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "/wt Fix  the Login form");
  const std::string path = repo + "/target/wt-fix-the-login-2af094";
  ASSERT_TRUE(t.wait_for([&] { return t.format("#{pane_current_path}") == path; })) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Working on the form.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("Fix  the Login form"), std::string::npos);
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("permissions  YOLO"), std::string::npos) << screen;
  // The input line is empty: the words went as the person's message.
  const std::size_t input = screen.rfind("\n›");
  ASSERT_NE(input, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(input + 1, screen.find('\n', input + 1) - input - 1).find("Fix"),
            std::string::npos)
      << screen;
  EXPECT_EQ(test::run_command("git -C '" + path + "' branch --show-current").out,
            "pr/fix-the-login-2af094\n");
  test::type_line(t, "/wt fix the login form");
  ASSERT_TRUE(t.wait_for_text("is there already")) << t.screen();
  const std::string list = test::run_command("git -C '" + repo + "' worktree list --porcelain").out;
  EXPECT_EQ(list.find("prunable"), std::string::npos) << list;
  EXPECT_NE(list.find("worktree " + path + "\n"), std::string::npos) << list;
  EXPECT_EQ(test::run_command("git -C '" + repo + "' status --porcelain").out, "");
  // The second answer moves the session again; the run's end stops it.
}

// /wt while a turn runs: one flash names the turn, the session stays where it
// is until the turn has ended (cut here with Ctrl+C), then moves and sends the
// words after the conversation it continues.
TEST(InteractiveGit, WtDuringATurnMovesOnceTheTurnHasEnded) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo = main_repo(dir, "true");
  test::ScriptedHttpServer server;
  server.push(test::silent_answer());
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Working on the form."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", in_repo(repo));
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "take your time");
  ASSERT_TRUE(t.wait_for([&] { return server.requests().size() == 1; })) << t.screen();
  test::type_line(t, "/wt Fix  the Login form");
  ASSERT_TRUE(t.wait_for_text("the move into the worktree waits for the turn to end"))
      << t.screen();
  const std::string path = repo + "/target/wt-fix-the-login-2af094";
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(t.format("#{pane_current_path}"), repo);
  t.send_keys("C-c");
  ASSERT_TRUE(t.wait_for([&] { return t.format("#{pane_current_path}") == path; })) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Working on the form.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_LT(screen.find("take your time"), screen.find("Fix  the Login form")) << screen;
}

// /optimize apply removes a merged worktree; /new fresh moves the session
// into a fresh worktree, /new drop refuses while a file would be lost and
// then goes back to the primary checkout with the worktree removed.
TEST(InteractiveGit, OptimizeAndNewMoveBetweenWorktrees) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo =
      main_repo(dir, "echo target/ >> .git/info/exclude; git worktree add -q -b a target/wt-a");
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", in_repo(repo));
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "/optimize apply");
  ASSERT_TRUE(t.wait_for_text("removed `" + repo + "/target/wt-a` and branch `a`")) << t.screen();
  EXPECT_FALSE(std::filesystem::exists(repo + "/target/wt-a"));
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for([&] {
    return t.screen().find("worktrees: removed") == std::string::npos;
  })) << t.screen();

  test::type_line(t, "/new fresh");
  std::string fresh;
  ASSERT_TRUE(t.wait_for(
      [&] {
        fresh = t.format("#{pane_current_path}");
        return fresh.starts_with(repo + "/target/wt-");
      },
      std::chrono::seconds(30)))
      << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(std::filesystem::path(fresh) / "u", "u");
  test::type_line(t, "/new drop");
  ASSERT_TRUE(t.wait_for_text("1 uncommitted or untracked file(s)")) << t.screen();
  std::filesystem::remove(std::filesystem::path(fresh) / "u");
  test::type_line(t, "/new drop");
  // The program itself is back in the primary checkout and ready: the
  // directory it ran in is gone by then, which must not end it.
  ASSERT_TRUE(t.wait_for(
      [&] {
        return t.ended() || (!t.program_pid().empty() && t.format("#{pane_current_path}") == repo &&
                             t.screen().find("· ready") != std::string::npos);
      },
      std::chrono::seconds(30)))
      << t.screen();
  ASSERT_FALSE(t.ended()) << "status " << t.file("status") << t.file("stderr");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  const std::string list = test::run_command("git -C '" + repo + "' worktree list --porcelain").out;
  EXPECT_EQ(list.find("prunable"), std::string::npos) << list;
  EXPECT_EQ(list.find("target/wt-"), std::string::npos) << list;
  test::quit(t);
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

// The sidebar shows the branch's pull request with its checks; while a check
// runs GitHub is asked again after 1, 2 and 4 seconds (checks_poll = 1), with
// the exact query, in the checkout, and without the provider's key.
TEST(InteractiveGit, SidebarShowsThePullRequestAndChecksAreAskedAgainWhileTheyRun) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string answer =
      R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":7,"title":"Fix","state":"OPEN",)"
      R"("headRefName":"main","headRefOid":"x","commits":{"nodes":[{"commit":{"statusCheckRollup":)"
      R"({"contexts":{"nodes":[{"name":"build","status":"IN_PROGRESS","conclusion":null},)"
      R"({"name":"lint","status":"COMPLETED","conclusion":"SUCCESS"},)"
      R"({"name":"docs","status":"COMPLETED","conclusion":"SKIPPED"}]}}}}]}}]}}}})";
  std::string quoted;
  for (char c : answer) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  GhRig rig("{\"graphql\":[{\"stdout\":\"" + quoted + "\"}]}");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings = "sidebar = \"on\"\nchecks_poll = 1\n";
  options.directory = rig.repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  ASSERT_TRUE(t.wait_for_text("#7 · ◐ checks 1/2", std::chrono::seconds(30))) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return rig.runs().size() >= 4; }, std::chrono::seconds(60)))
      << t.screen();
  const std::vector<std::string> runs = rig.runs();
  std::string want;
  for (const std::string& a :
       core::git::gh_pr_query_args(core::git::PullRequestKey{std::string("main")}))
    want += (want.empty() ? "" : "\x1f") + a;
  EXPECT_EQ(field(runs[0], 1), want);
  EXPECT_EQ(field(runs[0], 2), rig.repo);
  EXPECT_EQ(field(runs[0], 3), "False");
  // Lower bounds only: a loaded machine may ask late, never early; the
  // stub's own start, which may be slower one time than the next, is
  // allowed a second (a wait that did not double would still fall short).
  const double at[] = {std::stod(field(runs[1], 0)), std::stod(field(runs[2], 0)),
                       std::stod(field(runs[3], 0))};
  EXPECT_GE(at[0], 0.5);
  EXPECT_GE(at[1] - at[0], 1.0);
  EXPECT_GE(at[2] - at[1], 3.0);
  test::quit(t);
}

// gh without a sign-in: its sentence is shown.
TEST(InteractiveGit, AMissingSignInIsShown) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GhRig rig(
      R"({"graphql":[{"stderr":"To get started with GitHub CLI, please run:  gh auth login\n",)"
      R"("status":4}]})");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings = "checks_poll = 1\n";
  options.directory = rig.repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  ASSERT_TRUE(t.wait_for_text("gh: To get started with GitHub CLI, please run:  gh auth login",
                              std::chrono::seconds(30)))
      << t.screen();
  // No retry is planned for it (the reader's own tests follow the plan).
  EXPECT_EQ(rig.runs().size(), 1u);
  test::quit(t);
}

// A named pipe as .gitignore and as .git/info/exclude holds the watch's `git status` on a
// read that never ends: the quit ends that git and the session goes, with its own status.
TEST(InteractiveGit, QuitsWhileGitStatusWaitsOnANamedPipe) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  const std::string repo = (dir.path() / "repo").string();
  ASSERT_EQ(
      test::run_command("set -e; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t"
                        " GIT_COMMITTER_EMAIL=t@t; git init -q -b topic '" +
                        repo + "'; cd '" + repo +
                        "'; git commit -q --allow-empty -m one; mkfifo .gitignore;"
                        " rm -f .git/info/exclude; mkfifo .git/info/exclude; echo ok")
          .out,
      "ok\n");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.directory = repo;
  TmuxRun t(server.url("/v1/messages"), "", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("ready")) << t.screen();
  const std::string pid = t.program_pid();
  ASSERT_FALSE(pid.empty());
  auto git_status = [&] {
    return test::run_command("pgrep -P " + pid + " -f 'git .*status' || true").out;
  };
  ASSERT_TRUE(t.wait_for([&] { return !git_status().empty(); })) << "no git status was started";
  const std::string git = git_status();
  test::quit(t);
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  std::string first = git.substr(0, git.find('\n'));
  EXPECT_TRUE(test::process_gone(first)) << first;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
