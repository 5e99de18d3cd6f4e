// Reading what the person points at on the full-screen frame: the text a
// mouse selection covers, the word under a click, and whether that word is a
// link or a file name. Pure functions over styled rows (escapes skipped).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx::tui {

// Appends the characters of the row's plain text whose starting column lies
// in [from, to), then removes trailing white space from what it appended.
void push_columns_text(std::string_view row, std::uint64_t from, std::uint64_t to,
                       std::string& out);

struct WordAt {
  bool starts_row = false;     // no white space came before the word
  bool reached_limit = false;  // the scan stopped at the limit column
};

// Sets `word` to the run of non-white-space characters covering `column`,
// scanning no further than `limit`.
WordAt word_at_column(std::string_view row, std::uint64_t column, std::uint64_t limit,
                      std::string& word);

// The text of a selection from (r0, c0) to (r1, c1) in either order over
// the visible rows: the first row from its column, the last up to and
// including its column, all cut at `width`, joined by line feeds.
[[nodiscard]] std::string selection_text(std::span<const std::string> rows, std::uint64_t r0,
                                         std::uint64_t c0, std::uint64_t r1, std::uint64_t c1,
                                         std::uint64_t width);

// A decimal number as clicked names and price lines write it: an optional
// "+", at least one digit, nothing else, no 64-bit overflow.
[[nodiscard]] std::optional<std::uint64_t> read_decimal(std::string_view s);

// Characters of a UTF-8 text (line feeds included).
[[nodiscard]] std::uint64_t count_chars(std::string_view text);

// ESC ]52;c; base64 BEL: the terminal's own copy of the text.
void push_osc52(std::string_view text, std::string& out);

// The link in a clicked word: from "https://" (else "http://") on, closing
// punctuation stripped from its end; none when nothing follows "://".
[[nodiscard]] std::optional<std::string> link_in_word(std::string_view word);

struct FileTarget {
  std::string path;
  std::uint64_t line = 0;  // 0: none named
};
// A clicked word read as PATH[:LINE[:COLUMN]]: none when it is not one.
[[nodiscard]] std::optional<FileTarget> file_in_word(std::string_view word);

}  // namespace vx::tui
