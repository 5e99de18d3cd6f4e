#include "tui/text/pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/app/state.h"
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

TEST(Pager, AppendJoinsHangIndentedContinuations) {
  Pager p;
  open_pager(p, 1, "",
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
  p.query = "absent";
  EXPECT_FALSE(find_next_match(p, FindDirection::forwards));
  EXPECT_EQ(p.scroll, 2u);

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

// The window's own keys: a letter starts a search, Esc clears the search
// before it closes the window, Enter closes it, and Ctrl+D stays the session's.
TEST(Pager, TheWindowsKeysScrollSearchAndClose) {
  TextPart text;
  open_pager(text.pager, 0, "", "alpha\nbeta\ngamma\n");
  text.top_line = 1;
  EXPECT_EQ(text_part_key(text, char_key('b')), TextKey::taken);
  EXPECT_TRUE(text.pager.finding);
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Enter)), TextKey::taken);
  EXPECT_FALSE(text.pager.finding);
  EXPECT_EQ(text.pager.query, "b");
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Esc)), TextKey::taken);
  EXPECT_TRUE(text.pager.query.empty());
  EXPECT_TRUE(text.pager.open);
  EXPECT_EQ(text_part_key(text, char_key('d', kCtrl)), TextKey::passed);
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Esc)), TextKey::closed);
  EXPECT_FALSE(text.pager.open);
  EXPECT_FALSE(text.top_line) << "a closed window forgets its line";
  // Enter out of a search closes the window too; a job's output keeps it for Esc.
  open_pager(text.pager, 0, "", "alpha\n");
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Enter)), TextKey::closed);
  EXPECT_FALSE(text.pager.open);
  open_pager(text.pager, kPagerJob, "", "alpha\n");
  EXPECT_EQ(text_part_key(text, make_key(KeyKind::Enter)), TextKey::taken);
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
