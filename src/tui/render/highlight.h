// Syntax colours for code shown on the screen: a small table-driven lexer, one line at a
// time, that knows comments, strings, numbers and keywords of eleven language families.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/theme.h"

namespace vx::tui {

// One language family; the records are static and live as long as the program.
struct HighlightLanguage {
  std::string_view name;         // the family's own name, for messages and tests
  std::string_view block_start;  // empty when the family has no block comment
  std::string_view block_end;
  std::span<const std::string_view> line_comments;
  std::span<const std::string_view> keywords;
  std::string_view quotes;       // bytes that open and close strings
  bool ignore_case = false;      // keywords match regardless of ASCII case
  bool triple_quotes = false;    // three equal quotes open a string that may span lines
  bool char_literals = false;    // a single quote opens a string only as 'a' or '\n'
  bool whole_line_diff = false;  // the line is classed as a whole by its first character
};

// What carries from one line of a block to the next; a new block starts from the default.
struct HighlightState {
  enum Mode : std::uint8_t { Normal = 0, BlockComment = 1, TripleQuoted = 2 };
  Mode mode = Normal;
  char quote = 0;  // the quote of the open triple-quoted string
  friend bool operator==(const HighlightState&, const HighlightState&) = default;
};

// The language a fence's info text names by its first word (up to a space, "{" or ","),
// ASCII case ignored; null when it names none.
[[nodiscard]] const HighlightLanguage* highlight_language(std::string_view info);

// Appends one line coloured by class: comments, strings and numbers, keywords (and +, - and @
// lines of a diff) in their theme slots, each followed by the reset and `base_escape` (the
// style the surrounding text is in). Everything is written terminal-safe.
void highlight_line(std::string_view line, const HighlightLanguage& language, HighlightState& state,
                    const Theme& theme, std::string_view base_escape, std::string& out);

// Appends one code line in the theme's `code` style, highlighted when a language is given.
void highlight_code_line(std::string_view line, const HighlightLanguage* language,
                         HighlightState& state, const Theme& theme, std::string& out);

}  // namespace vx::tui
