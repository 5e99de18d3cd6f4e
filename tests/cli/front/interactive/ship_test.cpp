// /ship through the real program in tmux, on "main" with a bare origin, a
// scripted `gh` on PATH and the scripted provider on 127.0.0.1: the model
// edits a file; /ship makes a branch, has the model draft the commit message
// (its request holds the three blocks about the session) and commits it on
// Enter, has it draft the pull request, pushes and opens it, waits for its
// checks, merges and runs the deploy line of settings.toml.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cli/gh_rig.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::TmuxOptions;
using test::TmuxRun;
using test_git::GhRig;
using test_git::json_text;
constexpr std::chrono::seconds kWait{40};

// No pull request for "main"; every later question finds #7 with its two
// checks passed (no head commit named: it counts as the branch's).
constexpr std::string_view kNoPullRequest =
    R"({"data":{"repository":{"pullRequests":{"nodes":[]}}}})";
constexpr std::string_view kPassed =
    R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":7,"title":"Add a line",)"
    R"("state":"OPEN","isDraft":false,"url":"https://github.test/o/r/pull/7",)"
    R"("headRefName":"x","baseRefName":"main","commits":{"nodes":[{"commit":{)"
    R"("statusCheckRollup":{"contexts":{"nodes":[)"
    R"({"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"SUCCESS"},)"
    R"({"__typename":"CheckRun","name":"lint","status":"COMPLETED","conclusion":"SUCCESS"})"
    R"(]}}}}]}}]}}}})";

std::string last_subject(const std::string& repo) {
  return test::run_command("git -C '" + repo + "' log -1 --format=%s").out;
}

// The commit /ship makes is the person's: the repository names them.
void name_the_person(const GhRig& rig) {
  ASSERT_EQ(test::run_command("git -C '" + rig.repo + "' config user.name Ann && git -C '" +
                              rig.repo + "' config user.email a@t && echo ok")
                .out,
            "ok\n");
}

// The model changes f's one line; then it drafts the commit message and the pull request.
void script_edit_and_drafts(test::ScriptedHttpServer& server) {
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"path":"f","old":"1","new":"2"})", "edit", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Changed it."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{"```text\nChange the one line of f\n```", "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{"```\nChange f\n\nThe line says 2 now.\n```", "", ""}})));
}

