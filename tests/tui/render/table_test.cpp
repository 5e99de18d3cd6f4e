#include "tui/render/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/fold.h"
#include "tui/render/markdown.h"
#include "tui/render_theme.h"

namespace vx::tui {
namespace VX_UNITY_ID {

// The lines of a Markdown text at a width, as tags (or as they stand under NO_COLOR).
std::vector<std::string> table_lines(std::string_view text, std::size_t width = 80,
                                     bool colour = true) {
  MarkdownStream s;
  s.theme = colour ? render_test::colour_theme() : render_test::no_colour_theme();
  markdown_set_width(s, width);
  markdown_push_text(s, text);
  markdown_finish(s);
  std::vector<std::string> out;
  for (const std::string& l : s.lines) out.push_back(colour ? render_test::tags(l) : l);
  return out;
}

using Lines = std::vector<std::string>;

TEST(Table, BoxedWithBoldHeaderAndAlignedCells) {
  EXPECT_EQ(table_lines("| a | b |\n|---|:-:|\n| 1 | 2 |\n"),
            (Lines{"<dim>┌───┬───┐</>", "<dim>│ </><b>a</> <dim>│ </><b>b</> <dim>│</>",
                   "<dim>├───┼───┤</>", "<dim>│ </>1 <dim>│ </>2 <dim>│</>", "<dim>└───┴───┘</>"}));
  EXPECT_EQ(table_lines("| left | right | centre | odd |\n|:--|--:|:-:|:-:|\n| a | b | c | d |\n"
                        "| `x|y` | **z** | a \\| b | [l](u) |",
                        80, false),
            (Lines{"┌──────┬───────┬────────┬───────┐", "│ left │ right │ centre │  odd  │",
                   "├──────┼───────┼────────┼───────┤", "│ a    │     b │   c    │   d   │",
                   "│ x|y  │     z │ a \\| b │ l (u) │", "└──────┴───────┴────────┴───────┘"}));
}

TEST(Table, MalformedTablesFallBackToPlainLines) {
  const struct {
    std::string_view in;
    Lines want;
  } cases[] = {
      {"| a | b |\nafter", {"| a | b |", "after"}},
      {"| a | b |\n| x | y |", {"| a | b |", "| x | y |"}},
      {"| a | b |\n|::|--|", {"| a | b |", "|::|--|"}},
      {"| a | b |\n|-x-|--|", {"| a | b |", "|-x-|--|"}},
      {"| a | b |\n| | --|", {"| a | b |", "| | --|"}},
      {"| **a** |\n| *b* |", {"| <b>a</> |", "| <i>b</> |"}},
  };
  for (const auto& k : cases) EXPECT_EQ(table_lines(k.in), k.want) << k.in;
}

TEST(Table, SplitCells) {
  const struct {
    std::string_view row;
    std::vector<std::string_view> want;
  } cases[] = {
      {"| a | b |", {" a ", " b "}},
      {"  |a|b|  ", {"a", "b"}},
      {"|", {""}},
      {"||", {""}},
      {"| `a|b` | c |", {" `a|b` ", " c "}},
      {"| a \\| b | c |", {" a \\| b ", " c "}},
      {"| \\` | b |", {" \\` ", " b "}},
      {"a | b", {"a ", " b"}},
      {"| a |  |", {" a ", "  "}},
  };
  for (const auto& k : cases) EXPECT_EQ(split_table_cells(k.row), k.want) << k.row;
}

TEST(Table, ColumnsShrinkWidestFirst) {
  const struct {
    std::vector<std::size_t> natural;
    std::size_t width;
    std::vector<std::size_t> want;
  } cases[] = {
      {{2, 30, 40}, 20, {2, 4, 4}},     // room 10: the narrow column keeps its 2
      {{5, 5, 5, 5}, 8, {3, 3, 3, 3}},  // room 0: three each, wider than the width
      {{1, 9, 9, 9}, 8, {1, 3, 3, 3}},  // never more than the natural width
      {{10, 10}, 15, {4, 4}},           // ties in table order
      {{3, 4}, 80, {3, 4}},             // fits: natural widths
      {{40, 2, 30}, 20, {4, 2, 4}},
  };
  for (const auto& k : cases) EXPECT_EQ(table_column_widths(k.natural, k.width), k.want);
}

TEST(Table, NarrowColumnsCutCellsWithAnEllipsis) {
  const std::string wide30(30, 'x'), wide40(40, 'y');
  const Lines at20 = table_lines(
      "| ab | " + wide30 + " | " + wide40 + " |\n|--|--|--|\n| ab | **" + wide30 + "** | c |\n", 20,
      false);
  EXPECT_EQ(at20, (Lines{"┌────┬──────┬──────┐", "│ ab │ xxx… │ yyy… │", "├────┼──────┼──────┤",
                         "│ ab │ xxx… │ c    │", "└────┴──────┴──────┘"}));
  for (const std::string& l : at20) EXPECT_EQ(styled_width(l), 20u) << l;
  // In colour the cut cell closes its bold before the ellipsis.
  const Lines coloured = table_lines("| ab | c |\n|--|--|\n| ab | **" + wide30 + "** |\n", 12);
  EXPECT_EQ(coloured[3], "<dim>│ </>ab <dim>│ </><b>xx</>… <dim>│</>");

  const Lines at8 = table_lines("| abcd | abcd | ab | abcd |\n|--|--|--|--|\n", 8, false);
  EXPECT_EQ(at8[1], "│ ab… │ ab… │ ab │ ab… │");
  EXPECT_GT(styled_width(at8[1]), 8u);
}

TEST(Table, BodyRowsTakeTheHeadersColumns) {
  EXPECT_EQ(table_lines("| a | b |\n|--|--|\n| 1 | 2 | 3 |\n| 4 |\n| \x1b[2J |", 80, false),
            (Lines{"┌───────┬───┐", "│ a     │ b │", "├───────┼───┤", "│ 1     │ 2 │",
                   "│ 4     │   │", "│ ^[[2J │   │", "└───────┴───┘"}));
  // More alignment cells than header cells: the alignment row sets the column count.
  EXPECT_EQ(table_lines("| a |\n|--|--|\n| 1 | 2 |", 80, false),
            (Lines{"┌───┬───┐", "│ a │   │", "├───┼───┤", "│ 1 │ 2 │", "└───┴───┘"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
