// Byte-level ASCII helpers every layer shares: the sets of blank bytes and their trims, markup
// escaping, decimal readers, and taking lines and fields off a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::platform {

// Three sets of ASCII white space are in use, and they are kept apart on purpose:
//   blank       ' ', '\t', '\n', '\r'           (JSON's white space)
//   space       the blanks, '\v' and '\f'        (isspace in the "C" locale)
//   html space  the blanks and '\f', not '\v'    (HTML's ASCII white space)
[[nodiscard]] constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
[[nodiscard]] constexpr bool is_space(char c) {
  return is_blank(c) || c == '\v' || c == '\f';
}
[[nodiscard]] constexpr bool is_html_space(char c) {
  return is_blank(c) || c == '\f';
}

// True when the text is empty or holds nothing but blanks (spaces).
[[nodiscard]] bool is_blank(std::string_view text);
[[nodiscard]] bool is_space(std::string_view text);

// The text without blanks (spaces) at either end; a view into the input.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);
[[nodiscard]] std::string_view trim_spaces(std::string_view text);

// Markup escaping of '&', '<', '>' and '"': safe as element text and inside a double-quoted
// attribute value.
[[nodiscard]] std::string escape_xml(std::string_view text);
// Also "'" as "&#39;", so that single-quoted attribute values are safe too.
[[nodiscard]] std::string escape_html(std::string_view text);
// Also a line feed as "&#10;", so that the value stays on one line and a reader's attribute
// normalisation does not turn the break into a blank.
[[nodiscard]] std::string escape_xml_one_line(std::string_view text);

// One or more ASCII digits, nothing else (no sign, no blanks); none when the value is above
// `max`.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal(std::string_view text,
                                                         std::uint64_t max = UINT64_MAX);
// The same with an optional '+' before the digits (one, not two).
[[nodiscard]] std::optional<std::uint64_t> parse_plus_decimal(std::string_view text,
                                                              std::uint64_t max = UINT64_MAX);

// An optional '+' or '-' and one or more ASCII digits, nothing else; none outside int64_t.
[[nodiscard]] std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// Takes the next line off `rest`: the text before the first '\n' (all of it when there is
// none) without one '\r' at its end. Loop while `rest` is not empty: a final line break makes
// no empty last line.
[[nodiscard]] std::string_view take_line(std::string_view& rest);

// The lines of a text on one row: each trimmed of blanks and tabs, the empty ones dropped,
// the rest joined by one space. An error text of several lines then reads as one sentence.
[[nodiscard]] std::string lines_on_one_row(std::string_view text);

// A text cut at the first separator: the part before it and, when there was one, the rest.
struct CutText {
  std::string_view head;
  std::optional<std::string_view> tail;
};
[[nodiscard]] CutText cut_at(std::string_view text, char separator);

struct DigitRun {
  std::uint32_t value = 0;  // UINT32_MAX when the run does not fit
  bool fits = true;
};
// Every maximal run of ASCII digits, in order.
[[nodiscard]] std::vector<DigitRun> digit_runs(std::string_view text);

// Makes the text `n` bytes long without zeroing what it gains, for bytes
// about to be written over. The size asked for is the size kept: when the
// text grows, the standard library of some releases hands
// resize_and_overwrite's operation the new capacity, not `n`.
template <class String>
inline void resize_for_overwrite(String& text, size_t n) {
  text.resize_and_overwrite(n, [n](char*, size_t) { return n; });
}

}  // namespace vx::platform
