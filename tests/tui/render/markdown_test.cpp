#include "tui/render/markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tui/render_theme.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using render_test::tags;

MarkdownStream stream(const Theme& theme, std::size_t width = 80) {
  MarkdownStream s;
  s.theme = theme;
  markdown_set_width(s, width);
  return s;
}

// The finished lines of a whole answer pushed in the given pieces.
std::vector<std::string> render_raw(const std::vector<std::string_view>& pieces,
                                    const Theme& theme = render_test::colour_theme(),
                                    std::size_t width = 80) {
  MarkdownStream s = stream(theme, width);
  for (std::string_view p : pieces) markdown_push_text(s, p);
  markdown_finish(s);
  return std::move(s.lines);
}

// The same, as tags.
std::vector<std::string> render(const std::vector<std::string_view>& pieces,
                                const Theme& theme = render_test::colour_theme(),
                                std::size_t width = 80) {
  std::vector<std::string> out;
  for (const std::string& l : render_raw(pieces, theme, width)) out.push_back(tags(l));
  return out;
}

std::string dim_rule(std::size_t n) {
  std::string r = "<dim>";
  for (std::size_t i = 0; i < n; ++i) r += "─";
  return r + "</>";
}

std::string render_line(std::string_view line) {
  const std::vector<std::string> lines = render({line});
  return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
}

// An answer that uses every construct, with CRLF line ends, multi-byte characters, an
// unfinished last line and text that tries to reach the terminal.
constexpr std::string_view kAnswer =
    "# Résumé of **the** run\r\n"
    "Total: **42** and *some* `code`, cost $5 and $6, $x^{10}$ and $\\frac{a+b}{2}$.\r\n"
    "> [!recap] Last step — ✓\n"
    "> more of the recap\n"
    "\n"
    "| name | 値 | note |\n"
    "|:--|:-:|--:|\n"
    "| a | **b** | [docs](docs/a.md) |\n"
    "| 中文字符 | `x|y` |\n"
    "- [x] done\n"
    "    * nested `item`\n"
    "```rust\n"
    "fn main() { let s = \"| not | a | table |\"; }\n"
    "```\n"
    "GOAL: blocked by tests\n"
    "---\n"
    "text with \x1b[31m an escape and a bell \x07 "
    "and the end";

TEST(Markdown, AnySplitGivesTheSameLines) {
  const std::string answer(kAnswer);
  const std::vector<std::string> whole = render_raw({answer});
  ASSERT_GT(whole.size(), 15u);
  for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
    const std::string_view a(answer);
    ASSERT_EQ(render_raw({a.substr(0, cut), a.substr(cut)}), whole) << "cut at " << cut;
  }
  std::mt19937 rng(24);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string_view> pieces;
    std::string_view rest(answer);
    while (!rest.empty()) {
      const std::size_t n = std::min<std::size_t>(rest.size(), rng() % 7);
      pieces.push_back(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    ASSERT_EQ(render_raw(pieces), whole) << "round " << round;
  }
}

TEST(Markdown, PreviewNeverAdvancesTheStream) {
  const std::string answer(kAnswer);
  const std::vector<std::string> whole = render_raw({answer});
  MarkdownStream s = stream(render_test::colour_theme());
  for (std::size_t i = 0; i < answer.size(); i += 3) {
    markdown_push_text(s, std::string_view(answer).substr(i, 3));
    const std::uint8_t state = s.block_state;
    const bool in_code = s.in_code;
    const std::size_t rows = s.table_rows.size(), lines = s.lines.size();
    markdown_refresh_preview(s);
    EXPECT_FALSE(s.preview_dirty);
    EXPECT_EQ(s.block_state, state);
    EXPECT_EQ(s.in_code, in_code);
    EXPECT_EQ(s.table_rows.size(), rows);
    EXPECT_EQ(s.lines.size(), lines);
  }
  markdown_finish(s);
  EXPECT_EQ(s.lines, whole);
}

TEST(Markdown, PreviewShowsTheHalfLine) {
  MarkdownStream s = stream(render_test::colour_theme());
  markdown_push_text(s, "> [!context] the plan\n> step");
  markdown_refresh_preview(s);
  EXPECT_EQ(tags(s.preview), "<h>│ </>step");  // the callout's bar, from a copy of its state
  markdown_push_text(s, " one\r");
  markdown_refresh_preview(s);
  EXPECT_EQ(tags(s.preview), "<h>│ </>step one");
  s.preview = "kept";
  markdown_refresh_preview(s);  // nothing pushed: nothing rebuilt
  EXPECT_EQ(s.preview, "kept");
  markdown_push_text(s, "\n```\nlet x = **1**;");
  markdown_refresh_preview(s);
  EXPECT_EQ(tags(s.preview), "<code>let x = **1**;</>");
  markdown_finish(s);
  EXPECT_TRUE(s.preview.empty());
  EXPECT_FALSE(s.in_code);
  EXPECT_EQ(s.block_state, kNoCallout);
}

