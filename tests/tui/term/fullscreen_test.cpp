#include "tui/term/fullscreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/term_replay.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

using Segment = test::TermSegment;

std::vector<std::string> replay(const std::vector<std::vector<Segment>>& terminals) {
  return test::replay_in_terminal(terminals);
}

std::string bold(std::string_view s) {
  return "\x1b[1m" + std::string(s) + "\x1b[0m";
}

// A painter driven frame by frame, with every byte it produced kept for the replay.
struct Screen {
  Screen(std::uint16_t c, std::uint16_t r) : p(make_screen_painter(c, r)) {
    segments.push_back({c, r, {}});
  }

  FrameView view(const std::vector<std::string>& lines) const {
    FrameView v;
    v.new_rows = lines;
    v.bottom_rows = bottom;
    v.cursor_row = bottom.empty() ? 0 : bottom.size() - 1;
    v.cursor_column = cursor_column;
    v.full_height = full_height;
    return v;
  }

  std::string_view paint(const std::vector<std::string>& lines = {}) {
    last = paint_fullscreen(p, view(lines));
    segments.back().bytes += last;
    return last;
  }

  void resize(std::uint16_t c, std::uint16_t r) {
    set_terminal_size(p, c, r);
    segments.push_back({c, r, {}});
  }

  // The bytes of one full redraw of the current frame by a painter that saw only its result:
  // the lines held, the scroll position, the sidebar, the top-row texts and the selection.
  std::string redraw_bytes() const {
    ScreenPainter q = make_screen_painter(p.columns, p.rows);
    std::vector<std::string> rows(p.sidebar_rows.begin(),
                                  p.sidebar_rows.begin() + static_cast<long>(p.sidebar_count));
    store_sidebar_rows(q, rows, p.sidebar_style, p.sidebar_width);
    store_flash_text(q, p.flash_text, p.flash_style);
    q.header_line = p.header_line;
    q.notice_text = p.notice_text;
    const std::vector<std::string> lines(p.scrollback.lines.begin(), p.scrollback.lines.end());
    FrameView v = view(lines);
    (void)paint_fullscreen(q, v);
    set_scroll_offset(q.scrollback, p.scrollback.scroll_offset);
    q.selection_state = p.selection_state;
    q.sel_start_row = p.sel_start_row;
    q.sel_start_col = p.sel_start_col;
    q.sel_end_row = p.sel_end_row;
    q.sel_end_col = p.sel_end_col;
    q.full_redraw = true;
    q.transcript_valid = false;
    v.new_rows = {};
    return std::string(paint_fullscreen(q, v));
  }

  // Keeps the screen so far and one full redraw of the current frame, to compare later.
  void check() {
    checks.push_back(segments);
    checks.push_back({{p.columns, p.rows, redraw_bytes()}});
  }

  ScreenPainter p;
  std::vector<std::vector<Segment>> checks;
  std::vector<std::string> bottom{"\x1b[2mstatus: ready\x1b[0m", "> "};
  std::uint64_t cursor_column = 2;
  bool full_height = false;
  std::string last;
  std::vector<Segment> segments;
};

std::vector<std::string> numbered(int from, int to, std::string_view stem = "line") {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::string(stem) + " " + std::to_string(i));
  return out;
}

