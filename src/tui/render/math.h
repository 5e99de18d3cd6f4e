// LaTeX between dollar signs read as plain Unicode for the terminal: deciding whether a
// dollar span is maths at all, and converting its content (Greek letters, operators,
// superscript and subscript digits, fractions as a slash, roots as a radical sign).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx::tui {

// The most content bytes a maths span may hold; the search for its closing delimiter looks
// at one byte more and no further, so every "$" of a line costs a bounded scan.
inline constexpr std::size_t kMaxMathsSpan = 512;

struct MathsSpan {
  std::string_view content;  // the LaTeX between the delimiters, a slice of the input
  std::size_t length = 0;    // bytes the span occupies, delimiters included
};

// Whether a maths span ("$…$" or "$$…$$") starts at the first byte of `text`, which runs to
// the end of the line. Prices, shell variables and template text are no span: the content
// must not start or end with white space, must hold a trigger (a backslash, "^", or in the
// inline form "_" before "{" or a digit; "_" and "{" also count in the display form), and no
// letter, digit, "/" or "{" may follow the closing delimiter.
[[nodiscard]] std::optional<MathsSpan> maths_span(std::string_view text);

// Appends the Unicode reading of LaTeX `text`. `reset` is the theme's reset sequence: the
// bold commands wrap their argument in ESC[1m and it, and write no escape when it is empty
// (NO_COLOR). Everything else is written unstyled, characters of the input terminal-safe.
// Never fails: unknown commands are written as their names, stray braces are dropped. The
// work is quadratic in the nesting of arguments, so callers pass a span's content (at most
// kMaxMathsSpan bytes).
void latex_to_unicode(std::string_view text, std::string_view reset, std::string& out);

struct LatexArg {
  std::string_view arg;
  std::string_view rest;
};

// The next argument of a command: a brace group (without its braces; an unclosed group takes
// the rest of the text), a command word with its backslash, or one character.
[[nodiscard]] LatexArg split_latex_arg(std::string_view text);

// Appends the conversion of `text`, in parentheses when it holds "-", "/", "+" or a space.
void latex_grouped(std::string_view text, std::string_view reset, std::string& out);

// A letter or digit in Unicode's sense: ASCII letters and digits, and from U+00AA on the
// letter and number categories. U+0080 to U+00A9 are never word characters.
[[nodiscard]] bool is_unicode_alnum(char32_t c);

}  // namespace vx::tui