TEST(Markdown, LinesAndInlineForms) {
  const struct {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"Total: **42**", "Total: <b>42</>"},
      {"** not bold**", "** not bold**"},
      {"**not bold **", "**not bold **"},
      {"`a`b`", "<code>a</>b`"},
      {"2 * 3 * 4", "2 * 3 * 4"},
      {"*it* and **b** and ****", "<i>it</> and <b>b</> and ****"},
      {"`**x**` stays", "<code>**x**</> stays"},
      {"  - [x] done", "  ◦ ● done"},
      {"- [ ] todo", "• ○ todo"},
      {"+ [X] ok", "• ● ok"},
      {"    * deep", "    ▪ deep"},
      {"- [x]", "• [x]"},
      {"1. first", "1. first"},
      {"GOAL: blocked by tests", "<b><err>GOAL:</> <h>blocked by tests</>"},
      {"GOAL: blockedness", "<b><h>GOAL:</> <h>blockedness</>"},
      {"GOAL: done", "<b><add>GOAL:</> <h>done</>"},
      {"ULTRA: done.", "<b><add>ULTRA:</> <add>done.</>"},
      {"ULTRA: done_now", "<b><h>ULTRA:</> <h>done_now</>"},
      {"ULTRA: doneé", "<b><h>ULTRA:</> <h>doneé</>"},
      {"CHECK: make **test**", "<b><h>CHECK:</> <code>make **test**</>"},
      {"HYPOTHESIS: the cache", "<b><warn>HYPOTHESIS:</> <h>the cache</>"},
      {"RESULT:", "<b><add>RESULT:</>"},
      {"goal: lower case", "goal: lower case"},
      {"## Title **b**", "<h>Title <b>b</></>"},
      {"  ###", "  <h></>"},
      {"####### seven", "####### seven"},
      {"#tag", "#tag"},
      {"- - -", dim_rule(80)},
      {"[docs](docs/a.md)", "<u>docs</><dim> (docs/a.md)</>"},
      {"[x](x)", "<u>x</>"},
      {"[a](b c)", "[a](b c)"},
      {"[](x) and [a]()", "[](x) and [a]()"},
      {"![logo](img/l.png)", "<u>logo</><dim> (img/l.png)</>"},
      {"[a][b](c)", "[a]<u>b</><dim> (c)</>"},
      {"see [`main.rs`](file:///src/main.rs)", "see <code>main.rs</>"},
      {"see [main](file:///src/main.rs)", "see <u>main</>"},
      {"[l](u\x1b]8;;x)", "<u>l</><dim> (u^[]8;;x)</>"},
      {"Cost $5 and $6", "Cost $5 and $6"},
      {"$HOME/bin", "$HOME/bin"},
      {"so $x^{10}$ grows", "so x¹⁰ grows"},
      {"> quoted *text*", "<dim>│ </>quoted <i>text</>"},
      {">> deeper", "<dim>│ │ </>deeper"},
      {"> [!CONTEXT]", "<h>│ <b>Context</>"},
      {"> [!recapped] no callout", "<dim>│ </>[!recapped] no callout"},
      {"\tindented", "    indented"},
      {"red \x1b[31m and \x07 bell", "red ^[[31m and ^G bell"},
      {"   ", "   "},
  };
  for (const auto& k : cases) EXPECT_EQ(render_line(k.in), k.want) << k.in;
}

TEST(Markdown, RulesFollowTheWidth) {
  const struct { std::size_t width, dashes; } cases[] = {{120, 80}, {40, 40}, {3, 8}};
  for (const auto& k : cases) {
    const std::string want = dim_rule(k.dashes);
    for (std::string_view rule : {"---", "***", " ___ ", "* * *"}) {
      EXPECT_EQ(render({rule}, render_test::colour_theme(), k.width),
                std::vector<std::string>{want})
          << rule;
    }
  }
  EXPECT_EQ(render({"--"}), std::vector<std::string>{"--"});
  EXPECT_EQ(render({"-- x"}), std::vector<std::string>{"-- x"});
}

