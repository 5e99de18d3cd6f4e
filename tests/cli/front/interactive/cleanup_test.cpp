// The cleanup checklist on a real terminal: drawn inline, toggled, cancelled
// and confirmed, with the terminal's modes given back as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cleanup_fixture.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

test::TmuxOptions cleanup_terminal(const fs::path& repo) {
  test::TmuxOptions options;
  options.columns = 80;
  options.rows = 24;
  options.model_args.clear();
  options.settings.clear();
  options.directory = repo;
  return options;
}

TEST(InteractiveCleanup, ToggleAndCancel) {
  test::TempDir root;
  const fs::path repo = test_cleanup::make_cleanup_fixture(root.path());
  ASSERT_FALSE(repo.empty());
  {
    test::TmuxRun t("", "cleanup --days 0", "", cleanup_terminal(repo));
    ASSERT_TRUE(t.wait_for_text("cleanup: what to remove (6 of 6 checked)")) << t.screen();
    EXPECT_NE(t.screen(true).find("\x1b[7m> [x] worktree"), std::string::npos) << t.screen(true);
    t.send_keys("Space");
    ASSERT_TRUE(t.wait_for_text("(5 of 6 checked)")) << t.screen();
    EXPECT_NE(t.screen().find("> [ ] worktree"), std::string::npos);
    t.send_keys("Escape");
    ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_NE(t.screen().find("cleanup: cancelled, nothing removed"), std::string::npos);
    EXPECT_EQ(t.screen().find("what to remove"), std::string::npos) << t.screen();
    EXPECT_EQ(t.file("stty.before"), t.file("stty.after"));
  }
  EXPECT_TRUE(fs::exists(repo / "target" / "wt-old"));
  EXPECT_NE(test_cleanup::git_out(repo, "branch").find("done1"), std::string::npos);
}

// Everything offered goes: the worktree first, then its branch in the same
// run; the dirty worktree was never offered.
TEST(InteractiveCleanup, ConfirmRemovesTheChosen) {
  test::TempDir root;
  const fs::path repo = test_cleanup::make_cleanup_fixture(root.path());
  ASSERT_FALSE(repo.empty());
  test::TmuxRun t("", "cleanup --days 0", "", cleanup_terminal(repo));
  ASSERT_TRUE(t.wait_for_text("(6 of 6 checked)")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.screen();
  const std::string screen = t.screen();
  for (const std::string& line :
       {"removed worktree " + (repo / "target" / "wt-a").string(), std::string("removed branch done1"),
        std::string("removed branch pr/wt-a"),
        std::string("removed orphaned directory target/wt-old (1.5 KiB)"),
        std::string("removed remote-tracking branch origin/gone"), std::string("6 removed, ")})
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  EXPECT_EQ(t.file("stty.before"), t.file("stty.after"));
  EXPECT_FALSE(fs::exists(repo / "target" / "wt-old"));
  EXPECT_FALSE(fs::exists(repo / "target" / "wt-a"));
  EXPECT_TRUE(fs::exists(repo / "target" / "wt-b" / "dirt"));
  const std::string listed = test_cleanup::git_out(repo, "worktree list --porcelain");
  EXPECT_EQ(listed.find("prunable"), std::string::npos) << listed;
  EXPECT_EQ(test_cleanup::git_out(repo, "branch -a --format='%(refname:short)'"),
            "main\npr/wt-b\norigin/main\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