// The sequences of frames the interface paints, each replayed into a real terminal and
// compared with one full redraw of its last frame.
TEST(ScreenPainter, IncrementalPaintsShowTheFullRedraw) {
  REQUIRE_TERMINAL_PEER();
  const std::string wide = "\xe4\xb8\xad\xe6\x96\x87 wide text \xf0\x9f\x98\x80 end";
  const std::string long_styled =
      "plain start " + bold("a bold span that runs on and folds over the next rows of the screen") +
      " and a plain tail that folds once more at the width of the frame";
  const struct Case {
    const char* name;
    void (*run)(Screen&);
    std::uint16_t cols, rows;
  } cases[] = {
      {"streamed lines",
       [](Screen& s) {
         for (int f = 0; f < 12; ++f) {
           s.bottom[0] =
               "\x1b[2mworking " + std::string(static_cast<std::size_t>(f % 4), '.') + "\x1b[0m";
           s.paint(numbered(f * 3, f * 3 + 3));
           if (f % 4 == 1) s.check();
         }
       },
       60, 12},
      {"scrolled back 10 then 3 new rows",
       [](Screen& s) {
         s.paint(numbered(0, 40));
         set_scroll_offset(s.p.scrollback, 10);
         s.paint();
         s.check();
         s.paint(numbered(40, 43));
         EXPECT_EQ(s.p.scrollback.scroll_offset, 13u);
         EXPECT_TRUE(s.last.empty()) << "the view must keep showing the same rows";
       },
       40, 10},
      {"width changes",
       [](Screen& s) {
         s.paint(numbered(0, 30, "a line long enough to fold when the window gets narrower"));
         s.resize(30, 12);
         s.paint(numbered(30, 32));
         s.check();
         s.resize(90, 14);
         s.paint();
         s.check();
         s.resize(45, 9);
         s.paint(numbered(32, 33));
       },
       70, 12},
      {"sidebar at 119 and 120 columns",
       [](Screen& s) {
         const std::vector<std::string> side{"Session", "\x1b[1mtodo\x1b[0m", "- one", "- two"};
         store_sidebar_rows(s.p, side, "\x1b[2m", kDefaultSidebarWidth);
         s.paint(numbered(0, 20, "transcript row that is a bit longer than others"));
         const std::vector<std::string> side2{"Session", "\x1b[1mtodo\x1b[0m", "- one done"};
         store_sidebar_rows(s.p, side2, "\x1b[2m", kDefaultSidebarWidth);
         s.paint();
         s.check();
         s.resize(119, 12);
         s.paint(numbered(20, 22));
         s.resize(120, 12);
         s.paint();
       },
       120, 12},
      {"a selection",
       [](Screen& s) {
         s.paint(numbered(0, 15, "select some of this text"));
         s.p.selection_state = 1;
         s.p.sel_start_row = 5;
         s.p.sel_start_col = 30;
         s.p.sel_end_row = 2;
         s.p.sel_end_col = 7;
         s.paint();
         s.check();
         s.p.sel_end_row = 7;
         s.p.sel_end_col = 3;
         s.paint();
       },
       40, 10},
      {"a top-row notice",
       [](Screen& s) {
         s.p.header_line = "\x1b[1msession header\x1b[0m";
         s.p.transcript_valid = false;
         s.paint(numbered(0, 15));
         store_flash_text(s.p, "saved", "\x1b[32m");
         s.paint();
         s.check();
         s.p.notice_text = "copied 12 characters";
         s.p.transcript_valid = false;
         s.paint();
         s.check();
         s.p.notice_text.clear();
         store_flash_text(s.p, "", "");
         s.p.header_line.clear();
         s.p.transcript_valid = false;
         s.paint(numbered(15, 16));
       },
       50, 8},
      {"a streamed answer beside the sidebar, with its line in progress below",
       [](Screen& s) {
         const std::vector<std::string> side{"Session", "\x1b[1mtodo\x1b[0m", "- one", "- two"};
         store_sidebar_rows(s.p, side, "\x1b[2m", kDefaultSidebarWidth);
         s.p.header_line = "\x1b[1mheader\x1b[0m";
         s.p.transcript_valid = false;
         s.paint(numbered(0, 6, "an earlier row"));
         const std::vector<std::string> status = s.bottom;
         for (int f = 0; f < 40; ++f) {
           // The line in progress grows, leaves for the transcript, or is not there.
           const std::string progress =
               "\x1b[3mpartial\x1b[0m " + std::string(static_cast<std::size_t>(f % 5) * 7, 'x');
           s.bottom = status;
           if (f % 6 != 5) s.bottom.insert(s.bottom.begin(), progress);
           std::vector<std::string> lines;
           for (int k = 0; k < f % 4; ++k)
             lines.push_back(f % 3 ? bold("answer " + std::to_string(f)) + " text"
                                   : "short " + std::to_string(f));
           s.paint(lines);
           if (f % 9 == 4) s.check();
           if (f == 20) {
             set_scroll_offset(s.p.scrollback, 3);
             s.paint();
             s.check();
             set_scroll_offset(s.p.scrollback, 0);
           }
         }
       },
       130, 16},
      {"a slow stream: one row rewritten from where it changed",
       [](Screen& s) {
         const std::vector<std::string> side{"Session", "\x1b[1mtps\x1b[0m 12", "- one"};
         store_sidebar_rows(s.p, side, "\x1b[2m", kDefaultSidebarWidth);
         const std::vector<std::string> status = s.bottom;
         const std::string e_acute = "cafe\xcc\x81";
         // What the row in progress shows, frame after frame: text that grows a few bytes at a
         // time, a style that opens and changes mid-row, a row that shrinks, wide characters,
         // characters that share their first bytes, and combining marks at the place it changes.
         const std::vector<std::string> frames{
             "The",
             "The ans",
             "The answer ",
             "The answer \x1b[1mgrows",
             "The answer \x1b[1mgrows in bo\x1b[0m",
             "The answer \x1b[1mgrows in bold\x1b[0m, then \x1b[32mgreen",
             "The answer \x1b[1mgrows in bold\x1b[0m, then \x1b[33myellow\x1b[0m",
             "The answer **grows",
             "The answer",
             "",
             "\xe4\xb8\xad\xe6\x96\x87",
             "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",
             "\xe4\xb8\xadx",
             "\xe4\xb8\xad\xe4\xb8\xb0 wide",
             "cafe",
             e_acute,
             e_acute + "s and more",
             "cafe!",
             "ok \xe2\x9c\x94",
             "ok \xe2\x9c\x94\xef\xb8\x8f done",
             "\x1b[7mreverse\x1b[27m and \x1b[4munder",
             "\x1b[7mreverse\x1b[27m and \x1b[4munderlined to the sidebar's edge and on past it "
             "into "
             "the text the sidebar hides from view",
             "\x1b[7mreverse\x1b[27m and \x1b[4munderlined to the sidebar's edge",
         };
         for (std::size_t f = 0; f < frames.size(); ++f) {
           s.bottom = status;
           s.bottom.insert(s.bottom.begin(), frames[f]);
           s.bottom[1] = "\x1b[2mworking \xc2\xb7 " + std::to_string(f / 4) + "s\x1b[0m";
           if (f % 3 == 0) {
             const std::vector<std::string> ticked{
                 "Session", "\x1b[1mtps\x1b[0m " + std::to_string(12 + f * 7), "- one"};
             store_sidebar_rows(s.p, ticked, "\x1b[2m", kDefaultSidebarWidth);
           }
           s.paint();
           s.check();
         }
         s.bottom = status;
         s.paint({frames.back()});
       },
       130, 10},
      {"short lines beside a long sidebar: the scroll leaves the sidebar's rows",
       [](Screen& s) {
         std::vector<std::string> side;
         for (int i = 0; i < 8; ++i)
           side.push_back("\x1b[1msidebar row\x1b[0m " + std::to_string(i) +
                          " with words enough to fill it");
         store_sidebar_rows(s.p, side, "\x1b[2m", kDefaultSidebarWidth);
         for (int f = 0; f < 14; ++f) {
           std::vector<std::string> lines;
           for (int k = 0; k <= f % 3; ++k) lines.push_back(f % 2 ? "" : "x" + std::to_string(f));
           s.paint(lines);
           if (f % 4 == 2) s.check();
         }
         // A scroll by one row writes the short rows beside the sidebar, not its long rows.
         s.paint(numbered(0, 1, "y"));
         EXPECT_LT(s.last.size(), 200u) << s.last;
       },
       130, 12},
      {"the 20,001st line",
       [](Screen& s) {
         s.paint(numbered(0, 20'000));
         set_scroll_offset(s.p.scrollback, s.p.scrollback.total_rows);
         s.paint();
         s.check();
         const std::uint64_t before = s.p.scrollback.total_rows;
         s.paint(std::vector<std::string>{"the line after the cap"});
         EXPECT_EQ(s.p.scrollback.lines.size(), kScrollbackLineCap);
         EXPECT_EQ(s.p.scrollback.lines.front(), "line 1");
         EXPECT_EQ(s.p.scrollback.total_rows, before);
         EXPECT_EQ(s.p.scrollback.scroll_offset, s.p.scrollback.total_rows);
         set_scroll_offset(s.p.scrollback, 0);
         s.paint();
       },
       40, 8},
  };
  std::vector<std::vector<Segment>> terminals;
  std::vector<const char*> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.cols, c.rows);
    s.paint({wide, long_styled});
    c.run(s);
    s.check();
    for (auto& t : s.checks) terminals.push_back(std::move(t));
    names.resize(terminals.size() / 2, c.name);
  }
  const std::vector<std::string> screens = replay(terminals);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_FALSE(screens[2 * i + 1].empty());
    EXPECT_EQ(screens[2 * i], screens[2 * i + 1]) << "check " << i;
  }
}