// The model edits f and /ship commits it on a new branch, whose name is given back; the
// pull request's draft is then on the screen.
void edit_ship_and_commit(TmuxRun& t, const GhRig& rig, std::string& branch) {
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();
  test::type_line(t, "make f say 2");
  ASSERT_TRUE(t.wait_for_text("Changed it.", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· main ~1 ·", kWait)) << t.screen();
  test::type_line(t, "/ship");
  ASSERT_TRUE(t.wait_for_text("commit 1 file: «Change the one line of f»", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Enter or y — do it", kWait)) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(
      t.wait_for([&] { return last_subject(rig.repo) == "Change the one line of f\n"; }, kWait))
      << t.screen();
  branch = test::run_command("git -C '" + rig.repo + "' branch --show-current").out;
  ASSERT_TRUE(branch.starts_with("pr/")) << branch;
  branch.pop_back();
  ASSERT_TRUE(t.wait_for_text("open a pull request of " + branch + " into main: «Change f»", kWait))
      << t.screen();
}

TEST(InteractiveShip, FromAnEditOnMainToAMergedPullRequestAndTheDeploy) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GhRig rig(R"({"graphql":[{"stdout":")" + json_text(kNoPullRequest) + R"("},{"stdout":")" +
            json_text(kPassed) + R"("}],"other":[{"stdout":"https://github.test/o/r/pull/7\n"}]})");
  name_the_person(rig);
  test::ScriptedHttpServer server;
  script_edit_and_drafts(server);
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\n[ship]\ndeploy = \"touch deployed\"\n";
  options.directory = rig.repo;
  // Each step's command is put to the permission engine: the person's rules let them run.
  options.config_files = {
      {"permissions.toml",
       "allow = [\"bash(git *)\", \"bash(gh *)\", \"bash(touch deployed)\"]\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();
  // GitHub has answered for "main" before /ship asks anything.
  ASSERT_TRUE(t.wait_for([&] { return !rig.args_of("graphql").empty(); }, kWait)) << t.screen();

  test::type_line(t, "make f say 2");
  ASSERT_TRUE(t.wait_for_text("Changed it.", kWait)) << t.screen();
  ASSERT_EQ(test::read_file(std::filesystem::path(rig.repo) / "f"), "2\n");
  // The status after the edit has come: the status line counts the change.
  ASSERT_TRUE(t.wait_for_text("· main ~1 ·", kWait)) << t.screen();

  test::type_line(t, "/ship");
  ASSERT_TRUE(t.wait_for_text("commit 1 file: «Change the one line of f»", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("runs: git add -- f && git commit", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Enter or y — do it", kWait)) << t.screen();
  {
    std::string body;
    for (const auto& r : server.requests())
      if (r.body.find("You write the git commit message") != std::string::npos) body = r.body;
    for (const char* part :
         {"You write the git commit message for the changes shown, made in a coding session "
          "with an agent.",
          "<recent_talk>\\nperson: make f say 2\\n", "<work_state>\\nfirst request: make f say 2",
          "<turn_state>\\nstate: finished\\n", "edited: f", "M f\\n</files>"})
      EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  }
  t.send_keys("Enter");
  ASSERT_TRUE(
      t.wait_for([&] { return last_subject(rig.repo) == "Change the one line of f\n"; }, kWait))
      << t.screen();
  const std::string branch =
      test::run_command("git -C '" + rig.repo + "' branch --show-current").out;
  ASSERT_TRUE(branch.starts_with("pr/make-f-say-")) << branch;
  const std::string hash =
      test::run_command("git -C '" + rig.repo + "' log -1 --format=%h --abbrev=7").out;

  ASSERT_TRUE(t.wait_for_text(
      "open a pull request of " + branch.substr(0, branch.size() - 1) + " into main: «Change f»",
      kWait))
      << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(test::gone(t, "open a pull request of")) << t.screen();
  t.send_keys("Escape");

  const std::string row = "/ship · ✓ branch " + branch.substr(0, branch.size() - 1) +
                          " · ✓ commit " + hash.substr(0, 7) +
                          " · ✓ push · ✓ PR #7 · ✓ checks 2/2 · ✓ merge · ✓ deploy";
  ASSERT_TRUE(t.wait_for_text(row, kWait)) << row << "\n" << t.screen();
  // The deploy runs as the person's own shell command: its output waits for
  // their next message, and no model request follows it.
  ASSERT_TRUE(t.wait_for_text("$ touch deployed", kWait)) << t.screen();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(rig.repo) / "deployed"));
  const std::string gh = rig.args_of("other");
  EXPECT_NE(gh.find("pr create --base=main --head=" + branch.substr(0, branch.size() - 1) +
                    " --title=Change f --body=The line says 2 now.\n\n## The request\n\nmake f "
                    "say 2"),
            std::string::npos)
      << gh;
  EXPECT_NE(gh.find("pr merge 7 --squash --delete-branch"), std::string::npos) << gh;
  EXPECT_NE(test::run_command("git ls-remote '" + rig.dir.path().string() + "/origin.git'")
                .out.find("refs/heads/" + branch.substr(0, branch.size() - 1)),
            std::string::npos);
  test::quit(t);
}

// A step the permission engine refuses runs nothing: /ship ends there with the reason.
TEST(InteractiveShip, AStepThePermissionRulesRefuseRunsNothing) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GhRig rig(R"({"graphql":[{"stdout":")" + json_text(kNoPullRequest) + R"("}]})");
  test::write_file(std::filesystem::path(rig.repo) / "f", "2\n");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.directory = rig.repo;
  options.config_files = {{"permissions.toml", "deny = [\"bash(git switch *)\"]\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· main ~1 ·", kWait)) << t.screen();
  test::type_line(t, "/ship");
  ASSERT_TRUE(t.wait_for_text("/ship · ✗ branch · commit", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("— not run: rule `bash(git switch *)` from", kWait)) << t.screen();
  EXPECT_EQ(test::run_command("git -C '" + rig.repo + "' branch --show-current").out, "main\n");
  EXPECT_EQ(test::run_command("git -C '" + rig.repo + "' branch --list 'pr/*'").out, "");
  test::quit(t);
}

// A step is put to the permission engine command by command: a rule against any one of its
// commands, the pull request's push before it or the create after it, refuses the whole step,
// and none of it runs.
TEST(InteractiveShip, ARuleAgainstAnyCommandOfAStepRunsNoneOfIt) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const char* rule : {"git push *", "gh pr create *"}) {
    SCOPED_TRACE(rule);
    GhRig rig(R"({"graphql":[{"stdout":")" + json_text(kNoPullRequest) + R"("}]})");
    name_the_person(rig);
    test::ScriptedHttpServer server;
    script_edit_and_drafts(server);
    TmuxOptions options;
    options.settings = "sidebar = \"off\"\n";
    options.directory = rig.repo;
    options.config_files = {{"permissions.toml", std::string("allow = [\"bash(git *)\", "
                                                             "\"bash(gh *)\"]\ndeny = [\"bash(") +
                                                     rule + ")\"]\n"}};
    TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
    std::string branch;
    ASSERT_NO_FATAL_FAILURE(edit_ship_and_commit(t, rig, branch));
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for_text(std::string("· ✗ push · ✗ PR · checks · merge · deploy — not run: "
                                            "rule `bash(") +
                                    rule + ")`",
                                kWait))
        << t.screen();
    // Neither the push nor the pull request happened.
    EXPECT_EQ(test::run_command("git ls-remote '" + rig.dir.path().string() + "/origin.git'")
                  .out.find("refs/heads/" + branch),
              std::string::npos);
    EXPECT_EQ(rig.args_of("other").find("pr create"), std::string::npos) << rig.args_of("other");
    // The git window /ship opened closes first.
    test::press_escape(t);
    test::quit(t);
  }
}

