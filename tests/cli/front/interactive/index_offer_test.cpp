// The index-exclusion offer end to end: a project over index_max_mib refuses
// its index, the offer lists the generated directory, and accepting it
// appends the rule to .gitignore and builds the index without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

TEST(InteractiveIndexOffer, AcceptedExclusionsGoToGitignoreAndTheIndexIsBuilt) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir project;
  for (int i = 0; i < 4; ++i)
    test::write_file(project.path() / "src" / ("m" + std::to_string(i) + ".cpp"),
                     "int m() { return 0; }\n");
  for (int i = 0; i < 2; ++i)
    test::write_file(project.path() / "node_modules" / ("p" + std::to_string(i) + ".js"),
                     std::string(1 << 20, 'x'));
  ASSERT_EQ(test::run_command("git -C '" + project.path().string() + "' init -q").status, 0);
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nindex = \"on\"\nindex_max_mib = 1\n";
  options.directory = project.path();
  test::TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("Index exclusions: Warning: paths may contain source."))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("/node_modules/ · estimated 2 MiB, 2 files")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("Skip exclusions")) << t.screen();
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for_text("Add checked rules + rebuild")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("code index ready: 5 files")) << t.screen();
  EXPECT_EQ(test::read_file(project.path() / ".gitignore"), "/node_modules/\n");
  EXPECT_EQ(test::run_command("git -C '" + project.path().string() +
                              "' check-ignore -q node_modules/p0.js")
                .status,
            0);
  EXPECT_NE(test::run_command("git -C '" + project.path().string() + "' check-ignore -q src/m0.cpp")
                .status,
            0);
  test::type_line(t, "/index");
  EXPECT_TRUE(t.wait_for_text("code index (on): 5 files")) << t.screen();
  test::quit(t);
}

// A project whose one build output is over index_max_mib: its index is
// refused with an exclusion offer.
test::TmuxOptions refused_project(const test::TempDir& project) {
  test::write_file(project.path() / "build" / "big.o", std::string((1 << 20) + 1, 'x'));
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nindex = \"on\"\nindex_max_mib = 1\n";
  options.directory = project.path();
  return options;
}

// A small file of the refused tree is estimated in bytes, and the refusal's
// line stands in the offer as a sentence of its own.
TEST(InteractiveIndexOffer, ASmallFileIsEstimatedInBytesAndTheTextReadsAsSentences) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir project;
  test::write_file(project.path() / "README", "hello world");
  test::TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, refused_project(project));
  ASSERT_TRUE(t.wait_for_text("/build/ · estimated 2 MiB, 1 file")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("/README · estimated 11 bytes, 1 file")) << t.screen();
  // The dialog folds its text over rows: joined, it reads as sentences.
  std::string text;
  std::istringstream rows(t.screen());
  for (std::string row; std::getline(rows, row);) {
    const std::size_t start = row.find_first_not_of(" │▌");
    if (start == std::string::npos) continue;
    std::string words = row.substr(start);
    while (!words.empty() && (words.back() == ' ')) words.pop_back();
    text += words + " ";
  }
  EXPECT_NE(text.find("not existing tracked files. The tree exceeds 1 MiB"), std::string::npos)
      << text;
  EXPECT_NE(text.find("file types not checked. Append checked exclusions"), std::string::npos)
      << text;
  test::press_escape(t);
  test::quit(t);
}

// The offer shown at start is skipped with Esc.
void skip_first_offer(test::TmuxRun& t) {
  ASSERT_TRUE(t.wait_for_text("/build/ · estimated 2 MiB, 1 file")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "Index exclusions")) << t.screen();
}

TEST(InteractiveIndexOffer, SkippingTheOfferLeavesTheProjectAlone) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir project;
  test::TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, refused_project(project));
  skip_first_offer(t);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(fs::exists(project.path() / ".gitignore"));
  test::type_line(t, "/index");
  EXPECT_TRUE(
      t.wait_for_text("Last build was not completed: the tree exceeds 1 MiB (index_max_mib)"))
      << t.screen();
  test::quit(t);
}

// An offer refused while a turn runs waits aside and comes back once the turn
// has ended; one made stale by /index rm meanwhile does not.
TEST(InteractiveIndexOffer, AnOfferParkedDuringATurnComesBackUnlessTheIndexIsRemoved) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::silent_answer());
  server.push(test::silent_answer());
  test::TempDir project;
  test::TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, refused_project(project));
  skip_first_offer(t);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string waits = "exclusion choices will wait until the input is free";
  auto count = [&](const std::string& text) {
    const std::string screen = t.screen();
    std::size_t n = 0;
    for (std::size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
      ++n;
    return n;
  };
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "kept");
    test::type_line(t, "take your time");
    const std::size_t asked = remove ? 2 : 1;
    ASSERT_TRUE(t.wait_for([&] { return server.requests().size() == asked; })) << t.screen();
    test::type_line(t, "/index build");
    ASSERT_TRUE(t.wait_for([&] { return count(waits) == asked; })) << t.screen();
    if (remove) {
      test::type_line(t, "/index rm");
      ASSERT_TRUE(t.wait_for_text("code index: dropped")) << t.screen();
    }
    t.send_keys("C-c");
    if (!remove) {
      ASSERT_TRUE(t.wait_for_text("Index exclusions")) << t.screen();
      EXPECT_TRUE(t.wait_for_text("/build/ · estimated 2 MiB, 1 file")) << t.screen();
      t.send_keys("Escape");
      ASSERT_TRUE(test::gone(t, "Index exclusions")) << t.screen();
    } else {
      // The person's next command is answered with no offer in its way.
      test::type_line(t, "/index");
      ASSERT_TRUE(t.wait_for_text("code index (on): ")) << t.screen();
      EXPECT_EQ(count("Index exclusions"), 0u) << t.screen();
    }
  }
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