// An answer streamed line by line beside the sidebar costs about its own bytes: the
// transcript scrolls in the terminal and only the new row and the line in progress are written.
TEST(ScreenPainter, StreamedLinesCostAboutTheirOwnBytes) {
  Screen s(160, 48);
  const std::vector<std::string> side{"Session", "\x1b[1mtodo\x1b[0m", "- one", "- two"};
  store_sidebar_rows(s.p, side, "\x1b[2m", kDefaultSidebarWidth);
  s.paint(numbered(0, 60, "an earlier row of the transcript"));
  const std::vector<std::string> status = s.bottom;
  std::size_t text = 0, written = 0;
  for (int line = 0; line < 200; ++line) {
    const std::string words =
        "line " + std::to_string(line) +
        " of the answer, as it streams in word by word, and on to the width of a paragraph row";
    // Each line grows in pieces in the row below the transcript, as a frame a thirtieth of a
    // second apart shows a provider's pace, then joins the transcript.
    for (std::size_t at = 32; at < words.size(); at += 32) {
      s.bottom = status;
      s.bottom.insert(s.bottom.begin(), words.substr(0, at));
      written += s.paint().size();
    }
    s.bottom = status;
    written += s.paint({words}).size();
    text += words.size() + 1;
  }
  EXPECT_LE(written, 3 * text) << written << " bytes written for " << text << " bytes of text";
}

