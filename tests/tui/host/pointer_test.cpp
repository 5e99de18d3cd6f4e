// The mouse on the full-screen frame: what a selection copies, what a click
// opens, how far the transcript scrolls, and the text window it opens on a
// file or on the whole transcript.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "json/jsonw.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/keys.h"
#include "tui/app/mouse.h"
#include "tui/transcript/rows.h"
#include "tui/app/screen.h"
#include "tui/text/window.h"
#include "tui/term/select.h"

namespace vx::tui {
namespace VX_UNITY_ID {

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app(std::uint16_t columns = 40, std::uint16_t rows = 12) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = columns;
  options.rows = rows;
  return new_app(options, lookup);
}

// Paints a frame whose transcript holds the rows, as the terminal shows it.
void paint(App& app, const std::vector<std::string>& rows) {
  for (const auto& r : rows) app.transcript.pending_rows.push_back(r);
  const int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_TRUE(draw_frame(app, fd, t0).has_value());
  ::close(fd);
}

// SGR mouse reports at 0-based cells.
std::string press(int col, int row) {
  return "\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + "M";
}
std::string drag(int col, int row) {
  return "\x1b[<32;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + "M";
}
std::string release(int col, int row) {
  return "\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + "m";
}

AppAction type(App& app, const std::string& bytes) {
  return handle_event(app, InputBytes{bytes}, t0);
}

// The row of the transcript that holds `text` on screen.
int row_of(App& app, std::string_view text) {
  const auto& rows = screen_painter(app).prev_visible;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(PointerText, WordsLinksAndFilesUnderAClick) {
  struct Case {
    std::string row;
    std::uint64_t column;
    std::string word;
  };
  const Case words[] = {
      {"see README.md now", 6, "README.md"},
      {"see README.md now", 3, ""},  // on the space
      {"short", 9, ""},              // past the end
      {"\x1b[1mbold\x1b[0m word", 1, "bold"},
      {"日本 text", 2, "日本"},
  };
  for (const Case& c : words) {
    std::string word;
    (void)word_at_column(c.row, c.column, 80, word);
    EXPECT_EQ(word, c.word) << c.row << " @" << c.column;
  }

  struct Link {
    std::string word;
    std::optional<std::string> link;
  };
  const Link links[] = {
      {"https://e.x/a).", "https://e.x/a"},
      {"(http://e.x/b?q=1)»", "http://e.x/b?q=1"},
      {"https://", std::nullopt},
      {"https://.)", std::nullopt},
      {"word", std::nullopt},
  };
  for (const Link& l : links) EXPECT_EQ(link_in_word(l.word), l.link) << l.word;

  struct File {
    std::string word;
    std::optional<std::string> path;
    std::uint64_t line;
  };
  const File files[] = {
      {"README.md", "README.md", 0},
      {"README.md:3", "README.md", 3},
      {"`src/a.cpp:10:4`.", "src/a.cpp", 10},
      {"src/main.rs:0", std::nullopt, 0},
      {"1.2.3", std::nullopt, 0},
      {"src/", std::nullopt, 0},
      {"Makefile", std::nullopt, 0},
      {".bashrc", std::nullopt, 0},
      {"a.md:x", std::nullopt, 0},
      {"e.x://b", std::nullopt, 0},
  };
  for (const File& f : files) {
    auto got = file_in_word(f.word);
    ASSERT_EQ(got.has_value(), f.path.has_value()) << f.word;
    if (got) {
      EXPECT_EQ(got->path, *f.path) << f.word;
      EXPECT_EQ(got->line, f.line) << f.word;
    }
  }
}

TEST(PointerText, ASelectionReadsEitherWayWithoutTrailingSpaces) {
  const std::vector<std::string> rows = {"first row here   ", "\x1b[2mmiddle\x1b[0m row   ",
                                         "last row here"};
  const std::string forwards = selection_text(rows, 0, 6, 2, 3, 40);
  EXPECT_EQ(forwards, "row here\nmiddle row\nlast");
  EXPECT_EQ(selection_text(rows, 2, 3, 0, 6, 40), forwards);
  const std::vector<std::string> blank = {"     ", "   "};
  EXPECT_EQ(selection_text(blank, 0, 0, 1, 2, 40), "\n");
}

TEST(PointerApp, ADragCopiesWithANoticeAndOsc52) {
  App app = plain_app();
  app.screen.copy_by_program = true;
  paint(app, {"alpha beta gamma", "delta"});
  const int r = row_of(app, "alpha");
  ASSERT_GE(r, 0);
  AppAction a = type(app, press(6, r) + drag(9, r) + release(9, r));
  ASSERT_EQ(app_action_kind(a), AppActionKind::CopyWithProgram);
  EXPECT_EQ(std::get<ActCopyWithProgram>(a).text, "beta");
  ScreenPainter& p = screen_painter(app);
  EXPECT_EQ(p.notice_text, "copied 4 characters");
  std::string osc;
  push_osc52("beta", osc);
  EXPECT_NE(p.queued_in_frame.find(osc), std::string::npos);
  EXPECT_EQ(p.selection_state, 1u) << "the highlight stays";

  // One character: the singular; without the copy program only OSC 52.
  app.screen.copy_by_program = false;
  a = type(app, press(0, r + 1) + release(1, r + 1));
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
  EXPECT_EQ(p.notice_text, "copied 2 characters");
  a = type(app, press(0, r + 1) + release(0, r + 1));
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing) << "a click on a word that is no target";
  EXPECT_TRUE(p.notice_text.empty());

  // Blank cells: no copy, no notice; a key drops the selection.
  p.queued_in_frame.clear();
  a = type(app, press(20, r) + release(30, r));
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
  EXPECT_TRUE(p.notice_text.empty());
  EXPECT_TRUE(p.queued_in_frame.empty());
  (void)type(app, "x");
  EXPECT_EQ(p.selection_state, 0u);
  EXPECT_EQ(app.line.input, "x");
}

TEST(PointerApp, AOneCharacterSelectionSaysCharacter) {
  App app = plain_app();
  paint(app, {"xy"});
  const int r = row_of(app, "xy");
  (void)type(app, press(0, r) + drag(1, r) + release(0, r));
  // The release on the start cell is a click, not a selection of one.
  EXPECT_TRUE(screen_painter(app).notice_text.empty());
  (void)type(app, press(1, r) + release(0, r));
  EXPECT_EQ(screen_painter(app).notice_text, "copied 2 characters");
  (void)type(app, press(0, r) + drag(1, r) + release(1, r));
  EXPECT_EQ(screen_painter(app).notice_text, "copied 2 characters");
  App one = plain_app();
  paint(one, {"x  y"});
  const int r1 = row_of(one, "x  y");
  (void)type(one, press(0, r1) + release(1, r1));
  EXPECT_EQ(screen_painter(one).notice_text, "copied 1 character");
}

TEST(PointerApp, ClicksOpenLinksAndFiles) {
  App app = plain_app(30);
  // The link is folded over two rows by the 30-column frame.
  paint(app, {"https://e.x/a/very/long/path/xyz/q).", "see README.md:3 and it"});
  const int r = row_of(app, "https://");
  ASSERT_GE(r, 0);
  ASSERT_EQ(row_of(app, "yz/q)."), r + 1);
  for (int row : {r, r + 1}) {
    AppAction a = type(app, press(8 - 7 * (row - r), row) + release(8 - 7 * (row - r), row));
    ASSERT_EQ(app_action_kind(a), AppActionKind::OpenUrl) << row;
    EXPECT_EQ(std::get<ActOpenLink>(a).link, "https://e.x/a/very/long/path/xyz/q");
    EXPECT_EQ(screen_painter(app).notice_text, "opening the link");
  }
  const int f = row_of(app, "README");
  AppAction a = type(app, press(6, f) + release(6, f));
  ASSERT_EQ(app_action_kind(a), AppActionKind::OpenFile);
  EXPECT_EQ(std::get<ActOpenFile>(a).path, "README.md");
  EXPECT_EQ(std::get<ActOpenFile>(a).line, 3u);
  EXPECT_EQ(screen_painter(app).notice_text, "opening the file");
  // On nothing: nothing.
  a = type(app, press(28, f) + release(28, f));
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
}

TEST(PointerApp, ScrollingStopsAtTheTopAndTheEnd) {
  App app = plain_app(40, 12);
  std::vector<std::string> rows;
  for (int i = 0; i < 30; ++i) rows.push_back("line " + std::to_string(i));
  paint(app, rows);
  const Scrollback& sb = screen_painter(app).scrollback;
  const std::uint64_t top = sb.total_rows - sb.viewport_height;
  (void)type(app, "\x1b[<64;5;3M");  // wheel up
  EXPECT_EQ(sb.scroll_offset, 3u);
  for (int i = 0; i < 10; ++i) (void)type(app, "\x1b[5~");  // PageUp
  EXPECT_EQ(sb.scroll_offset, top);
  (void)type(app, "\x1b[6~");  // PageDown: half of the 12 rows
  EXPECT_EQ(sb.scroll_offset, top - 6);
  (void)type(app, "\x1b[1;5F");  // Ctrl+End
  EXPECT_EQ(sb.scroll_offset, 0u);
  (void)type(app, "\x1b[6~");
  EXPECT_EQ(sb.scroll_offset, 0u);
  (void)type(app, "\x1b[<65;5;3M");  // wheel down at the end
  EXPECT_EQ(sb.scroll_offset, 0u);
}

TEST(PointerApp, CopyProgramIsLeftOutRemotelyAndWhereTheTerminalCopies) {
  struct Case {
    std::vector<platform::EnvPair> env;
    bool wanted;
  };
  const Case cases[] = {
      {{}, true},
      {{{"SSH_TTY", "/dev/pts/3"}}, false},
      {{{"SSH_CONNECTION", ""}}, true},
      {{{"TERM", "xterm-kitty"}}, false},
      {{{"TERM_PROGRAM", "WezTerm"}}, false},
      {{{"TERM_PROGRAM", "tmux"}, {"TERM", "xterm-ghostty"}}, true},
  };
  for (const Case& c : cases) {
    platform::PairListEnv env(c.env);
    EXPECT_EQ(copy_program_wanted(env), c.wanted) << (c.env.empty() ? "" : c.env[0].first);
  }
}

std::string window_text(App& app) {
  const int fd = ::open("/dev/null", O_WRONLY);
  EXPECT_TRUE(draw_frame(app, fd, t0).has_value());
  ::close(fd);
  std::string out;
  for (const auto& r : app.screen.frame_rows) out += r + "\n";
  return out;
}

TEST(PointerWindow, AFileExcerptStartsAtItsLineAndNeutralisesEscapes) {
  App app = plain_app(40, 12);
  std::string body = "5\nfive\nsix\n\tseven \x1b]52;c;QUJD\x07\x1b]0;t\x07\neight";
  for (int i = 9; i <= 30; ++i) body += "\nline " + std::to_string(i);
  show_file_excerpt(app.text, app.screen, "notes.txt:7", body);
  ASSERT_TRUE(app.text.pager.open);
  EXPECT_EQ(app.text.pager.title, "notes.txt:7");
  ASSERT_EQ(app.text.pager.lines.size(), 26u);
  EXPECT_EQ(app.text.pager.lines[0].text, " 5  five");
  EXPECT_EQ(app.text.pager.lines[2].style, StyleSlot::selected);
  EXPECT_EQ(app.text.pager.lines[2].text.find('\x1b'), std::string::npos) << app.text.pager.lines[2].text;
  EXPECT_NE(app.text.pager.lines[2].text.find(" 7      seven"), std::string::npos)
      << app.text.pager.lines[2].text;
  const std::string shown = window_text(app);
  EXPECT_EQ(app.text.pager.scroll, 2u);
  EXPECT_EQ(shown.find("five"), std::string::npos) << shown;
  EXPECT_NE(shown.find("seven"), std::string::npos) << shown;

  show_file_excerpt(app.text, app.screen, "empty.txt", "1\n");
  EXPECT_EQ(app.text.pager.title, "empty.txt");
  show_file_excerpt(app.text, app.screen, "none.txt", "1");
  ASSERT_EQ(app.text.pager.lines.size(), 1u);
  EXPECT_EQ(app.text.pager.lines[0].text, "(empty)");

  // A file that cannot be shown: its sentence as a notice, no window.
  App other = plain_app();
  show_file_result(other, FileExcerpt{"bin:1", "", "bin: not text"});
  EXPECT_FALSE(other.text.pager.open);
  EXPECT_NE(other.transcript.pending_rows.back().find("bin: not text"), std::string::npos);
}

TEST(PointerWindow, CtrlOShowsTheTranscriptAndFindsInIt) {
  App app = plain_app(60, 14);
  log_whole(app, kLogUserMessage, "hi");
  log_whole(app, kLogToolCall, "bash ls");
  log_whole(app, kLogToolOutput, "a\nb");
  log_whole(app, kLogAnswer, "Here it is.");
  for (int i = 0; i < 20; ++i) log_whole(app, kLogAnswer, "filler " + std::to_string(i));
  (void)type(app, "\x0f");  // Ctrl+O
  ASSERT_TRUE(app.text.pager.open);
  EXPECT_EQ(app.text.pager.lines[0].text, "› hi");
  EXPECT_EQ(app.text.pager.lines[1].text, "");
  EXPECT_EQ(app.text.pager.lines[2].text, "● bash ls");
  EXPECT_EQ(app.text.pager.lines[3].text, "  a");
  std::string shown = window_text(app);
  EXPECT_NE(shown.find("filler 19"), std::string::npos) << "opens at the end:\n" << shown;
  (void)type(app, "/bash\r");
  shown = window_text(app);
  EXPECT_NE(shown.find("● bash ls"), std::string::npos) << shown;
  EXPECT_TRUE(app.line.input.empty()) << "the window took the keys";
  for (int i = 0; i < 2; ++i) {
    (void)type(app, "\x1b");
    (void)flush_pending_escape(app, t0);
  }
  EXPECT_FALSE(app.text.pager.open);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
