#include "tui/render/math.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::tui {
namespace VX_UNITY_ID {

constexpr std::string_view kReset = "\x1b[0m";

// The text of a line with every maths span replaced, the rest copied: the inline renderer's
// use of the two functions, without its other rules.
std::string render_maths(std::string_view line, std::string_view reset = kReset) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (const auto span = maths_span(line.substr(i))) {
      latex_to_unicode(span->content, reset, out);
      i += span->length;
    } else {
      out.push_back(line[i++]);
    }
  }
  return out;
}

TEST(Maths, SpansAndConversions) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"$x^{10}$", "x¹⁰"},
      {"$a_{ij}$", "aᵢⱼ"},
      {"$x^{ab}$", "x^(ab)"},
      {"$e^{\\pi}$", "e^π"},
      {"$x^{}$", "x^()"},
      {"$x^2$", "x²"},
      {"$\\frac{1}{2}$", "1/2"},
      {"$\\frac{a-b}{c d}$", "(a-b)/(c d)"},
      {"$\\frac{a+b}{2}$", "(a+b)/2"},
      {"$\\sqrt{2}\\cdot\\pi$", "√2·π"},
      {"$\\sqrt{x}$", "√x"},
      {"$\\left( x \\right)$", "( x )"},
      {"$\\alpha\\,\\beta$", "α β"},
      {"$a\\!b$", "ab"},
      {"$\\foo$", "foo"},
      {"$\\omicron + \\Xi$", "omicron + Xi"},
      {"$x_1$", "x₁"},
      {"$x_a$", "$x_a$"},         // inline "_" needs "{" or a digit after it
      {"$$x_a$$", "xₐ"},          // the display form takes any "_"
      {"$$a $ b^2$$", "a $ b²"},  // a single "$" inside display content is passed over
      {"$x^2$s", "$x^2$s"},       // a letter follows the closing "$"
      {"$x^2$/", "$x^2$/"},
      {"$x^2$é", "$x^2$é"},
      {"$x^2$, then", "x², then"},
      {"$5 and $6", "$5 and $6"},
      {"$HOME/bin", "$HOME/bin"},
      {"$x$", "$x$"},        // no trigger
      {"$ x^2$", "$ x^2$"},  // white space after the opening
      {"$x^2 $", "$x^2 $"},  // white space before the closing
      {"$$", "$$"},
      {"$\\$ x$", "$ x"},  // an escaped "$" does not close
      {"$a \\$ b^2$", "a $ b²"},
      {"$x \\le y \\to z$", "x ≤ y → z"},
      {"$a~b^2$", "a b²"},
      {"$\\{x\\}$", "{x}"},
      {"$\\xrightarrow{f}$", "─f→"},
      {"$\\text{if } x^2$", "if  x²"},
      {"$\\sqrt{$", "√"},  // an unclosed group takes the rest as its argument
      {"$\\frac{1}{2$", "1/2"},
      {"$\\frac{1{2}$ ok", "12/ ok"},
      {"$x^{\\alpha \\beta}$", "x^(α β)"},
      {"$a\\\\b$", "a\\b"},
      {"$a\\", "$a\\"},
  };
  for (const auto& k : cases) EXPECT_EQ(render_maths(k.in), k.want) << k.in;
}

TEST(Maths, BoldCommandsFollowTheReset) {
  EXPECT_EQ(render_maths("$\\mathbf{v}$"), "\x1b[1mv\x1b[0m");
  EXPECT_EQ(render_maths("$\\mathbf{v}$", ""), "v");
}

TEST(Maths, OutsideTextIsMadeTerminalSafe) {
  EXPECT_EQ(render_maths("$\x1b[31m^2$"), "^[[31m²");
  EXPECT_EQ(render_maths("$a^{\x07}$"), "a^^G");
  EXPECT_EQ(render_maths("$\\\x1b x^2$"), "^[ x²");
}

TEST(Maths, SpanLengthIsBounded) {
  const std::string fits = "$\\alpha" + std::string(kMaxMathsSpan - 6, 'a') + "$";
  ASSERT_TRUE(maths_span(fits));
  EXPECT_EQ(maths_span(fits)->content.size(), kMaxMathsSpan);
  const std::string past = "$\\alpha" + std::string(kMaxMathsSpan - 5, 'a') + "$";
  EXPECT_FALSE(maths_span(past));
  EXPECT_EQ(render_maths(past), past);
}

TEST(Maths, DeepNestingStaysWithinTheSpan) {
  // Two hundred nested braces are dropped; arguments nested as deep as a span allows recurse.
  const std::string braces = "$x^" + std::string(200, '{') + "2" + std::string(200, '}') + "$";
  EXPECT_EQ(render_maths(braces), "x^(2)");
  std::string sups = "$", want_sups;
  for (int k = 0; k < 100; ++k) sups += "a^{", want_sups += "a^(";
  sups += std::string(100, '}') + "$";
  EXPECT_EQ(render_maths(sups),
            want_sups.substr(0, want_sups.size() - 1) + "()" + std::string(99, ')'));
  std::string roots = "$", want_roots;
  for (int k = 0; k < 70; ++k) roots += "\\sqrt{", want_roots += "√";
  roots += "2" + std::string(70, '}') + "$";
  EXPECT_EQ(render_maths(roots), want_roots + "2");
  const std::string unclosed = "$\\frac" + std::string(200, '{') + "$";
  EXPECT_EQ(render_maths(unclosed), "/");
}

TEST(Maths, SplitLatexArg) {
  const struct {
    std::string_view in, arg, rest;
  } cases[] = {
      {"  {a{b}c}d", "a{b}c", "d"},
      {"{ab", "ab", ""},
      {"\\alpha b", "\\alpha", " b"},
      {"\\,x", "\\,", "x"},
      {"\\", "\\", ""},
      {"xy", "x", "y"},
      {"αβ", "α", "β"},
      {"", "", ""},
  };
  for (const auto& k : cases) {
    const LatexArg a = split_latex_arg(k.in);
    EXPECT_EQ(a.arg, k.arg) << k.in;
    EXPECT_EQ(a.rest, k.rest) << k.in;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