// At a slow pace each frame adds a few characters to a styled row: only they are written, after
// a cursor move and the style in force where they start, and the cursor goes back.
TEST(ScreenPainter, ARowGrowingSlowlyCostsWhatItGained) {
  Screen s(160, 48);
  const std::vector<std::string> side{"Session", "\x1b[1mtodo\x1b[0m", "- one", "- two"};
  store_sidebar_rows(s.p, side, "\x1b[2m", kDefaultSidebarWidth);
  s.paint(numbered(0, 60, "an earlier row of the transcript"));
  const std::vector<std::string> status = s.bottom;
  const std::string line = "- item 3: " + bold("the painter") + " writes only what changed and " +
                           "\x1b[36mcode 3\x1b[0m, word by word, to the width of the row";
  std::size_t written = 0, frames = 0;
  for (std::size_t columns = 3; columns < styled_width(line) + 3; columns += 3) {
    s.bottom = status;
    s.bottom.insert(s.bottom.begin(), std::string(cut_styled_row(line, columns).kept));
    written += s.paint().size();
    ++frames;
  }
  EXPECT_LE(written, line.size() + frames * 24) << written << " bytes in " << frames << " frames";
}

TEST(ScreenPainter, RepeatedPaintWritesNothingButWhatIsQueued) {
  Screen s(40, 8);
  s.p.header_line = "header";
  store_flash_text(s.p, "flash", "\x1b[33m");
  s.paint(numbered(0, 20));
  EXPECT_FALSE(s.last.empty());
  EXPECT_TRUE(s.paint().empty());

  s.p.title = "first";
  EXPECT_EQ(s.paint(), "\x1b[22;0t\x1b]2;first\x1b\\");
  s.p.title = "second";
  EXPECT_EQ(s.paint(), "\x1b]2;second\x1b\\");
  s.p.bell_pending = true;
  EXPECT_EQ(s.paint(), "\a");
  s.p.bell_pending = true;
  s.p.queued = "\x1b]9;done\a";
  EXPECT_EQ(s.paint(), "\x1b]9;done\a");
  EXPECT_FALSE(s.p.bell_pending);
  EXPECT_TRUE(s.paint().empty());
}

