#include "tui/text/pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/app/state.h"
#include "tui/keys/key_table.h"
#include "tui/render/whole_text.h"
#include "tui/render_theme.h"
#include "tui/term/input.h"
#include "tui/text/window.h"

namespace vx::tui {
namespace VX_UNITY_ID {

std::vector<std::string> texts(const Pager& p) {
  std::vector<std::string> out;
  for (const PagerLine& l : p.lines) out.push_back(l.text);
  return out;
}

// A pager of one-row lines at width 40 whose rows `matches` hold "needle".
Pager pager_with_rows(std::size_t rows, std::vector<std::size_t> matches, std::size_t page) {
  Pager p;
  std::string text;
  for (std::size_t r = 0; r < rows; ++r) {
    bool hit = false;
    for (std::size_t m : matches) hit = hit || m == r;
    text += hit ? "row with a Needle\n" : "row\n";
  }
  open_pager(p, 0, "", text);
  p.width = 40;
  p.page_rows = page;
  p.query = "needle";
  return p;
}

TEST(Pager, OpeningReplacesEverything) {
  Pager p;
  open_pager(p, 8, "", "a\r\nb\n");
  EXPECT_EQ(texts(p), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.title, "transcript");
  p.query = "x";
  p.scroll = 7;
  p.finding = true;
  p.scroll_to_end = true;
  open_pager(p, 14, "job output", "c\x1b[31m");
  EXPECT_EQ(texts(p), (std::vector<std::string>{"c^[[31m"}));
  EXPECT_EQ(p.title, "job output");
  EXPECT_TRUE(p.query.empty());
  EXPECT_FALSE(p.finding || p.scroll_to_end);
  EXPECT_EQ(p.scroll, 0u);
  EXPECT_EQ(p.rows_width, 0u);
  EXPECT_TRUE(p.open);
}

TEST(Pager, PushLinesAddsPrefixesAndKeepsTheRowCache) {
  Pager p;
  open_pager(p, 14, "", "");
  p.rows_width = 80;
  pager_push_lines(p, "one\r\ntwo\x07\n", StyleSlot::dim, "┃ ", "  ");
  EXPECT_EQ(texts(p), (std::vector<std::string>{"┃ one", "  two^G"}));
  EXPECT_EQ(p.lines[1].style, StyleSlot::dim);
  EXPECT_EQ(p.rows_width, 80u);
}

// Ctrl+O's answers: a labelled line keeps its styles, one in a code block and
// the other lines stay plain, blank lines included.
TEST(Pager, AnAnswersLabelledLinesKeepTheirStyles) {
  Pager p;
  bool first = false;
  pager_push_log_entry(p, kWholeAnswer,
                       "Plan.\n\n```\nGOAL: in code\n```\nGOAL: done\nCHECK: make test\n"
                       "ULTRA: goal\nRESULT: it holds",
                       first, render_test::colour_theme());
  std::vector<std::string> rows;
  for (const PagerLine& l : p.lines) rows.push_back(render_test::tags(l.text));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Plan.", "", "```", "GOAL: in code", "```", "<b><add>GOAL:</> <h>done</>",
                      "<b><h>CHECK:</> <code>make test</>", "<b><h>ULTRA:</> <h>goal</>",
                      "<b><add>RESULT:</> <h>it holds</>"}));
}

TEST(Pager, AppendJoinsHangIndentedContinuations) {
  Pager p;
  open_pager(p, kPagerHelp, "",
             "Ctrl+O  opens the transcript\n"
             "        of the whole session\n"
             "Esc     closes\n"
             "\n"
             "  indented paragraph\n"
             "next paragraph\n");
  EXPECT_EQ(texts(p), (std::vector<std::string>{"Ctrl+O  opens the transcript of the whole session",
                                                "Esc     closes", "", "  indented paragraph",
                                                "next paragraph"}));
  EXPECT_EQ(hang_indent_width("Ctrl+O  opens"), 8u);
  EXPECT_EQ(hang_indent_width("  k  stop"), 5u);
  EXPECT_EQ(hang_indent_width("a longer sentence with  a late double space"), 0u);
  EXPECT_EQ(hang_indent_width("key  "), 0u);
}

