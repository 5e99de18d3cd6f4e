// The git discard guard against a real repository.
#include "core/permit/git_guard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_home.h"

namespace vx::core::permit {
namespace VX_UNITY_ID {

class GitGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.path()).string();
    git("init -q");
    git("config user.email t@example.com");
    git("config user.name t");
    for (const char* f : {"a.rs", "b.rs", "sub/c.rs", "src/d.rs"}) write(f, "one\n");
    git("add -A");
    git("commit -qm init");
  }

  void git(const std::string& args) {
    auto r = vx::test::run_command("git -C '" + root_ + "' " + args + " 2>&1");
    ASSERT_EQ(r.status, 0) << args << ": " << r.out;
  }
  void write(const std::string& rel, const std::string& text) {
    vx::test::write_file(root_ + "/" + rel, text);
  }
  std::optional<std::string> guard(const std::string& line) {
    return guard_git_discard(line, root_);
  }

  vx::test::TempDir dir_;
  std::string root_;
};

TEST_F(GitGuard, CleanTreePasses) {
  EXPECT_FALSE(guard("git checkout ."));
  EXPECT_FALSE(guard("git reset --hard"));
}

TEST_F(GitGuard, ModifiedFilesAreNamed) {
  write("a.rs", "two\n");
  write("b.rs", "two\n");
  EXPECT_EQ(guard("git checkout ."),
            "`git checkout .` would throw away uncommitted work in 2 files: a.rs, b.rs — commit it "
            "or put it aside (`git stash push -u`) first, or leave the discarding to the human");
  EXPECT_TRUE(guard("git reset --hard"));
  EXPECT_TRUE(guard("/usr/bin/git reset --hard"));
  EXPECT_FALSE(guard("git reset --soft HEAD~1"));
  EXPECT_FALSE(guard("git checkout main"));
  EXPECT_FALSE(guard("git restore --staged a.rs"));
  EXPECT_TRUE(guard("git restore a.rs"));
  EXPECT_TRUE(guard("git restore --staged --worktree a.rs"));
  EXPECT_FALSE(guard("git restore -s HEAD~1 src"));
  EXPECT_FALSE(guard("git checkout -- src"));
  EXPECT_TRUE(guard("git checkout :/x"));
  EXPECT_TRUE(guard("git switch -f main"));
  EXPECT_FALSE(guard("git clean -fd"));  // tracked changes never count for clean
  // A quote inside a comment must not hide the lines after it.
  EXPECT_TRUE(guard("ls #'\ngit checkout . #'"));
  EXPECT_TRUE(guard("ls #\"\ngit checkout . #\""));
  EXPECT_TRUE(guard("cd sub #'\ncd .. && git checkout . #'"));
}

TEST_F(GitGuard, ManyFilesAreCut) {
  for (int i = 0; i < 12; ++i) write("n" + std::to_string(i + 10) + ".rs", "x\n");
  git("add -A");
  git("commit -qm more");
  for (int i = 0; i < 12; ++i) write("n" + std::to_string(i + 10) + ".rs", "y\n");
  auto r = guard("git checkout .");
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("in 12 files: n10.rs, n11.rs,"), std::string::npos) << *r;
  EXPECT_NE(r->find("n19.rs and 2 more — commit"), std::string::npos) << *r;
}

TEST_F(GitGuard, UntrackedFilesForClean) {
  write("new.txt", "x\n");
  auto r = guard("git clean -fd");
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("1 file: new.txt"), std::string::npos) << *r;
  EXPECT_FALSE(guard("git clean -fdn"));
  EXPECT_FALSE(guard("git clean -d"));
  EXPECT_FALSE(guard("git checkout ."));  // untracked files never count for the others
}