// A row that leaves bold open (as the turn's message rows do) must not make the rows after
// it bold, neither in the transcript nor in the bottom rows.
TEST(ScreenPainter, NoStyleLeaksFromOneRowIntoTheNext) {
  REQUIRE_TERMINAL_PEER();
  Screen s(30, 6);
  s.bottom = {"\x1b[1mworking", "plain bottom", "\x1b[4mcut far beyond the width of the screen"};
  s.paint({"\x1b[1mopen bold row", "plain row"});
  const std::string screen = replay({s.segments})[0];
  // Rows 1 and 2 are the transcript (row 0 is empty above it), 3 to 5 the bottom rows.
  std::vector<std::string> attrs;
  std::size_t at = 0;
  while ((at = screen.find("\nA:", at)) != std::string::npos) {
    at += 3;
    attrs.push_back(screen.substr(at, screen.find('\n', at) - at));
  }
  ASSERT_EQ(attrs.size(), 6u) << screen;
  EXPECT_EQ(attrs[1], "1*13,0*17");
  EXPECT_EQ(attrs[2], "0*30");
  EXPECT_EQ(attrs[3], "1*7,0*23");
  EXPECT_EQ(attrs[4], "0*30");
  EXPECT_EQ(attrs[5], "4*30");
}

TEST(ScreenPainter, Layout) {
  // One row, full height unset: the bottom row takes it and the transcript area is empty.
  Screen one(20, 1);
  one.paint(numbered(0, 3));
  EXPECT_EQ(one.p.transcript_height, 0u);
  EXPECT_EQ(one.p.frame_rows[0], "> ");
  EXPECT_EQ(one.p.bottom_skipped, 1u);

  // Fewer transcript rows than the area: drawn at its bottom, empty rows above.
  Screen few(20, 6);
  few.paint(numbered(0, 2));
  EXPECT_EQ(few.p.frame_rows[0], "");
  EXPECT_EQ(few.p.frame_rows[1], "");
  EXPECT_EQ(few.p.frame_rows[2], "line 0");
  EXPECT_EQ(few.p.frame_rows[3], "line 1");

  // Full height lets the bottom rows cover the screen.
  Screen full(20, 2);
  full.full_height = true;
  full.paint(numbered(0, 2));
  EXPECT_EQ(full.p.transcript_height, 0u);

  // A folded styled line carries its style onto the next row and resets the row it leaves.
  Screen styled(10, 5);
  styled.bottom = {};
  styled.paint({"\x1b[1mabcdefgh ijklmnop\x1b[0m"});
  EXPECT_EQ(styled.p.frame_rows[3], "\x1b[1mabcdefgh\x1b[0m");
  EXPECT_EQ(styled.p.frame_rows[4], "\x1b[1mijklmnop\x1b[0m");
}

TEST(ScreenPainter, SidebarNeedsOneHundredTwentyColumns) {
  const std::vector<std::string> side{"side"};
  for (const std::uint16_t cols : {119, 120}) {
    Screen s(cols, 4);
    store_sidebar_rows(s.p, side, "", kDefaultSidebarWidth);
    s.paint({"text"});
    const std::string& row = s.p.frame_rows[0];
    if (cols == 119) {
      EXPECT_EQ(row.find("\u2502"), std::string::npos);
      EXPECT_EQ(s.p.scrollback.wrap_width, 119u);
    } else {
      EXPECT_EQ(row, std::string(86, ' ') + " \u2502 side");
      EXPECT_EQ(s.p.scrollback.wrap_width, 86u);
    }
  }
}