// The key table keeps its own line breaks, every row alike (the mouse row's column differs
// from its continuations' indent, the others' does not): nothing is joined and re-folded.
TEST(Pager, TheKeyTableKeepsItsLines) {
  for (bool russian : {false, true}) {
    const std::string text = key_table_text(russian);
    Pager p;
    open_pager(p, kPagerKeys, "keys", text);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(texts(p), lines) << russian;
  }
}

TEST(Pager, ContextGaugeLinesTakeTheirPercentageColour) {
  const struct {
    std::string_view line;
    StyleSlot want;
  } cases[] = {
      {"  ▕████░░ 85%", StyleSlot::error},
      {"  ▕██░░░░ 12%", StyleSlot::added},
      {"  ▕ 60%", StyleSlot::warn},
      {"  ▕ 79%", StyleSlot::warn},
      {"  ▕ 80%", StyleSlot::error},
      {"  ▕ +7%", StyleSlot::added},
      {"  ▕ -5%", StyleSlot::dim},
      {"  ▕ +%", StyleSlot::dim},
      {"  ▕ 5x%", StyleSlot::dim},
      {"  ▕ 50", StyleSlot::dim},
      {"  ▕ 99999999999999999999%", StyleSlot::dim},
      {" ▕ 90%", StyleSlot::dim},
  };
  for (const auto& k : cases) {
    Pager p;
    open_pager(p, kPagerContext, "", "");
    pager_append_text(p, k.line, StyleSlot::dim);
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0].style, k.want) << k.line;
  }
  Pager other;
  open_pager(other, 6, "", "");
  pager_append_text(other, "  ▕████░░ 85%", StyleSlot::dim);
  EXPECT_EQ(other.lines[0].style, StyleSlot::dim);
}

TEST(Pager, SearchMovesToTheNextMatchAndWraps) {
  const struct {
    std::size_t scroll;
    FindDirection dir;
    std::size_t want;
  } cases[] = {
      {5, FindDirection::forwards, 10},  {5, FindDirection::backwards, 3},
      {10, FindDirection::forwards, 3},  // nothing below: wraps to the top
      {3, FindDirection::backwards, 10}, {0, FindDirection::forwards, 3},
  };
  for (const auto& k : cases) {
    Pager p = pager_with_rows(30, {3, 10}, 10);
    p.scroll = k.scroll;
    EXPECT_TRUE(find_next_match(p, k.dir));
    EXPECT_EQ(p.scroll, k.want) << k.scroll;
  }
  Pager only = pager_with_rows(30, {4}, 10);
  only.scroll = 4;
  EXPECT_TRUE(find_next_match(only, FindDirection::forwards));
  EXPECT_EQ(only.scroll, 4u);
}

TEST(Pager, SearchOnTheLastPageLeavesThePage) {
  Pager p = pager_with_rows(12, {11}, 10);
  EXPECT_TRUE(find_next_match(p, FindDirection::forwards));
  EXPECT_EQ(p.scroll, 2u);
}

// A pager on `text` drawn at a width with a page of one row, searching for `query`.
Pager searching(std::string_view text, std::size_t width, std::string_view query) {
  Pager p;
  open_pager(p, 0, "", text);
  p.width = width;
  p.page_rows = 1;
  p.query = query;
  return p;
}

