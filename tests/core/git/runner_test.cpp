// The git runner's three kinds of run against real git and stub programs:
// what each child sees of the environment, and one outcome record whatever
// happened.
#include "core/git/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace vx::core::git {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// PATH for the length of a test.
class PathFor {
 public:
  explicit PathFor(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathFor() {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

void write_script(const fs::path& path, const std::string& body) {
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(GitRunner, OutcomesOfStubPrograms) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  write_script(bin / "git",
               "case \"$1\" in\n"
               "warn) echo '  careful  ' >&2; printf 'a\\377b'; exit 0;;\n"
               "fail) exit 1;;\n"
               "env) echo \"$GIT_OPTIONAL_LOCKS|$GIT_EDITOR|$GIT_TERMINAL_PROMPT|$NO_COLOR|"
               "$GIT_CONFIG_COUNT|$ANTHROPIC_API_KEY\";;\n"
               "read) cat; echo end;;\n"
               "esac\n");
  // A `git` in the working directory must never stand in for the program.
  write_script(dir.path() / "git", "touch ran-here\n");
  ::setenv("ANTHROPIC_API_KEY", "sk-secret", 1);
  {
    PathFor path(":" + bin.string());
    EXPECT_TRUE(find_on_path("git"));
    EXPECT_FALSE(find_on_path("gh"));

    auto warn = run_git_quiet(dir.path().string(), "git", {"warn"});
    EXPECT_TRUE(warn.ok);
    EXPECT_EQ(warn.out, "a\377b");
    EXPECT_EQ(warn.text, "careful");
    auto fail = run_git_noninteractive(dir.path().string(), "git", {"fail"});
    EXPECT_FALSE(fail.ok);
    EXPECT_EQ(fail.text, "");
    // Standard input is the null device: a child reading it ends at once.
    EXPECT_EQ(run_git_quiet(dir.path().string(), "git", {"read"}).out, "end\n");

    EXPECT_EQ(run_git_quiet(dir.path().string(), "git", {"env"}).out, "0||0|1|4|\n");
    EXPECT_EQ(run_git_noninteractive(dir.path().string(), "git", {"env"}).out, "|true|0|1||\n");
  }
  ::unsetenv("ANTHROPIC_API_KEY");
  {
    PathFor path(":" + (dir.path() / "empty").string());
    EXPECT_FALSE(find_on_path("git"));
    for (auto run : {run_git_quiet, run_git_noninteractive}) {
      auto none = run(dir.path().string(), "git", {"status"});
      EXPECT_FALSE(none.ok);
      EXPECT_TRUE(none.out.empty());
      EXPECT_EQ(none.text, "git did not start: No such file or directory");
    }
    EXPECT_EQ(git_fetch_background(dir.path().string(), std::chrono::seconds(1)).text,
              "git did not start: No such file or directory");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "ran-here"));
}

// Reads leave the checkout's fsmonitor and hooks off; a confirmed commit
// runs its hooks, and the editor it would open returns at once.
TEST(GitRunner, RepositoryProgramsOnlyForConfirmedActions) {
  if (test::run_command("command -v git >/dev/null").status != 0) GTEST_SKIP() << "no git";
  test::TempDir dir;
  const fs::path repo = dir.path();
  const std::string r = "'" + repo.string() + "'";
  test::run_command("git -C " + r + " init -q && git -C " + r +
                    " -c user.name=t -c user.email=t@t commit -q --allow-empty -m one");
  write_script(repo / "monitor", "touch '" + (repo / "monitor-ran").string() + "'\n");
  write_script(repo / ".git" / "hooks" / "pre-commit",
               "touch '" + (repo / "hook-ran").string() + "'\n");
  test::run_command("git -C " + r + " config core.fsmonitor " + r + "/monitor");
  test::run_command("git -C " + r + " config user.name t && git -C " + r +
                    " config user.email t@t && git -C " + r + " config core.editor false");

  auto status = run_git_quiet(repo.string(), "git", {"status", "--porcelain"});
  EXPECT_TRUE(status.ok) << status.text;
  EXPECT_FALSE(fs::exists(repo / "monitor-ran"));

  test::write_file(repo / "f", "x");
  auto added = run_git_quiet(repo.string(), "git", {"add", "f"});
  EXPECT_TRUE(added.ok) << added.text;
  EXPECT_FALSE(fs::exists(repo / "hook-ran"));
  auto amended = run_git_noninteractive(repo.string(), "git", {"commit", "--amend"});
  EXPECT_TRUE(amended.ok) << amended.text;
  EXPECT_TRUE(fs::exists(repo / "hook-ran"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::git
