// The git window's pull-request view through the real program in tmux, with
// a scripted `gh` on PATH and real git: the sidebar's pull-request row opens
// it, web address or not; "o" opens the page or a check's through $BROWSER
// with no display; "r" asks GitHub again; "m" asks a squash and Tab a rebase,
// which gh is then asked for; "x" re-runs the failed run; Enter shows a review
// thread, "c" writes a reply to it and "a" hands it to the model; "f" sends
// the failed steps' log to the model with the next message. With github =
// "manual" the row offers to ask and the view asks. Against the scripted
// provider on 127.0.0.1 in a temporary home. A fork's pull request of the
// same branch name is not taken for the branch's.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr std::string_view kPullRequest =
    R"({"data":{"repository":{"mergeCommitAllowed":false,"squashMergeAllowed":true,)"
    R"("rebaseMergeAllowed":true,"viewerDefaultMergeMethod":"SQUASH","pullRequests":{"nodes":[)"
    R"({"number":7,"title":"Fix the login","state":"OPEN","isDraft":false,)"
    R"("url":"https://github.test/o/r/pull/7","headRefName":"main","headRefOid":"x",)"
    R"("baseRefName":"trunk","additions":3,"deletions":1,"changedFiles":2,)"
    R"("mergeable":"MERGEABLE","reviewDecision":"APPROVED","author":{"login":"ann"},)"
    R"("body":"The body","commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":)"
    R"({"nodes":[{"__typename":"CheckRun","name":"build","status":"COMPLETED",)"
    R"("conclusion":"FAILURE","detailsUrl":"https://github.test/b","databaseId":42,)"
    R"("checkSuite":{"workflowRun":{"databaseId":100,"workflow":{"name":"CI"}}}},)"
    R"({"__typename":"CheckRun","name":"lint","status":"COMPLETED","conclusion":"SUCCESS",)"
    R"("databaseId":43,"checkSuite":{"workflowRun":{"databaseId":100,"workflow":{"name":"CI"}}}})"
    R"(]}}}}]},"reviewThreads":{"totalCount":1,"nodes":[{"id":"T1","isResolved":false,)"
    R"("path":"a.cpp","line":4,"comments":{"totalCount":1,"nodes":[{"author":{"login":"rev"},)"
    R"("body":"why this?","diffHunk":"@@ -1 +1 @@"}]}}]}}]}}}})";