TEST_F(GitGuard, DirectoriesTheLineChooses) {
  write("sub/c.rs", "two\n");
  EXPECT_FALSE(guard("git checkout -- a.rs b.rs"));
  EXPECT_TRUE(guard("cd sub && git checkout ."));
  EXPECT_TRUE(guard("cd sub || true; git checkout ."));
  EXPECT_TRUE(guard("git -C sub checkout ."));
  // The values of git's own options and of the wrappers' are no commands.
  EXPECT_TRUE(guard("git --config-env core.pager=HOME checkout ."));
  EXPECT_TRUE(guard("git --work-tree . checkout ."));
  EXPECT_TRUE(guard("timeout --signal KILL 5 git checkout ."));
  EXPECT_TRUE(guard("timeout -vk 1 5 git checkout ."));
  EXPECT_TRUE(guard("nice --adj 5 git checkout ."));
  // The options' values are no pathspecs, nor is a "--" that one of them takes the end
  // of the options.
  EXPECT_FALSE(guard("git checkout --ours -- a.rs"));
  EXPECT_TRUE(guard("git checkout -b -- x sub/c.rs"));
  EXPECT_FALSE(guard("git restore -Ws sub/c.rs a.rs"));
  EXPECT_TRUE(guard("git restore -Ws HEAD sub/c.rs"));
  EXPECT_FALSE(guard("git restore --sou -- a.rs"));
  EXPECT_TRUE(guard("cd $X && git checkout ."));  // judged in the project root
}

// `.` is the directory the command runs in: a change elsewhere in the repository is not
// at stake, one inside it is.
TEST_F(GitGuard, TheDotIsTheDirectoryTheCommandRunsIn) {
  write("a.rs", "two\n");
  for (const char* line : {"git -C sub checkout .", "cd sub && git checkout .",
                           "git -C sub checkout -f .", "git -C sub checkout HEAD ."})
    EXPECT_FALSE(guard(line)) << line;
  EXPECT_TRUE(guard("git checkout ."));
  EXPECT_TRUE(guard("git -C sub checkout -f"));  // the whole tree
  write("sub/c.rs", "two\n");
  auto r = guard("git -C sub checkout .");
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("in 1 file: sub/c.rs —"), std::string::npos) << *r;
  EXPECT_TRUE(guard("cd sub && git checkout ."));
}

// git runs with the environment every child of the program gets: no provider key in it.
TEST_F(GitGuard, GitRunsWithoutTheProvidersKeys) {
  vx::test::TempDir bin;
  const std::string seen = (bin.path() / "env").string();
  vx::test::write_file(bin.path() / "git", "#!/bin/sh\nenv > '" + seen + "'\nexit 1\n");
  std::filesystem::permissions(bin.path() / "git", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  ::setenv("ANTHROPIC_API_KEY", "sk-ant-guarded", 1);
  write("a.rs", "two\n");
  EXPECT_FALSE(guard("git checkout ."));  // the stand-in fails: nothing refused
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("ANTHROPIC_API_KEY");
  const std::string env = vx::test::read_file(seen);
  EXPECT_NE(env.find("GIT_CONFIG_COUNT="), std::string::npos) << env;
  EXPECT_EQ(env.find("sk-ant-guarded"), std::string::npos) << env;
}

TEST_F(GitGuard, OutsideARepositoryGitFailsAndNothingIsRefused) {
  vx::test::TempDir other;
  EXPECT_FALSE(guard_git_discard("git checkout .", other.path().string()));
}

// The repository's own configuration must not run anything while the guard
// asks git: a hostile fsmonitor would run at every status.
TEST_F(GitGuard, RepositoryConfigurationRunsNothing) {
  std::string marker = root_ + "/../fsmonitor-ran";
  git("config core.fsmonitor 'touch " + marker + "; false'");
  write("a.rs", "two\n");
  EXPECT_TRUE(guard("git checkout ."));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GitEnvironment, LinesThatRunGit) {
  EXPECT_TRUE(line_runs_git("cd x && git status"));
  EXPECT_TRUE(line_runs_git("nohup /usr/bin/git log"));
  EXPECT_TRUE(line_runs_git("echo 'open"));
  EXPECT_FALSE(line_runs_git("ls -la; cat gitignore"));
}

TEST(GitEnvironment, NeutralisedConfiguration) {
  platform::Environment env;
  env.set("GIT_DIR", "/x");
  env.set("GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='evil'");
  neutralise_git_environment(env);
  EXPECT_FALSE(env.get("GIT_DIR"));
  EXPECT_FALSE(env.get("GIT_CONFIG_PARAMETERS"));
  EXPECT_EQ(env.get("GIT_CONFIG_KEY_0"), "core.fsmonitor");
  EXPECT_EQ(env.get("GIT_CONFIG_KEY_2"), "safe.bareRepository");
  EXPECT_EQ(env.get("GIT_CONFIG_VALUE_2"), "explicit");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::permit
