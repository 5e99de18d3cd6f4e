// The git actions: their command lines and preview as tables, and their runs
// against real git (a refusing hook, a bare origin) and a stub gh on PATH.
#include "core/git/action.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/git/runner.h"
#include "core/session/export.h"
#include "support/temp_home.h"

namespace vx::core::git {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

TEST(GitActionCommands, Table) {
  const PushTarget up{"origin", "feature", 0, true};
  struct Case {
    GitAction action;
    std::vector<GitCommand> want;
  };
  const Case cases[] = {
      {act::Commit{{}, {"s"}, "m"}, {{"git", {"commit", "--message=m"}}}},
      {act::Commit{{"a.rs", "b.rs"}, {}, "m"},
       {{"git", {"add", "--", "a.rs", "b.rs"}}, {"git", {"commit", "--message=m"}}}},
      {act::Push{up}, {{"git", {"push", "--set-upstream", "origin", "feature"}}}},
      {act::PullRequest{"main", "feature", "T", "B", std::nullopt},
       {{"gh", {"pr", "create", "--base=main", "--head=feature", "--title=T", "--body=B"}}}},
      {act::PullRequest{"main", "feature", "T", "B", PushTarget{"origin", "feature", 2, false}},
       {{"git", {"push"}},
        {"gh", {"pr", "create", "--base=main", "--head=feature", "--title=T", "--body=B"}}}},
      {act::Comment{"hi", 7}, {{"gh", {"pr", "comment", "7", "--body=hi"}}}},
      {act::ReRun{{11, 12}, 7},
       {{"gh", {"run", "rerun", "11", "--failed"}}, {"gh", {"run", "rerun", "12", "--failed"}}}},
      {act::ReRun{{}, 7}, {}},
      {act::Merge{7, MergeMethod::Squash, true, true},
       {{"gh", {"pr", "merge", "7", "--squash", "--auto", "--delete-branch"}}}},
      {act::Merge{7, MergeMethod::Rebase, false, false}, {{"gh", {"pr", "merge", "7", "--rebase"}}}},
      {act::Branch{"topic"}, {{"git", {"switch", "--create", "topic"}}}},
      // The deploy line is the person's shell's: the runner has no command of it.
      {act::Deploy{"make deploy"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(action_commands(c.action), c.want) << action_word(c.action);
  const auto reply = action_commands(act::Reply{"T1", "a.rs:3", "ok", 7});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].args.at(3).substr(0, 15), "query=mutation(");
  EXPECT_EQ(reply[0].args.at(5), "thread=T1");
}

TEST(GitActionCommands, PushTargetRemoteAndPaths) {
  GitStatus s;
  s.head = "feature";
  s.upstream = "origin/feature";
  EXPECT_EQ(push_target(s), std::nullopt);
  s.ahead = 3;
  EXPECT_EQ(push_target(s), (PushTarget{"origin", "feature", 3, false}));
  // An upstream of another name (a worktree's branch made from the base): the
  // branch's own name, set as the upstream; the commits still counted.
  s.upstream = "origin/main";
  EXPECT_EQ(push_target(s), (PushTarget{"origin", "feature", 3, true}));
  s.upstream = "fork/topic/feature";
  EXPECT_EQ(push_target(s), (PushTarget{"fork", "feature", 3, true}));
  s.head = "topic/feature";
  EXPECT_EQ(push_target(s), (PushTarget{"fork", "topic/feature", 3, false}));
  s.head = "feature";
  s.upstream = "main";  // a local branch
  EXPECT_EQ(push_target(s), (PushTarget{"origin", "feature", 3, true}));
  s.upstream.clear();
  EXPECT_EQ(push_target(s), (PushTarget{"origin", "feature", 0, true}));
  s.head.clear();
  EXPECT_EQ(push_target(s), std::nullopt);
  EXPECT_EQ(upstream_remote("fork/topic/x"), "fork");
  EXPECT_EQ(upstream_remote("topic"), "origin");
  EXPECT_EQ(upstream_remote("/x"), "origin");

  EXPECT_EQ(repo_relative_path("/r", "/r/src", "../README.md"), "README.md");
  EXPECT_EQ(repo_relative_path("/r", "/r/src", "./a/../b.rs"), "src/b.rs");
  EXPECT_EQ(repo_relative_path("/r", "/r/src", "/r"), std::nullopt);
  EXPECT_EQ(repo_relative_path("/r", "/r", "/other/x"), std::nullopt);
  EXPECT_EQ(repo_relative_path("/a/b", "/", "/a/bc/x"), std::nullopt);
}

TEST(GitActionCommands, Preview) {
  EXPECT_EQ(render_command_chain(act::Commit{{"a.rs", "my notes.md"}, {},
                                             "Fix the parser\n\nbody\n"}),
            "git add -- a.rs 'my notes.md' && git commit --message='Fix the parser' (+2 lines)");
  const std::string fifty(50, 'x');
  EXPECT_EQ(render_command_chain(act::Commit{{}, {}, fifty + " y"}),
            "git commit --message='" + std::string(40, 'x') + "…'");
  EXPECT_EQ(render_command_chain(act::Reply{"T", "l", "Hello world", 1}),
            "gh api graphql -f query=<the reply mutation> -f thread=T -f body='Hello world'");
  EXPECT_EQ(render_command_chain(act::Branch{"a b=c"}), "git switch --create 'a b=c'");
  const std::string eighty(80, 'z');
  EXPECT_EQ(render_command_chain(act::Branch{eighty}), "git switch --create " + eighty);
  EXPECT_EQ(render_command_chain(act::Branch{eighty + "z"}),
            "git switch --create '" + std::string(40, 'z') + "…'");
  // Control characters are left out of a quoted value only.
  EXPECT_EQ(render_command_chain(act::Branch{"tab\there"}), "git switch --create tab\there");
  EXPECT_EQ(render_command_chain(act::Branch{"a b\tc"}), "git switch --create 'a bc'");
}

TEST(GitActionCommands, CommitNote) {
  EXPECT_EQ(session::format_commit_note({"1a2b3c4d5e", "", {"a"}}), "committed 1a2b3c4 (1 file)");
  EXPECT_EQ(session::format_commit_note({"1a2b3", "Fix", {"a", "b"}}), "committed 1a2b3 Fix (2 files)");
  EXPECT_EQ(session::format_commit_note({"123456\xC3\xA9", "", {}}), "committed 123456\xC3\xA9 (0 files)");
  EXPECT_EQ(first_nonblank_line("\n  \n  hook said no \nmore"), "hook said no");
}

bool have_git() { return test::run_command("command -v git >/dev/null").status == 0; }

std::string make_repo(const fs::path& root) {
  auto made = test::run_command(
      "set -e; cd '" + root.string() +
      "'; git init -q --bare -b main origin.git; git init -q -b main repo; cd repo;"
      " git config user.name t; git config user.email t@t;"
      " echo one > a; git add a; git commit -qm one; git remote add origin \"$PWD/../origin.git\";"
      " git push -q -u origin main 2>/dev/null; echo ok");
  EXPECT_EQ(made.out, "ok\n");
  return (root / "repo").string();
}

TEST(GitActionRun, CommitStagingCheckHookAndPush) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = make_repo(dir.path());
  ASSERT_EQ(test::run_command("cd '" + repo + "' && echo 2 > a && echo b > b && echo c > c &&"
                              " git add c && echo ok").out,
            "ok\n");
  // c was staged behind the person's back: nothing runs.
  GitActionResult r = run_git_action(run_git_quiet, run_git_noninteractive, repo,
                                     act::Commit{{"a"}, {}, "two"});
  EXPECT_EQ(r.message, "nothing was committed: c was staged since the commit was shown — commit again");
  EXPECT_FALSE(r.done);
  EXPECT_EQ(test::run_command("git -C '" + repo + "' diff --cached --name-only").out, "c\n");

  // A pre-commit hook that refuses: the files stay staged.
  test::write_file(fs::path(repo) / ".git/hooks/pre-commit", "#!/bin/sh\necho '  ' >&2\necho 'no tabs allowed' >&2\nexit 1\n");
  fs::permissions(fs::path(repo) / ".git/hooks/pre-commit", fs::perms::owner_all);
  r = run_git_action(run_git_quiet, run_git_noninteractive, repo, act::Commit{{"a"}, {"c"}, "two"});
  EXPECT_EQ(r.message,
            "the commit did not come off (a hook, or git, said no; the files stay staged): no tabs "
            "allowed");
  EXPECT_NE(r.output.find("no tabs allowed"), std::string::npos);
  EXPECT_EQ(test::run_command("git -C '" + repo + "' diff --cached --name-only").out, "a\nc\n");

  fs::remove(fs::path(repo) / ".git/hooks/pre-commit");
  r = run_git_action(run_git_quiet, run_git_noninteractive, repo,
                     act::Commit{{"b"}, {"a", "c"}, "Two things\n\nmore"});
  ASSERT_TRUE(r.done) << r.message;
  ASSERT_TRUE(r.commit);
  EXPECT_EQ(r.commit->subject, "Two things");
  EXPECT_EQ(r.commit->files, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(r.message, "committed " + r.commit->sha.substr(0, 7) + " Two things (3 files)");
  EXPECT_EQ(test::run_command("git -C '" + repo + "' log -1 --format=%H").out, r.commit->sha + "\n");

  r = run_git_action(run_git_quiet, run_git_noninteractive, repo,
                     act::Push{PushTarget{"origin", "main", 1, false}});
  EXPECT_TRUE(r.done) << r.message;
  EXPECT_EQ(r.message, "pushed main to origin");
  EXPECT_EQ(test::run_command("git -C '" + dir.path().string() + "/origin.git' log -1 --format=%s").out,
            "Two things\n");
}

TEST(GitActionRun, GhStubFailuresAndAddress) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // The stub fails a re-run of 11 silently, and prints the new pull request's address.
  test::write_file(bin / "gh",
                   "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                   "case \"$1 $2\" in\n"
                   "  'run rerun') exit 1;;\n"
                   "  'pr create') echo 'Creating pull request'; echo ' "
                   "https://example.test/o/r/pull/9 '; exit 0;;\n"
                   "  'pr comment') exit 1;;\n"
                   "esac\n");
  fs::permissions(bin / "gh", fs::perms::owner_all);
  const GitRun stub = [&](const std::string& d, std::string_view program,
                          const std::vector<std::string>& args) {
    EXPECT_EQ(program, "gh");
    std::string cmd = "'" + (bin / "gh").string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    const auto ran = test::run_command("cd '" + d + "' && " + cmd + " 2>/dev/null");
    return GitOutput{ran.out, "", ran.status == 0};
  };
  const std::string d = dir.path().string();
  GitActionResult r = run_git_action(stub, stub, d, act::ReRun{{11, 12}, 7});
  EXPECT_EQ(r.message, "re-run failed: gh run failed and said nothing");
  EXPECT_TRUE(r.has_number);
  EXPECT_EQ(r.number, 7u);
  EXPECT_EQ(test::run_command("cat '" + (bin / "calls").string() + "'").out, "run rerun 11 --failed\n");
  r = run_git_action(stub, stub, d, act::Comment{"hi", 3});
  EXPECT_EQ(r.message, "comment failed: gh pr failed and said nothing");
  r = run_git_action(stub, stub, d, act::PullRequest{"main", "t", "T", "B", std::nullopt});
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.url, "https://example.test/o/r/pull/9");
  EXPECT_EQ(r.message, "the pull request is made: https://example.test/o/r/pull/9");

  // A deploy line reaching the runner is refused, and nothing runs.
  const GitRun never = [](const std::string&, std::string_view, const std::vector<std::string>&) {
    ADD_FAILURE() << "nothing may run for a deploy";
    return GitOutput{};
  };
  r = run_git_action(never, never, d, act::Deploy{"touch deployed"});
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.word, "deploy");
  EXPECT_EQ(render_command_chain(act::Deploy{"touch deployed"}), "touch deployed");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::git
