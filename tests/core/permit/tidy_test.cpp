// Tidying the allow lists of permissions.toml: the rules kept, and the file
// rewritten in place under the writers' lock.
#include "core/permit/tidy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/permit/rule_write.h"
#include "support/temp_home.h"

namespace vx::core::permit {
namespace VX_UNITY_ID {

using Items = std::vector<std::string>;

TEST(PermitTidy, AllowListKeepsWhatNothingKeptCovers) {
  const struct {
    Items in;
    Items out;
  } cases[] = {
      {{"bash(sleep 5)", "bash(sleep 30 *)", "bash(git status)", "bash(git *)"},
       {"bash(sleep *)", "bash(git *)"}},
      {{"bash(ls)", "read(src/**)", "bash(ls)"}, {"bash(ls)", "read(src/**)"}},
      // Two rules that cover each other: the first goes, the second stays.
      {{"bash(git *)", "bash(git **)"}, {"bash(git **)"}},
      // A wide interpreter rule covers no narrower rule; two of them do.
      {{"bash(node build.js)", "bash(node *)"}, {"bash(node build.js)", "bash(node *)"}},
      {{"bash(python3 -m *)", "bash(python3 *)"}, {"bash(python3 *)"}},
      // The canonical ssh wildcard neither covers nor goes.
      {{"bash(ssh host *)", "bash(ssh host ls)"}, {"bash(ssh host *)", "bash(ssh host ls)"}},
      {{"not a rule", "bash(sleep x)"}, {"not a rule", "bash(sleep x)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tidy_allow_list(c.in, RuleScope::Project), c.out) << c.in.front();
  }
}

TEST(PermitTidy, FileRewrittenInPlaceOrLeftAlone) {
  test::TempDir dir;
  const auto path = (dir.path() / "permissions.toml").string();
  const TidyFile file{path, ".vexmoor/permissions.toml", std::nullopt, RuleScope::Project};

  EXPECT_EQ(tidy_rule_file(file, true), ".vexmoor/permissions.toml: nothing to tidy\n");

  const std::string spread =
      "# mine\nallow = [\n  \"bash(sleep 5)\",\n  \"bash(git status)\",\n  \"bash(git *)\",\n]\n"
      "deny = [\"bash(rm *)\"]\n";
  test::write_file(path, spread);
  EXPECT_EQ(tidy_rule_file(file, false),
            ".vexmoor/permissions.toml: proposed\n  - bash(sleep 5)\n  - bash(git status)\n"
            "  + bash(sleep *)\n");
  EXPECT_EQ(test::read_file(path), spread);
  EXPECT_EQ(tidy_rule_file(file, true),
            ".vexmoor/permissions.toml: written\n  - bash(sleep 5)\n  - bash(git status)\n"
            "  + bash(sleep *)\n");
  EXPECT_EQ(test::read_file(path),
            "# mine\nallow = [\n  \"bash(sleep *)\",\n  \"bash(git *)\",\n]\n"
            "deny = [\"bash(rm *)\"]\n");

  // One line stays one line; a repeat alone gives no item lines.
  test::write_file(path, "allow = [\"bash(ls)\", \"bash(ls)\"] # x\n");
  EXPECT_EQ(tidy_rule_file(file, true), ".vexmoor/permissions.toml: written\n");
  EXPECT_EQ(test::read_file(path), "allow = [\"bash(ls)\"] # x\n");

  // A comment line inside the list: never rewritten.
  const std::string commented = "allow = [\n  # keep\n  \"bash(git status)\",\n  \"bash(git *)\",\n]\n";
  test::write_file(path, commented);
  EXPECT_EQ(tidy_rule_file(file, true), ".vexmoor/permissions.toml: nothing to tidy\n");
  EXPECT_EQ(test::read_file(path), commented);
}

TEST(PermitTidy, PersonalFileTidiesTheProjectsSectionOnly) {
  test::TempDir dir;
  const auto path = (dir.path() / "permissions.toml").string();
  test::write_file(path,
                   "allow = [\"bash(git status)\", \"bash(git *)\"]\n"
                   "[project.\"/p\"]\nallow = [\"bash(sleep 1)\", \"bash(sleep 2)\"]\n");
  const TidyFile file{path, "~/.config/vexmoor/permissions.toml", "/p", RuleScope::Personal};
  EXPECT_EQ(tidy_rule_file(file, true),
            "~/.config/vexmoor/permissions.toml: written\n  - bash(sleep 1)\n"
            "  - bash(sleep 2)\n  + bash(sleep *)\n");
  EXPECT_EQ(test::read_file(path),
            "allow = [\"bash(git status)\", \"bash(git *)\"]\n"
            "[project.\"/p\"]\nallow = [\"bash(sleep *)\"]\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::permit

namespace vx::core::permit {
namespace VX_UNITY_ID {

// Another writer holding the lock past the wait: the file is left as it was
// and the report says why.
TEST(PermitTidy, LockHeldByAnotherWriterLeavesTheFile) {
  if (test::run_command("command -v flock").status != 0) GTEST_SKIP() << "flock is not installed";
  test::TempDir dir;
  const auto path = (dir.path() / "permissions.toml").string();
  const std::string text = "allow = [\"bash(sleep 5)\", \"bash(sleep 6)\"]\n";
  test::write_file(path, text);
  test::write_file(path + ".lock", "");
  const std::string lock = "'" + path + ".lock'";
  const std::string pid =
      test::run_command("flock -x " + lock + " sleep 5 </dev/null >/dev/null 2>&1 & echo $!").out;
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    held = test::run_command("flock -n " + lock + " true").status != 0;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held);
  TidyFile file{path, ".vexmoor/permissions.toml", std::nullopt, RuleScope::Project};
  file.lock_wait = std::chrono::seconds(1);
  EXPECT_EQ(tidy_rule_file(file, true),
            ".vexmoor/permissions.toml: not changed: permissions.toml is being written by another "
            "vexmoor: try again\n");
  EXPECT_EQ(test::read_file(path), text);
  (void)test::run_command("kill " + pid);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::permit
