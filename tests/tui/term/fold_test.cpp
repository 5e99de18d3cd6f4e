#include "tui/term/fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(Fold, CharWidthByTable) {
  const struct {
    char32_t c;
    int want;
  } cases[] = {{0x41, 1},    {0x301, 0},   {0x4E2D, 2},  {0x1F600, 2}, {0x2502, 1},
               {0x200D, 0},  {0xAD, 1},    {0x3000, 2},  {0x25FD, 2},  {0x2500, 1},
               {0xE01EF, 0}, {0x3FFFD, 2}, {0x3FFFE, 1}, {0x1F4FD, 1}};
  for (const auto& k : cases) EXPECT_EQ(char_width(k.c), k.want) << std::hex << unsigned(k.c);
}

TEST(Fold, FitWidthBreaks) {
  const struct {
    std::string_view text;
    std::size_t start, width, end, next;
  } cases[] = {
      {"hello world", 0, 8, 5, 6},            // break at the space, which ends neither row
      {"abcdefghij", 0, 4, 4, 4},             // no space: hard break
      {"ab  cd", 0, 3, 3, 4},                 // the overflowing character is itself a space
      {" abcdefgh", 0, 4, 4, 4},              // a leading space is no break point
      {"\x1b[1m\x1b[0m", 0, 1, 8, 8},       // only escapes: one row
      {"", 0, 4, 0, 0},                       // an empty line
      {"abc\xe4\xb8\xad", 0, 4, 3, 3},        // a wide character moves to the next row
      {"\xe4\xb8\xad\xe4\xb8\xad", 0, 1, 3, 3},  // alone in a row it is taken anyway
      {"abcdef", 0, 0, 1, 1},                 // width 0 still makes progress
      {"\x1b[1mabcdefgh\x1b[0m", 0, 4, 8, 8}, // escapes count nothing
      {"abcdefgh\x1b[0", 0, 4, 4, 4},
      {"abcd\x1b[0", 0, 4, 7, 7},             // ends inside an escape: the rest is one row
      {"\x1b[1mab cd\x1b[0m ef", 0, 4, 6, 7},   // the break space lies before an escape
      {"\xc3\xa9 abc def", 0, 5, 6, 7},         // a run after a decoded character
      {"abc defghijklmnopqrstuvwxyz0123456789 z", 0, 30, 3, 4},  // a long run, one space
      {"a b", 0, 0, 1, 2},                     // width 0: one character a row
  };
  for (const auto& k : cases) {
    const FitResult r = fit_width(k.text, k.start, k.width);
    EXPECT_EQ(r.row_end, k.end) << k.text;
    EXPECT_EQ(r.next_start, k.next) << k.text;
  }
}

TEST(Fold, CutStyledRow) {
  const struct {
    std::string_view row;
    std::size_t max;
    std::string_view kept;
    bool reset;
    std::size_t cols;
  } cases[] = {
      {"\x1b[1mabc\x1b[0m", 2, "\x1b[1mab", true, 2},
      {"abc", 5, "abc", false, 3},
      {"\xe4\xb8\xad", 1, "", false, 0},
      {"\xe2\x94\x82\xe2\x94\x82x", 2, "\xe2\x94\x82\xe2\x94\x82", false, 2},
      {"ab\x1b[2mcd", 2, "ab", true, 2},  // an escape between the cut and the next character goes
      {"ab\x1b[2m", 2, "ab\x1b[2m", false, 2},  // ends right after an escape: whole
  };
  for (const auto& k : cases) {
    const CutResult r = cut_styled_row(k.row, k.max);
    EXPECT_EQ(r.kept, k.kept) << k.row;
    EXPECT_EQ(r.reset_needed, k.reset) << k.row;
    EXPECT_EQ(r.columns, k.cols) << k.row;
  }
  EXPECT_EQ(styled_width("\x1b[1ma\xe4\xb8\xad\xcc\x81\x1b[0m"), 3u);
}

TEST(Fold, CarryEscapes) {
  std::string out;
  carry_escapes("a\x1b[1mb\x1b[38;5;3mc\x1b[0", out);
  EXPECT_EQ(out, "\x1b[1m\x1b[38;5;3m\x1b[0");
}

TEST(Fold, LastFiveRows) {
  const TailStart three = wrap_rows("one\ntwo\nthree", 10);
  EXPECT_EQ(three.line_start, 0u);
  EXPECT_EQ(three.skip, 0u);
  EXPECT_EQ(three.rows, 3u);
  const TailStart spaced = wrap_rows("one\n\n  \ntwo\n\nthree\n", 10);
  EXPECT_EQ(spaced.rows, 3u);
  EXPECT_EQ(spaced.line_start, 0u);

  // Eight rows: a line folding into four, then four one-row lines. The tail starts one row
  // into the first line.
  const std::string text = "aaaa bbbb cccc dddd\n1\n2\n3\n4";
  const TailStart t = wrap_rows(text, 4);
  EXPECT_EQ(t.line_start, 0u);
  EXPECT_EQ(t.skip, 3u);
  EXPECT_EQ(t.rows, 5u);
  std::vector<std::string> rows;
  tail_rows(std::string_view(text).substr(t.line_start), t.skip, 4, "<d>", "<r>",
            [&](std::string_view r) { rows.emplace_back(r); });
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "<d>\x1b[3mdddd<r>");
  EXPECT_EQ(rows[4], "<d>\x1b[3m4<r>");
  rows.clear();
  tail_rows("x", 0, 4, "", "", [&](std::string_view r) { rows.emplace_back(r); });
  EXPECT_EQ(rows, std::vector<std::string>{"x"});  // no colours: no italic either
}

TEST(Fold, DecimalsAndFitting) {
  std::string out;
  push_decimal(0, out);
  push_decimal(18446744073709551615ull, out);
  EXPECT_EQ(out, "018446744073709551615");

  out.clear();
  EXPECT_EQ(push_fitted("abcdef", 4, out), 4u);
  EXPECT_EQ(out, "abc\u2026");
  out.clear();
  EXPECT_EQ(push_fitted("ab\xe4\xb8\xad", 4, out), 4u);
  EXPECT_EQ(out, "ab\xe4\xb8\xad");
  out.clear();
  EXPECT_EQ(push_fitted("\xe4\xb8\xad\xe4\xb8\xad", 3, out), 3u);
  EXPECT_EQ(out, "\xe4\xb8\xad\u2026");
  out.clear();
  EXPECT_EQ(push_fitted("abc", 0, out), 0u);
  EXPECT_TRUE(out.empty());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
