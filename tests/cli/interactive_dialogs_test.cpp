// The menus and dialogs of the interactive session, end to end: the real
// program in tmux against the scripted provider on 127.0.0.1, in a temporary
// git project with a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;

// The screen's row that begins (after blanks) with the text, or "".
std::string row_starting(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, text.size(), text) == 0) return line;
  }
  return {};
}

// `/` lists the commands in the table's order, the typed word narrows them,
// Enter completes an argument word before it runs anything, and Esc hides
// the menu until the line changes.
TEST(InteractiveDialogs, SlashMenuListsNarrowsAndCompletes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l /");
  ASSERT_TRUE(t.wait_for_text("› /new")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("/resume")) << t.screen();
  // Short names line their descriptions up at column 15.
  const std::string row = row_starting(t.screen(), "› /new");
  EXPECT_EQ(row.find("start the conversation afresh") - row.find("›"), std::string("› /new").size() + 8)
      << row;
  t.send_keys("-l mod");
  ASSERT_TRUE(t.wait_for_text("/accounts")) << t.screen();
  EXPECT_FALSE(row_starting(t.screen(), "› /model").empty()) << t.screen();
  EXPECT_TRUE(row_starting(t.screen(), "/new").empty()) << t.screen();
  t.send_keys("Escape");
  EXPECT_TRUE(t.wait_for([&] { return row_starting(t.screen(), "/accounts").empty(); }))
      << t.screen();
  t.send_keys("-l e");
  EXPECT_TRUE(t.wait_for_text("› /model")) << t.screen();

  t.send_keys("C-u");
  t.send_keys("-l '/effort h'");
  ASSERT_TRUE(t.wait_for_text("deep reasoning")) << t.screen();
  t.send_keys("Enter");
  // The line's trailing space leaves no word to offer: the menu is gone.
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("deep reasoning") == std::string::npos; }))
      << t.screen();
  EXPECT_FALSE(row_starting(t.screen(), "› /effort high").empty()) << t.screen();
  EXPECT_EQ(server.requests().size(), 0u);
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// An `@` word lists the directory it names; Tab writes the entry, a
// directory with its slash and listed at once, a name with a space escaped.
TEST(InteractiveDialogs, AtWordCompletesPaths) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  test::write_file(t.project() / "src" / "main.cpp", "int main() {}\n");
  test::write_file(t.project() / "my file", "x");
  test::write_file(t.project() / ".env.sample", "x");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l '@sr'");
  ASSERT_TRUE(t.wait_for_text("src/")) << t.screen();
  t.send_keys("Tab");
  EXPECT_TRUE(t.wait_for_text("› @src/")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("main.cpp")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("-l '@.'");
  EXPECT_TRUE(t.wait_for_text(".env.sample")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("-l '@my'");
  ASSERT_TRUE(t.wait_for_text("my file")) << t.screen();
  t.send_keys("Tab");
  EXPECT_TRUE(t.wait_for_text("› @my\\ file")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