TEST(Pager, SearchFoldsCaseAndCountsWrappedRows) {
  Pager p = searching("an Error here\nplain\nsome error\n", 80, "ERROR");
  EXPECT_TRUE(find_next_match(p, FindDirection::forwards));
  EXPECT_EQ(p.scroll, 2u);
  EXPECT_EQ(p.hint, "n/N — next/previous «ERROR» · Ctrl+F — find · Esc — close");
  p.query = "absent";
  EXPECT_FALSE(find_next_match(p, FindDirection::forwards));
  EXPECT_EQ(p.scroll, 2u);
  // The footer says nothing matched, not the keys that walk matches.
  EXPECT_EQ(p.hint, "no match for «absent» · Ctrl+F — find · Esc — close");

  // At width 10 the first line folds into three rows; the match lies in the third.
  Pager w = searching("aaaa bbbb cccc needle\nx\n", 10, "needle");
  EXPECT_TRUE(find_next_match(w, FindDirection::forwards));
  EXPECT_EQ(w.scroll, 2u);
  std::vector<std::string> rows;
  pager_line_rows("aaaa bbbb cccc needle", 10,
                  [&](std::string_view r, std::size_t) { rows.emplace_back(r); });
  EXPECT_EQ(rows, (std::vector<std::string>{"aaaa bbbb", "cccc", "needle"}));
}

TEST(Pager, ContinuationRowsHangUnderTheExplanation) {
  std::vector<std::string> rows;
  auto keep = [&](std::string_view r, std::size_t indent) {
    rows.push_back(std::string(indent, ' ') + std::string(r));
  };
  pager_line_rows("Ctrl+O  opens the whole transcript", 20, keep);
  EXPECT_EQ(rows,
            (std::vector<std::string>{"Ctrl+O  opens the", "        whole", "        transcript"}));
  // A hang indent of more than half the width: the continuation starts at
  // the edge.
  rows.clear();
  pager_line_rows("Ctrl+O  opens the whole transcript", 14, keep);
  EXPECT_EQ(rows, (std::vector<std::string>{"Ctrl+O  opens", "the whole", "transcript"}));
  rows.clear();
  pager_line_rows("", 20, keep);
  EXPECT_EQ(rows, (std::vector<std::string>{""}));
  // A line that only goes on an indented explanation hangs under its indent.
  rows.clear();
  pager_line_rows("    goes on and on here", 12, keep);
  EXPECT_EQ(rows, (std::vector<std::string>{"    goes on", "    and on", "    here"}));
}

// The text window as drawn from its own part and the screen: a wrapped
// explanation goes on under itself, not at the window's edge (the help and
// the key table are such lines).
TEST(Pager, TheWindowDrawsContinuationRowsUnderTheExplanation) {
  ScreenState screen;
  screen.theme = render_test::no_colour_theme();
  screen.columns = screen.content_width = 30;
  screen.rows = 10;
  TextPart text;
  open_pager(text.pager, 1, "",
             "Ctrl+O  opens the transcript of the whole session\nEsc     closes\n");
  text_window_frame(text, screen);
  auto row = [](std::string text) {
    text.append(26 - text.size(), ' ');
    return "│ " + text + " │";
  };
  ASSERT_GE(screen.frame_rows.size(), 5u);
  EXPECT_EQ(screen.frame_rows[1], row("Ctrl+O  opens the"));
  EXPECT_EQ(screen.frame_rows[2], row("        transcript of the"));
  EXPECT_EQ(screen.frame_rows[3], row("        whole session"));
  EXPECT_EQ(screen.frame_rows[4], row("Esc     closes"));
  EXPECT_EQ(screen.frame_rows.size(), 10u);
}

// Under the session's header (or a notice) across the top row, the window starts on the
// second row: its border and title stay whole, at every height.
TEST(Pager, TheWindowStartsUnderTheHeaderRow) {
  for (std::uint16_t rows : {2, 6, 10, 40}) {
    ScreenState screen;
    screen.theme = render_test::no_colour_theme();
    screen.columns = screen.content_width = 30;
    screen.rows = rows;
    TextPart text;
    open_pager(text.pager, 1, "transcript", "a\nb\n");
    text_window_frame(text, screen, true);
    ASSERT_EQ(screen.frame_rows.size(), rows) << rows;
    EXPECT_EQ(screen.frame_rows[0], "") << rows;
    EXPECT_TRUE(screen.frame_rows[1].starts_with("╭─ transcript")) << screen.frame_rows[1];
    if (rows >= 6) {
      EXPECT_TRUE(screen.frame_rows.back().starts_with("╰")) << rows;
    }
  }
}

