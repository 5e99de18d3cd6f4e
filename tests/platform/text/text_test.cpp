#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::platform {
namespace VX_UNITY_ID {

TEST(TerminalSafeText, SafeTextIsBorrowed) {
  const std::string line = "plain line with \xC3\xA9 and \xE2\x80\x8D joiner and a long tail";
  EXPECT_TRUE(is_terminal_safe(line));
  auto safe = terminal_safe_text(line);
  EXPECT_FALSE(safe.copied());
  EXPECT_EQ(safe.view().data(), line.data());
}

TEST(TerminalSafeText, UnsafeCharactersGetVisibleForms) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"a\tb", "a    b"},
      {std::string_view("\x00\x1b[31m\x1f", 7), "^@^[[31m^_"},
      {"x\x7fy", "x^?y"},
      {"c1:\xC2\x85\xC2\x9B.", "c1:\xEF\xBF\xBD\xEF\xBF\xBD."},
      {"rtl\xE2\x80\xAE"
       "evil",
       "rtl<U+202E>evil"},
      {"\xEF\xBB\xBF"
       "bom",
       "<U+FEFF>bom"},
      {"\xD8\x9C|\xE1\xA0\x8E|\xE2\x80\x8B|\xE2\x81\xA0|\xE2\x81\xAF",
       "<U+061C>|<U+180E>|<U+200B>|<U+2060>|<U+206F>"},
      {"bad\xff\xfe!", "bad\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"line one\nline two that is longer than a word",
       "line one^Jline two that is longer than a word"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_terminal_safe(c.in)) << c.in;
    auto safe = terminal_safe_text(c.in);
    EXPECT_TRUE(safe.copied());
    EXPECT_EQ(safe.view(), c.want) << c.in;
    EXPECT_TRUE(is_terminal_safe(safe.view())) << c.in;
    // A moved value keeps its text.
    TerminalSafeText moved = std::move(safe);
    EXPECT_EQ(moved.view(), c.want);
  }
  // The joiners pass.
  EXPECT_TRUE(is_terminal_safe("\xE2\x80\x8C\xE2\x80\x8D"));
}

TEST(OutsideText, OneLineEscapesCutAndTrim) {
  struct Case {
    std::string_view in, escaped, line;
  } cases[] = {
      {"a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
      {std::string_view("\x1b[31mred\x00\x7f", 10), "\\u{1b}[31mred\\u{0}\\u{7f}",
       "\\u{1b}[31mred\\u{0}\\u{7f}"},
      {"c1\xC2\x9B rtl\xE2\x80\xAE bad\xff", "c1\\u{9b} rtl\\u{202e} bad\xEF\xBF\xBD",
       "c1\\u{9b} rtl\\u{202e} bad\xEF\xBF\xBD"},
      {"  \n padded \t\n", "  \\n padded \\t\\n", "padded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control_chars(c.in), c.escaped) << c.in;
    EXPECT_EQ(outside_text_line(c.in), c.line) << c.in;
  }
  // The cut counts characters, not bytes, and only a cut text gets the ellipsis.
  std::string e200, e201;
  for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";
  e201 = e200 + "\xC3\xA9";
  EXPECT_EQ(outside_text_line(e200), e200);
  EXPECT_EQ(outside_text_line(e201), e200 + "\xE2\x80\xA6");
  // An escape sequence at the cut is escaped, never left half written.
  const std::string esc_tail = std::string(199, 'x') + "\x1b[31m";
  EXPECT_EQ(outside_text_line(esc_tail), std::string(199, 'x') + "\\u{1b}\xE2\x80\xA6");
}

TEST(OutsideText, LinesAreMadeSafeOneByOne) {
  EXPECT_EQ(terminal_safe_lines("one\x1b[41m\ntwo\tx\n"), "one^[[41m\ntwo    x\n");
  EXPECT_EQ(terminal_safe_lines(""), "");
}

TEST(SingleLinePrefix, ControlsBecomeBlanksAndCountIsInCharacters) {
  std::string d = ">";
  single_line_prefix(d, "\ta\nrest", 3);
  EXPECT_EQ(d, "> a ");
  d.clear();
  single_line_prefix(d, "\xC2\x85x\xC3\xA9\xC3\xA9\xC3\xA9", 4);
  EXPECT_EQ(d, " x\xC3\xA9\xC3\xA9");
  d.clear();
  single_line_prefix(d, "ab", 10);
  EXPECT_EQ(d, "ab");
}

TEST(EqIgnoreAsciiCase, Table) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"Content-Length", "content-lengt", false},
      {"", "", true},
      {"@[`{", "`{@[", false},          // neighbours of the letter ranges are not letters
      {"\xC3\x89", "\xC3\xA9", false},  // non-ASCII case differences are differences
      {"X-RateLimit-Remaining-Requests-Long", "x-ratelimit-remaining-requests-long", true},
      {"X-RateLimit-Remaining-Requests-Long", "x-ratelimit-remaining-requests-lonG", true},
      {"X-RateLimit-Remaining-Requests-Long", "x-ratelimit-remaining-requests-lonh", false},
      {"abcdefghijklmnopQ", "ABCDEFGHIJKLMNOPq", true},
      {"abcdefghijklmnop\x80", "ABCDEFGHIJKLMNOP\xA0", false},
      {"0123456789abcdef", "0123456789ABCDEF", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(eq_ignore_ascii_case(c.a, c.b), c.want) << c.a << " " << c.b;
  // Every byte pair agrees with the plain rule.
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y) {
      std::string a(17, 'k'), b(17, 'K');
      a[9] = static_cast<char>(x);
      b[9] = static_cast<char>(y);
      auto low = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
      ASSERT_EQ(eq_ignore_ascii_case(a, b), low(x) == low(y)) << x << " " << y;
    }
}

TEST(AgeText, RoundsDownPerUnit) {
  struct Case {
    std::int64_t d;
    std::string_view want;
  } cases[] = {{-5000, "0s"},       {0, "0s"},          {59'999, "59s"},
               {60'000, "1m"},      {3'599'999, "59m"}, {3'600'000, "1h"},
               {86'399'999, "23h"}, {86'400'000, "1d"}, {172'800'000, "2d"}};
  const std::int64_t now = 1'700'000'000'000;
  for (const auto& c : cases) EXPECT_EQ(age_text(now, now - c.d), c.want) << c.d;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