TEST(ScreenPainter, RowChangedOnlyBeyondTheLastColumnIsNotRewritten) {
  Screen s(10, 3);
  s.bottom = {"0123456789abc"};
  s.paint();
  s.bottom = {"0123456789xyz"};
  EXPECT_TRUE(s.paint().empty());
  // Only what differs from the row shown is written, from its column on.
  s.bottom = {"012345678Xxyz"};
  EXPECT_EQ(s.paint(), "\x1b[10GX\x1b[3G");
}

// A figure that ticks in the middle of a row: only its new digit is written, in the style in
// force there; when its width changes, the rest of the row moves and is written too.
TEST(ScreenPainter, ATickingFigureIsWrittenAlone) {
  Screen s(40, 3);
  s.bottom = {"\x1b[2mworking 3s \xc2\xb7 Esc interrupts\x1b[0m"};
  s.paint();
  s.bottom = {"\x1b[2mworking 4s \xc2\xb7 Esc interrupts\x1b[0m"};
  EXPECT_EQ(s.paint(), "\x1b[9G\x1b[2m4\x1b[0m\x1b[3G");
  s.bottom = {"\x1b[2mworking 10s \xc2\xb7 Esc interrupts\x1b[0m"};
  EXPECT_EQ(s.paint(), "\x1b[9G\x1b[2m10s \xc2\xb7 Esc interrupts\x1b[0m\x1b[3G");
}

TEST(ScreenPainter, TopTextWiderThanTheRowIsNotDrawn) {
  Screen s(12, 4);
  s.paint({"row"});
  store_flash_text(s.p, "ten chars!", "");
  s.paint();
  EXPECT_EQ(s.p.frame_rows[0], "");
  store_flash_text(s.p, "nine char", "");
  s.paint();
  EXPECT_EQ(s.p.frame_rows[0], "\x1b[0m \x1b[7m nine char \x1b[27m");
}

TEST(ScreenPainter, WrapWidthCountsRowsOnlyWhenItChanges) {
  Scrollback sb;
  set_wrap_width(sb, 10);
  push_line(sb, "aaaa bbbb cccc");
  push_line(sb, "");
  EXPECT_EQ(sb.total_rows, 3u);
  const std::uint64_t gen = sb.generation;
  set_wrap_width(sb, 10);
  EXPECT_EQ(sb.generation, gen);
  set_scroll_offset(sb, 3);
  set_wrap_width(sb, 40);
  EXPECT_EQ(sb.total_rows, 2u);
  EXPECT_EQ(sb.scroll_offset, 2u);
  set_wrap_width(sb, 0);
  EXPECT_EQ(sb.wrap_width, 1u);
}

TEST(ScreenPainter, InvertColumns) {
  const struct {
    std::string_view row;
    std::uint64_t from, to;
    std::string_view want;
  } cases[] = {
      {"\x1b[1mabcdef\x1b[0m", 2, 4, "ab\x1b[7mcd\x1b[27mef"},
      {"ab", 1, 5, "a\x1b[7mb   \x1b[27m"},
      {"ab", 4, 6, "ab  \x1b[7m  \x1b[27m"},
      {"a\xe4\xb8\xad"
       "b",
       1, 3, "a\x1b[7m\xe4\xb8\xad\x1b[27mb"},
      {"\x1b]8;;http://x\x07link\x1b]8;;\x07", 0, 4, "\x1b[7mlink\x1b[27m"},
  };
  for (const auto& k : cases) {
    std::string row(k.row), scratch;
    invert_columns(row, scratch, k.from, k.to);
    EXPECT_EQ(row, k.want) << k.row;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