// Every key of the window, row by row: what it does to the window, and
// whether the screen under it gets the key too (a key that closes it and is
// not the window's own goes on as on the main screen).
TEST(Pager, EveryKeyScrollsSearchesClosesOrGoesOn) {
  struct Case {
    const char* what;
    KeyEvent key;
    std::uint8_t kind = 0;
    std::string query;  // a search already made
    TextKey want = TextKey::taken;
    bool finding = false;
    std::string query_after;  // when finding, or the query left
  };
  const Case cases[] = {
      {"F1 closes the keys table", function_key(1), kPagerKeys, "", TextKey::closed, false, ""},
      {"F1 closes the transcript", function_key(1), kPagerTranscript, "", TextKey::closed, false,
       ""},
      {"F1 closes the context gauge", function_key(1), kPagerContext, "", TextKey::closed, false,
       ""},
      {"Shift+F1", function_key(1, kShift), 0, "", TextKey::closed, false, ""},
      {"Ctrl+F1", function_key(1, kCtrl), 0, "", TextKey::closed, false, ""},
      {"F4 closes the session's window", function_key(4), kPagerSession, "", TextKey::closed, false,
       ""},
      {"Shift+F4 too", function_key(4, kShift), kPagerSession, "", TextKey::closed, false, ""},
      {"F4 elsewhere goes on", function_key(4), 0, "", TextKey::passed, false, ""},
      {"F2 goes on", function_key(2), 0, "", TextKey::passed, false, ""},
      {"Tab goes on", make_key(KeyKind::Tab), 0, "", TextKey::passed, false, ""},
      {"Left goes on", make_key(KeyKind::Left), 0, "", TextKey::passed, false, ""},
      {"Ctrl+C goes on", char_key('c', kCtrl), 0, "", TextKey::passed, false, ""},
      {"Ctrl+D goes on", char_key('d', kCtrl), 0, "", TextKey::passed, false, ""},
      {"Alt+x goes on", char_key('x', kAlt), 0, "", TextKey::passed, false, ""},
      {"Ctrl+Enter goes on", make_key(KeyKind::Enter, kCtrl), 0, "", TextKey::passed, false, ""},
      {"Esc", make_key(KeyKind::Esc), 0, "", TextKey::closed, false, ""},
      {"Esc with a search made", make_key(KeyKind::Esc), 0, "b", TextKey::closed, false, ""},
      {"Shift+Esc", make_key(KeyKind::Esc, kShift), 0, "", TextKey::closed, false, ""},
      {"Enter", make_key(KeyKind::Enter), 0, "", TextKey::closed, false, ""},
      {"Shift+Enter", make_key(KeyKind::Enter, kShift), 0, "", TextKey::closed, false, ""},
      {"q", char_key('q'), 0, "", TextKey::closed, false, ""},
      {"Q finds", char_key('Q'), 0, "", TextKey::taken, true, "Q"},
      {"Shift+q finds", char_key('q', kShift), 0, "", TextKey::taken, true, "q"},
      {"a letter finds", char_key('b'), 0, "", TextKey::taken, true, "b"},
      {"/ finds", char_key('/'), 0, "", TextKey::taken, true, ""},
      {"Ctrl+F finds", char_key('f', kCtrl), 0, "", TextKey::taken, true, ""},
      {"a space does nothing", char_key(' '), 0, "", TextKey::taken, false, ""},
      {"a wide space does nothing", char_key(U'\u3000'), 0, "", TextKey::taken, false, ""},
      {"Ctrl+Up scrolls", make_key(KeyKind::Up, kCtrl), 0, "", TextKey::taken, false, ""},
      {"n goes to the next", char_key('n'), 0, "b", TextKey::taken, false, "b"},
      {"N goes back", char_key('N'), 0, "b", TextKey::taken, false, "b"},
      {"Ctrl+N goes back", char_key('N', kCtrl), 0, "b", TextKey::taken, false, "b"},
      {"Shift+n finds n", char_key('n', kShift), 0, "b", TextKey::taken, true, "n"},
      {"Alt+n goes on", char_key('n', kAlt), 0, "b", TextKey::passed, false, "b"},
      // A job's output and a diff go back with Esc or q; letters and Enter do nothing there.
      {"Enter in a job's output", make_key(KeyKind::Enter), kPagerJob, "", TextKey::taken, false,
       ""},
      {"a letter in a job's output", char_key('b'), kPagerJob, "", TextKey::taken, false, ""},
      {"q in a diff", char_key('q'), kPagerGit, "", TextKey::closed, false, ""},
      {"F1 in a diff", function_key(1), kPagerGit, "", TextKey::closed, false, ""},
  };
  for (const Case& c : cases) {
    TextPart text;
    open_pager(text.pager, c.kind, "", "alpha\nbeta\ngamma\n");
    text.pager.query = c.query;
    text.top_line = 1;
    EXPECT_EQ(text_part_key(text, c.key), c.want) << c.what;
    EXPECT_EQ(text.pager.open, c.want == TextKey::taken) << c.what;
    if (c.want != TextKey::taken)
      EXPECT_FALSE(text.top_line) << c.what << ": a closed window forgets its line";
    EXPECT_EQ(text.pager.finding, c.finding) << c.what;
    if (c.want == TextKey::taken) EXPECT_EQ(text.pager.query, c.query_after) << c.what;
  }
}