// A branch that follows another's name, as a worktree's pr/wt-… follows origin/main, is
// pushed under its own name: a plain `git push` would be refused for the names' difference.
TEST(InteractiveShip, AWorktreesBranchIsPushedUnderItsOwnName) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GhRig rig(R"({"graphql":[{"stdout":")" + json_text(kNoPullRequest) + R"("},{"stdout":")" +
            json_text(kPassed) + R"("}],"other":[{"stdout":"https://github.test/o/r/pull/7\n"}]})");
  name_the_person(rig);
  ASSERT_EQ(test::run_command("cd '" + rig.repo +
                              "' && git switch -q -c pr/wt-login-fix --track origin/main && echo 2 "
                              "> f && git commit -qam two && echo ok")
                .out,
            "ok\n");
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{"```\nFix the login\n\nThe form says 2.\n```", "", ""}})));
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\n";
  options.directory = rig.repo;
  options.config_files = {{"permissions.toml", "allow = [\"bash(git *)\", \"bash(gh *)\"]\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return !rig.args_of("graphql").empty(); }, kWait)) << t.screen();
  test::type_line(t, "/ship --no-deploy");
  ASSERT_TRUE(
      t.wait_for_text("open a pull request of pr/wt-login-fix into main: «Fix the login»", kWait))
      << t.screen();
  ASSERT_TRUE(t.wait_for_text(
      "runs: git push --set-upstream origin pr/wt-login-fix && gh pr create", kWait))
      << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(test::gone(t, "open a pull request of")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("/ship · ✓ push · ✓ PR #7 · ✓ checks 2/2 · ✓ merge", kWait))
      << t.screen();
  EXPECT_NE(test::run_command("git ls-remote '" + rig.dir.path().string() + "/origin.git'")
                .out.find("refs/heads/pr/wt-login-fix"),
            std::string::npos);
  EXPECT_EQ(test::run_command("git -C '" + rig.repo + "' rev-parse --abbrev-ref @{u}").out,
            "origin/pr/wt-login-fix\n");
  EXPECT_NE(rig.args_of("other").find("pr create --base=main --head=pr/wt-login-fix"),
            std::string::npos)
      << rig.args_of("other");
  test::quit(t);
}

// Without a gh to open it with, the pull request's step fails with the reason at once:
// the person is not asked to allow a command that would not run, and nothing is pushed.
TEST(InteractiveShip, WithoutGhThePullRequestStepFailsWithoutAsking) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GhRig rig(R"({"graphql":[{"stdout":")" + json_text(kNoPullRequest) + R"("}]})");
  name_the_person(rig);
  std::filesystem::remove(rig.dir.path() / "bin" / "gh");
  test::ScriptedHttpServer server;
  script_edit_and_drafts(server);
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\n";
  options.directory = rig.repo;
  options.config_files = {{"permissions.toml", "allow = [\"bash(git *)\"]\n"}};
  TmuxRun t(server.url("/v1/messages"), "", rig.env, options);
  std::string branch;
  ASSERT_NO_FATAL_FAILURE(edit_ship_and_commit(t, rig, branch));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("pull request: gh is not on PATH, or github = \"off\"", kWait))
      << t.screen();
  EXPECT_EQ(t.screen().find("1. allow"), std::string::npos) << t.screen();
  EXPECT_EQ(test::run_command("git ls-remote '" + rig.dir.path().string() + "/origin.git'")
                .out.find("refs/heads/" + branch),
            std::string::npos);
  EXPECT_EQ(rig.args_of("other").find("pr create"), std::string::npos) << rig.args_of("other");
  test::press_escape(t);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
