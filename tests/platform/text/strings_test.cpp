#include "platform/text/strings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text/unicode_space.h"

namespace vx::platform {
namespace {

using namespace std::string_view_literals;

TEST(Strings, BlankSetsDifferOnlyInVerticalTabAndFormFeed) {
  struct Case {
    char c;
    bool blank, space, html;
  } cases[] = {
      {' ', true, true, true},     {'\t', true, true, true},   {'\n', true, true, true},
      {'\r', true, true, true},    {'\f', false, true, true},  {'\v', false, true, false},
      {'\0', false, false, false}, {'x', false, false, false}, {'\xA0', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_blank(c.c), c.blank) << int(c.c);
    EXPECT_EQ(is_space(c.c), c.space) << int(c.c);
    EXPECT_EQ(is_html_space(c.c), c.html) << int(c.c);
  }
  EXPECT_TRUE(is_blank(""sv));
  EXPECT_TRUE(is_blank(" \t\r\n"sv));
  EXPECT_FALSE(is_blank(" \f "sv));
  EXPECT_TRUE(is_space(" \f\v\n"sv));
  EXPECT_EQ(trim_blanks("\t a b \n"), "a b");
  EXPECT_EQ(trim_blanks("\f a \v"), "\f a \v");
  EXPECT_EQ(trim_spaces("\f\t a b \n\v"), "a b");
  EXPECT_EQ(trim_spaces(" \t "), "");
}

TEST(Strings, MarkupEscapesDifferInApostropheAndLineFeed) {
  const std::string_view in = "a \"b\" & <c> 'd'\ne";
  EXPECT_EQ(escape_xml(in), "a &quot;b&quot; &amp; &lt;c&gt; 'd'\ne");
  EXPECT_EQ(escape_html(in), "a &quot;b&quot; &amp; &lt;c&gt; &#39;d&#39;\ne");
  EXPECT_EQ(escape_xml_one_line(in), "a &quot;b&quot; &amp; &lt;c&gt; 'd'&#10;e");
}

TEST(Strings, DecimalReaders) {
  struct Case {
    std::string_view in;
    uint64_t max;
    std::optional<uint64_t> plain, plus;
  } cases[] = {
      {"0", UINT64_MAX, 0, 0},
      {"007", UINT64_MAX, 7, 7},
      {"+42", UINT64_MAX, std::nullopt, 42},
      {"++42", UINT64_MAX, std::nullopt, std::nullopt},
      {"+", UINT64_MAX, std::nullopt, std::nullopt},
      {"", UINT64_MAX, std::nullopt, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt, std::nullopt},
      {"65535", 65535, 65535, 65535},
      {"65536", 65535, std::nullopt, std::nullopt},
      {"100", 100, 100, 100},
      {"101", 100, std::nullopt, std::nullopt},
      {"5", 3, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal(c.in, c.max), c.plain) << c.in;
    EXPECT_EQ(parse_plus_decimal(c.in, c.max), c.plus) << c.in;
  }
  struct Signed {
    std::string_view in;
    std::optional<int64_t> want;
  } signed_cases[] = {
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"+7", 7},
      {"-0", 0},
      {"-", std::nullopt},
      {"+-7", std::nullopt},
      {"-+7", std::nullopt},
  };
  for (const auto& c : signed_cases) EXPECT_EQ(parse_signed_decimal(c.in), c.want) << c.in;
}

TEST(Strings, LinesAndFields) {
  std::string_view rest = "a\tb\tc\r\n\r\nlast";
  std::vector<std::string_view> lines;
  while (!rest.empty()) lines.push_back(take_line(rest));
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a\tb\tc", "", "last"}));
  rest = "only\n";
  EXPECT_EQ(take_line(rest), "only");
  EXPECT_TRUE(rest.empty());

  auto [head, tail] = cut_at(lines[0], '\t');
  EXPECT_EQ(head, "a");
  EXPECT_EQ(tail, "b\tc");
  auto none = cut_at("abc", '\t');
  EXPECT_EQ(none.head, "abc");
  EXPECT_FALSE(none.tail);
  EXPECT_EQ(cut_at("abc\t", '\t').tail, "");
}

// The strict scanners count only well-formed spaces; the lenient and unchecked trims decode,
// and the cases where they part are kept here on purpose.
TEST(UnicodeSpace, TrimsAgreeOnWellFormedTextAndPartOnIllFormed) {
  struct Case {
    std::string_view in, strict, lenient, unchecked;
  } cases[] = {
      {" \t\v\fa b\r\n", "a b", "a b", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\x8A\xC2\x85", "x", "x", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B
      {"", "", "", ""},
      {"\xC0\xA0x", "\xC0\xA0x", "x", "x"},             // overlong U+0020
      {"a\xC2\xA0\x85", "a\xC2\xA0\x85", "a", "a"},     // stray continuation after a space
      {"\xE2@\x80x", "\xE2@\x80x", "\xE2@\x80x", "x"},  // '@' read as a continuation byte
      {"x\xFF", "x\xFF", "x\xFF", "x\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.in), c.strict) << c.in;
    EXPECT_EQ(trim_unicode_space_lenient(c.in), c.lenient) << c.in;
    EXPECT_EQ(trim_unicode_space_unchecked(c.in), c.unchecked) << c.in;
  }
  EXPECT_EQ(trim_unicode_space_end(" a\xE2\x80\xAF"), " a");
  EXPECT_EQ(unicode_space_at("\xE1\x9A\x80x"), 3u);
  EXPECT_EQ(unicode_space_before_end("x\xC2\x85"), 2u);
  EXPECT_TRUE(
      contains_unicode_space("a\xE2\x81\x9F"
                             "b"));
  EXPECT_FALSE(contains_unicode_space("a\xC0\xA0"));
  EXPECT_TRUE(contains_unicode_space_lenient("a\xC0\xA0"));
  EXPECT_FALSE(contains_unicode_space_lenient("ab\xE2\x80\x8B"));
}

}  // namespace
}  // namespace vx::platform