// The search typed in the window: Enter ends it and finds, Esc drops it.
TEST(Pager, TheSearchIsTypedEndedAndDropped) {
  TextPart text;
  open_pager(text.pager, 0, "", "alpha\nbeta\ngamma\n");
  EXPECT_EQ(text_part_key(text, char_key('b')), TextKey::taken);
  EXPECT_EQ(text_part_key(text, char_key('e', kShift)), TextKey::taken);
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Backspace)), TextKey::taken);
  EXPECT_EQ(text_part_key(text, function_key(1)), TextKey::taken) << "F1 while typing is ignored";
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Enter)), TextKey::taken);
  EXPECT_FALSE(text.pager.finding);
  EXPECT_EQ(text.pager.query, "b");
  EXPECT_TRUE(text.pager.open);
  EXPECT_EQ(text_part_key(text, char_key('/')), TextKey::taken);
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Esc)), TextKey::taken);
  EXPECT_FALSE(text.pager.finding);
  EXPECT_TRUE(text.pager.query.empty());
  EXPECT_TRUE(text.pager.open);
}

TEST(Pager, HintFollowsTheSearchAndTheKind) {
  Pager p;
  open_pager(p, 0, "", "");
  EXPECT_EQ(p.hint, "↑↓ PgUp/PgDn Home/End — scroll · a letter or Ctrl+F — find · q, Esc — close");
  p.kind = kPagerJob;
  pager_set_hint(p);
  EXPECT_EQ(p.hint, "↑↓ PgUp/PgDn — scroll · End — follow · Ctrl+F — find · k — stop · Esc — back");
  p.kind = kPagerGit;
  pager_set_hint(p);
  EXPECT_EQ(p.hint, "↑↓ PgUp/PgDn Home/End — scroll · Ctrl+F — find · Esc — back");
  p.query = "abc";
  pager_set_hint(p);
  EXPECT_EQ(p.hint, "n/N — next/previous «abc» · Ctrl+F — find · Esc — close");
  p.finding = true;
  pager_set_hint(p);
  EXPECT_EQ(p.hint, "find: abc▏ · Enter — find · Esc — cancel");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
