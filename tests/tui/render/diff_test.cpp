#include "tui/render/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

Theme marking() {
  Theme t;
  t.styles[static_cast<std::size_t>(StyleSlot::dim)] = "<d>";
  t.styles[static_cast<std::size_t>(StyleSlot::added)] = "<a>";
  t.styles[static_cast<std::size_t>(StyleSlot::removed)] = "<r>";
  t.reset = "</>";
  return t;
}

std::string numbered(const char* stem, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(stem) + std::to_string(i) + "\n";
  return s;
}

std::vector<std::string> texts(const std::vector<UnifiedRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

TEST(DiffRegion, NewFilesAndEqualTexts) {
  const DiffRegion w = diff_changed_region("", "a\r\nb\nc\n");
  EXPECT_EQ(w.new_lines, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(w.old_changed(), 0u);
  const Theme theme = marking();
  const DiffStyle style{.theme = theme, .gutter = "", .width = 80};
  EXPECT_EQ(texts(render_diff_unified(w, style, kNoDiffBudget)),
            (std::vector<std::string>{"<a>+ a</>", "<a>+ b</>", "<a>+ c</>"}));

  const DiffRegion same = diff_changed_region("x\ny\n", "x\ny\n");
  EXPECT_EQ(same.old_changed() + same.new_changed(), 0u);
  EXPECT_TRUE(render_diff_unified(same, style, kNoDiffBudget).empty());
  EXPECT_TRUE(render_diff(diff_changed_region("", ""), style).empty());

  // Head and tail never overlap: "a a" against "a" keeps one line changed.
  const DiffRegion overlap = diff_changed_region("a\na", "a");
  EXPECT_EQ(overlap.head + overlap.tail, 1u);
  EXPECT_EQ(overlap.old_changed(), 1u);
  EXPECT_EQ(overlap.new_changed(), 0u);
  // A carriage return stays part of its line in an edit.
  EXPECT_EQ(diff_changed_region("a\r\n", "b\r\n").old_lines[0], "a\r");
}

TEST(DiffUnified, BudgetSharesAndTheMoreRow) {
  const Theme theme = marking();
  const DiffStyle style{.theme = theme, .gutter = "    ", .tail_hint = " · Ctrl+O", .width = 80};
  struct Case {
    int removed, added;
    std::size_t shown_removed, shown_added;
    std::string_view more;
  } cases[] = {
      {3, 20, 3, 7, "    <d>… 13 more changed lines · Ctrl+O</>"},
      {12, 1, 9, 1, "    <d>… 3 more changed lines · Ctrl+O</>"},
      {6, 5, 5, 5, "    <d>… 1 more changed line · Ctrl+O</>"},
      {4, 6, 4, 6, ""},
  };
  for (const auto& c : cases) {
    const std::string old_text = "ctx\n" + numbered("old", 1, c.removed) + "end\n";
    const std::string new_text = "ctx\n" + numbered("fresh", 1, c.added) + "end\n";
    const auto rows = render_diff_unified(diff_changed_region(old_text, new_text), style, 10);
    std::size_t removed = 0, added = 0;
    for (const auto& r : rows) {
      removed += r.kind == StyleSlot::removed;
      added += r.kind == StyleSlot::added;
    }
    EXPECT_EQ(removed, c.shown_removed) << c.removed << "/" << c.added;
    EXPECT_EQ(added, c.shown_added) << c.removed << "/" << c.added;
    EXPECT_EQ(rows.front().text, "    <d>  ctx</>");
    if (c.more.empty()) {
      // Everything shown: the context after, without the empty last line.
      EXPECT_EQ(rows.back().text, "    <d>  end</>");
    } else {
      EXPECT_EQ(rows.back().text, c.more);
      EXPECT_EQ(rows.back().kind, StyleSlot::dim);
    }
  }
}

TEST(DiffPairing, WholeWordsAreReversed) {
  const DiffRegion region = diff_changed_region("count = total1;\n", "count = total2;\n");
  const LinePairing p = pair_changed_lines(region);
  ASSERT_EQ(p.pairs.size(), 1u);
  EXPECT_EQ(p.old_highlight[0], (HighlightRange{8, 14}));
  EXPECT_EQ(p.new_highlight[0], (HighlightRange{8, 14}));
  Theme theme;
  theme.reset = "\x1b[0m";
  const DiffStyle style{.theme = theme, .width = 80};
  const auto rows = texts(render_diff_unified(region, style, kNoDiffBudget));
  EXPECT_EQ(rows[0], "- count = \x1b[7mtotal1\x1b[27m;\x1b[0m");
  EXPECT_EQ(rows[1], "+ count = \x1b[7mtotal2\x1b[27m;\x1b[0m");
  // Without colours nothing is reversed.
  const Theme none;
  const DiffStyle plain{.theme = none, .width = 80};
  EXPECT_EQ(texts(render_diff_unified(region, plain, kNoDiffBudget))[0], "- count = total1;");

  // Unlike lines are not paired, yet stand side by side as the first of their runs.
  const DiffRegion unlike = diff_changed_region("fn a()\nx\n", "struct Config {\nx\n");
  const LinePairing q = pair_changed_lines(unlike);
  EXPECT_TRUE(q.pairs.empty());
  EXPECT_EQ(side_by_side_plan(q), (std::vector<PlanRow>{{0, 0}}));
}

TEST(DiffPairing, PlanLaysUnpairedRunsBesideEachOther) {
  LinePairing p;
  p.old_lines = {"a", "b", "c", "d"};
  p.new_lines = {"x", "c2", "y", "z"};
  p.pairs = {{2, 1}};
  EXPECT_EQ(side_by_side_plan(p),
            (std::vector<PlanRow>{{0, 0}, {1, std::nullopt}, {2, 1}, {3, 2}, {std::nullopt, 3}}));
}

TEST(DiffRender, SideBySideFrom121Columns) {
  const Theme theme = marking();
  const std::string old_text = "a\nb\nc\nold line\nd\ne\nf\n";
  const std::string new_text = "a\nb\nc\nnew line\nd\ne\nf\n";
  const DiffRegion region = diff_changed_region(old_text, new_text);
  const DiffStyle narrow{.theme = theme,
                         .line_numbers = true,
                         .start_line = 10,
                         .gutter = "    ",
                         .width = 120,
                         .number_width = 2};
  const auto unified = render_diff(region, narrow);
  EXPECT_EQ(unified,
            (std::vector<std::string>{"    <d>11 </><d>  b</>", "    <d>12 </><d>  c</>",
                                      "    <d>13 </><r>- \x1b[7mold\x1b[27m line</>",
                                      "    <d>13 </><a>+ \x1b[7mnew\x1b[27m line</>",
                                      "    <d>14 </><d>  d</>", "    <d>15 </><d>  e</>"}));
  DiffStyle wide = narrow;
  wide.width = 121;
  const auto rows = render_diff(region, wide);
  ASSERT_EQ(rows.size(), 5u);
  // h = (121 - 4 - 3) / 2 = 57; each row: gutter, left cell padded to 58, the bar, right.
  const std::string left = "<d>13 </><r>- \x1b[7mold\x1b[27m line</>";
  EXPECT_EQ(rows[2], "    " + left + std::string(58 - 13, ' ') +
                         "<d>│</> <d>13 </><a>+ \x1b[7mnew\x1b[27m line</>");
  EXPECT_EQ(rows[0],
            "    <d>11 </><d>  b</>" + std::string(58 - 6, ' ') + "<d>│</> <d>11 </><d>  b</>");
  for (const auto& r : rows) {
    EXPECT_LE(styled_width(r), 121u) << r;
  }
}

TEST(DiffRender, LongLinesEndInAnEllipsisAndFit) {
  const Theme theme;
  const std::string long_line(300, 'x');
  const std::string old_text = "a " + long_line + "\n", new_text = "b " + long_line + "\n";
  const DiffRegion region = diff_changed_region(old_text, new_text);
  for (std::size_t width : {20u, 80u, 121u, 200u}) {
    const DiffStyle style{.theme = theme, .gutter = "    ", .width = width};
    for (const std::string& row : render_diff(region, style)) {
      EXPECT_LE(styled_width(row), width) << row;
      EXPECT_NE(row.find("…"), std::string::npos) << row;
    }
  }
}

TEST(DiffRender, OutsideTextIsMadeSafe) {
  const Theme theme;
  const DiffStyle style{.theme = theme, .width = 80};
  const auto rows = render_diff(
      diff_changed_region("ok\n\x1b]8;;http://x\x07link\n", "ok\n\x1b[2Jgone\n"), style);
  for (const std::string& r : rows) EXPECT_EQ(r.find('\x1b'), std::string::npos) << r;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