// A stand-in browser in the rig's directory that writes each address it gets to "opened".
std::string browser_in(const GhRig& rig) {
  const std::filesystem::path browser = rig.dir.path() / "browser.sh";
  test::write_file(browser, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  return " BROWSER='" + browser.string() + "'";
}

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(InteractiveGitPullRequest, ViewMergeReRunAndTheFailedLogForTheModel) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GhRig rig(
      std::string(R"({"graphql":[{"stdout":")") + json_text(std::string(kPullRequest)) +
      R"("}],"run":[{"stdout":"build\tcompile\t2024-01-01T00:00:00.0000000Z error: boom\n"},)"
      R"({"stdout":"rerun\n"},{"stdout":"build\tcompile\t2024-01-01T00:00:00.0000000Z error: boom\n"}],)"
      R"("other":[{"stdout":"done\n"}]})");
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("On it."), "", ""}})));
  TmuxOptions options;
  options.settings = "sidebar = \"on\"\n";
  options.directory = rig.repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env + browser_in(rig), options);
  ASSERT_TRUE(t.wait_for_text("#7 · ✗ checks 1/2", kWait)) << t.screen();

  // The sidebar's rows take the keys; the pull-request row is the last but
  // the key hint. GitHub gave the page's address: the row still opens the view.
  t.send_keys("F6");
  t.send_keys("End");
  t.send_keys("Up");
  t.send_keys("Enter");
  for (const char* text :
       {"pull request", "#7 Fix the login", "open · ann · trunk ← main · +3 −1 in 2 files",
        "approved · mergeable", "Checks · 1/2 passed, 1 failed", "✗ build · CI", "✓ lint · CI",
        "Threads · 1 open of 1", "⊠ a.cpp:4  rev: why this?", "f fix · a/A address"}) {
    ASSERT_TRUE(t.wait_for_text(text, kWait)) << text << "\n" << t.screen();
  }

  // Enter on the failed check shows its failed steps' log; Esc comes back to the view. The
  // selection starts on the title and steps over the rows that take no key.
  t.send_keys("Down");
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› ✗ build", kWait)) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("build · the failed steps' log", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("error: boom", kWait)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("Threads · 1 open of 1", kWait)) << t.screen();
  ASSERT_EQ(rig.args_of("run"), "run view --job 42 --log-failed\n");

  // "o" opens the chosen check's page, then, on the title, the pull request's, through
  // $BROWSER though no display is set.
  const std::filesystem::path opened = rig.dir.path() / "opened";
  t.send_keys("o");
  ASSERT_TRUE(
      t.wait_for([&] { return test::read_file(opened) == "https://github.test/b\n"; }, kWait))
      << test::read_file(opened) << t.screen();
  t.send_keys("Home");
  t.send_keys("o");
  ASSERT_TRUE(t.wait_for(
      [&] {
        return test::read_file(opened) == "https://github.test/b\nhttps://github.test/o/r/pull/7\n";
      },
      kWait))
      << test::read_file(opened) << t.screen();

  // "r" asks GitHub again and the view stays.
  const std::size_t queried = lines_in(rig.args_of("graphql"));
  t.send_keys("r");
  ASSERT_TRUE(t.wait_for_text("asked afresh", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return lines_in(rig.args_of("graphql")) > queried; }, kWait))
      << rig.args_of("graphql");
  ASSERT_TRUE(t.wait_for_text("Checks · 1/2 passed, 1 failed", kWait)) << t.screen();

  t.send_keys("m");
  ASSERT_TRUE(t.wait_for_text("merge #7 «Fix the login» into trunk by squash", kWait))
      << t.screen();
  ASSERT_TRUE(t.wait_for_text("Tab — another way to merge", kWait)) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("merge #7 «Fix the login» into trunk by rebase", kWait))
      << t.screen();
  ASSERT_TRUE(t.wait_for_text("runs: gh pr merge 7 --rebase", kWait)) << t.screen();
  t.send_keys("Enter");
  // The merge is put to the permission engine first: the checker has no verdict here, so the
  // person is asked, and allows it.
  ASSERT_TRUE(t.wait_for_text("bash gh pr merge 7 --rebase", kWait)) << t.screen();
  EXPECT_EQ(rig.args_of("other").find("pr merge 7 --rebase"), std::string::npos);
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for(
      [&] { return rig.args_of("other").find("pr merge 7 --rebase") != std::string::npos; }, kWait))
      << rig.args_of("other") << t.screen();

  t.send_keys("x");
  ASSERT_TRUE(t.wait_for_text("run the failed jobs of #7 again: build", kWait)) << t.screen();
  t.send_keys("y");
  ASSERT_TRUE(t.wait_for_text("bash gh run rerun 100 --failed", kWait)) << t.screen();
  t.send_keys("Enter");
  // The stub files every `gh run` under "run".
  ASSERT_TRUE(t.wait_for(
      [&] {
        return rig.args_of("run") == "run view --job 42 --log-failed\nrun rerun 100 --failed\n";
      },
      kWait))
      << rig.args_of("run") << t.screen();

  // Enter on the review thread shows it; Esc comes back. "c" there writes a reply, which Esc
  // drops.
  t.send_keys("End");
  ASSERT_TRUE(t.wait_for_text("› ⊠ a.cpp:4", kWait)) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Review thread on a.cpp:4 of pull request #7 (open):", kWait))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("› ⊠ a.cpp:4", kWait)) << t.screen();
  t.send_keys("c");
  ASSERT_TRUE(t.wait_for_text("a reply to the review thread at a.cpp:4 of #7", kWait))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("cancelled: nothing was sent", kWait)) << t.screen();
  t.send_keys("F6");
  t.send_keys("End");
  t.send_keys("Up");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Threads · 1 open of 1", kWait)) << t.screen();

  t.send_keys("f");
  ASSERT_TRUE(t.wait_for_text("fix the failing check \"build\"", kWait)) << t.screen();
  EXPECT_EQ(
      rig.args_of("run"),
      "run view --job 42 --log-failed\nrun rerun 100 --failed\nrun view --job 42 --log-failed\n");
  // The checker was asked about the merge and the re-run before; the model's request is the
  // one after them.
  const size_t asked = server.requests().size();
  t.send_keys("Enter");
  ASSERT_TRUE(server.wait_for_requests(asked + 1, kWait)) << t.screen();
  const std::string body = server.requests()[asked].body;
  EXPECT_NE(body.find("The check \\\"build\\\" of pull request #7 failed; the last lines of its "
                      "failed steps' log:\\nerror: boom"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("about=\\\"git\\\""), std::string::npos) << body;

  // "a" on the thread: the window closes and the ask waits in the input line.
  t.send_keys("F6");
  t.send_keys("End");
  t.send_keys("Up");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Threads · 1 open of 1", kWait)) << t.screen();
  t.send_keys("End");
  t.send_keys("a");
  ASSERT_TRUE(t.wait_for_text("address the review thread at a.cpp:4", kWait)) << t.screen();
  EXPECT_EQ(t.screen().find("Threads · 1 open of 1"), std::string::npos) << t.screen();
  // Ctrl+D quits from an empty line only.
  for (int i = 0; i < 40; ++i) t.send_keys("BSpace");
  ASSERT_TRUE(t.wait_for(
      [&] { return t.screen().find("address the review thread") == std::string::npos; }, kWait))
      << t.screen();
  test::quit(t);
}