TEST(Markdown, FencesAndCallouts) {
  EXPECT_EQ(render({"```\ncode *x* | a | b |\n```\n```python\nprint(1)\n````\nafter"}),
            (std::vector<std::string>{"<dim>───</>", "<code>code *x* | a | b |</>", "<dim>───</>",
                                      "<dim>python</>", "<code>print(<lit>1</><code>)</>",
                                      "<dim>───</>", "after"}));
  // A line of a code block that starts with a pipe is code, not a table row.
  EXPECT_EQ(render({"```\n| a | b |\n|---|---|\n```\n"}),
            (std::vector<std::string>{"<dim>───</>", "<code>| a | b |</>", "<code>|---|---|</>",
                                      "<dim>───</>"}));
  // A fence inside a block closes it whatever its info text; an open block ends with the answer.
  EXPECT_EQ(render({"  ```sh\necho\n```not-a-language\n```\x1b[2J\nleft open"}),
            (std::vector<std::string>{"<dim>sh</>", "<code>echo</>", "<dim>not-a-language</>",
                                      "<dim>^[[2J</>", "<code>left open</>"}));
  EXPECT_EQ(render({"> [!RECAP] Last *step*\n> more\n\n> plain\n"}),
            (std::vector<std::string>{"<h>│ <b>Recap</> · Last <i>step</>", "<h>│ </>more", "",
                                      "<dim>│ </>plain"}));
  EXPECT_EQ(render({"> [!recap]\n> in\nout\n> plain"}),
            (std::vector<std::string>{"<h>│ <b>Recap</>", "<h>│ </>in", "out", "<dim>│ </>plain"}));
}

TEST(Markdown, TableRowsWaitForTheTableToEnd) {
  MarkdownStream s = stream(render_test::colour_theme());
  markdown_push_text(s, "| a | b |\n| - | - |\n");
  EXPECT_TRUE(s.lines.empty());
  EXPECT_EQ(s.table_rows.size(), 2u);
  markdown_push_text(s, "x\n");
  ASSERT_EQ(s.lines.size(), 5u);
  EXPECT_EQ(tags(s.lines.back()), "x");
  EXPECT_TRUE(s.table_rows.empty());
}

bool holds_escape(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.find('\x1b') != std::string::npos; });
}

std::string strip_escapes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out.push_back(s[i]);
      continue;
    }
    while (i < s.size() && !((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
  }
  return out;
}

TEST(Markdown, NoColourWritesNoEscapeAndTheSameText) {
  const std::string answer = std::string(kAnswer) + "\n| wide | table |\n|--|--|\n| " +
                             std::string(200, 'w') + " | $\\mathbf{v}$ |\n";
  MarkdownStream colour = stream(render_test::colour_theme(), 40);
  MarkdownStream plain = stream(render_test::no_colour_theme(), 40);
  markdown_push_text(colour, answer);
  markdown_push_text(plain, answer);
  markdown_push_text(plain, "> [!recap] half **line**");
  markdown_refresh_preview(plain);
  EXPECT_EQ(plain.preview.find('\x1b'), std::string::npos);
  markdown_finish(colour);
  markdown_finish(plain);
  EXPECT_FALSE(holds_escape(plain.lines));
  ASSERT_EQ(colour.lines.size() + 1, plain.lines.size());
  for (std::size_t i = 0; i < colour.lines.size(); ++i) {
    EXPECT_EQ(strip_escapes(colour.lines[i]), plain.lines[i]) << i;
  }
}

// Renders one line of `n` bytes made of the pattern; the better of two runs.
double render_seconds(std::string_view pattern, std::size_t n) {
  std::string line;
  while (line.size() < n) line += pattern;
  line.push_back('\n');
  double best = 1e9;
  for (int run = 0; run < 2; ++run) {
    MarkdownStream s = stream(render_test::colour_theme());
    const auto t0 = std::chrono::steady_clock::now();
    markdown_push_text(s, line);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    EXPECT_EQ(s.lines.size(), 1u);
  }
  return best;
}

TEST(Markdown, UnmatchedDelimitersCostLinearWork) {
  // Ten times the text may cost about ten times the work; pairing each delimiter with every
  // later one would cost a hundred times.
  constexpr std::string_view kPattern = "$a *b `c [d $x^ **e $$ ![f]( ";
  const double small = render_seconds(kPattern, 50'000);
  const double large = render_seconds(kPattern, 500'000);
  EXPECT_LT(large, 30 * small + 0.05) << small << " s, then " << large << " s";
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