// With github = "manual" GitHub is asked only from the view: the sidebar's row offers it, the
// view asks, and so does "r" there; "o" opens the page through $BROWSER with no display.
TEST(InteractiveGitPullRequest, ManualGitHubIsAskedByTheViewAndItsR) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GhRig rig(std::string(R"({"graphql":[{"stdout":")") + json_text(std::string(kPullRequest)) +
            R"("}]})");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings = "sidebar = \"on\"\ngithub = \"manual\"\n";
  options.directory = rig.repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env + browser_in(rig), options);
  ASSERT_TRUE(t.wait_for_text("PR · ask GitHub", kWait)) << t.screen();
  EXPECT_EQ(rig.args_of("graphql"), "");
  t.send_keys("F6");
  t.send_keys("End");
  t.send_keys("Up");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Checks · 1/2 passed, 1 failed", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("#7 · ✗ checks 1/2", kWait)) << t.screen();
  EXPECT_EQ(lines_in(rig.args_of("graphql")), 1u);
  t.send_keys("r");
  ASSERT_TRUE(t.wait_for([&] { return lines_in(rig.args_of("graphql")) == 2; }, kWait))
      << rig.args_of("graphql");
  ASSERT_TRUE(t.wait_for_text("Checks · 1/2 passed, 1 failed", kWait)) << t.screen();
  t.send_keys("o");
  const std::filesystem::path opened = rig.dir.path() / "opened";
  ASSERT_TRUE(t.wait_for(
      [&] { return test::read_file(opened) == "https://github.test/o/r/pull/7\n"; }, kWait))
      << test::read_file(opened) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(
      t.wait_for([&] { return t.screen().find("Checks · 1/2") == std::string::npos; }, kWait))
      << t.screen();
  // Closed, the view asks nothing more.
  EXPECT_EQ(lines_in(rig.args_of("graphql")), 2u);
  test::quit(t);
}

// A fork's open pull request from a branch of the same name comes first in
// GitHub's answer; the sidebar keeps the one from the push remote's owner.
TEST(InteractiveGitPullRequest, AForksPullRequestOfTheSameBranchIsNotTheBranchs) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string answer = R"({"data":{"repository":{"pullRequests":{"nodes":[)"
                             R"({"number":9,"title":"Theirs","state":"OPEN","headRefName":"main",)"
                             R"("headRepositoryOwner":{"login":"forker"}},)"
                             R"({"number":7,"title":"Ours","state":"OPEN","headRefName":"main",)"
                             R"("headRepositoryOwner":{"login":"Owner"}}]}}}})";
  GhRig rig(R"({"graphql":[{"stdout":")" + json_text(answer) + R"("}]})");
  ASSERT_EQ(test::run_command("git -C '" + rig.repo +
                              "' remote set-url --push origin https://github.test/owner/r.git"
                              " && echo ok")
                .out,
            "ok\n");
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings = "sidebar = \"on\"\n";
  options.directory = rig.repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  ASSERT_TRUE(t.wait_for_text("PR #7", kWait)) << t.screen();
  EXPECT_EQ(t.screen().find("#9"), std::string::npos) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
