// Display widths, folding and cutting of styled rows: every row the interface draws is a
// UTF-8 string that may hold escape sequences, and these primitives measure, fold and cut
// such strings by terminal columns. Pure and cheap on ASCII; nothing here allocates except
// the functions that append to an output string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::tui {

// Columns a code point takes: 0 (combining marks, zero-width and format characters), 2 (CJK,
// kana, fullwidth forms, double-wide emoji) or 1.
[[nodiscard]] int char_width(char32_t c);

struct FitResult {
  std::size_t row_end = 0;     // the row is text[start, row_end)
  std::size_t next_start = 0;  // where the next row begins (a break space is dropped)
};

// Where the row that begins at `start` (a character boundary) must end to fit `width`
// columns: at the last space that fits, else hard at the first character that does not. The
// first visible character is always taken, so a width of 0 or 1 still makes progress.
[[nodiscard]] FitResult fit_width(std::string_view text, std::size_t start, std::size_t width);

// The rows `fit_width` folds a text into (one for an empty text).
[[nodiscard]] std::size_t folded_rows(std::string_view text, std::size_t width);

// Calls `row(row_start, row_end, next_start)` for each row of one line folded by `fit_width`
// at `width`, in order; an empty line is one empty row.
template <typename RowFn>
void fold_line(std::string_view line, std::size_t width, RowFn&& row) {
  std::size_t start = 0;
  do {
    const FitResult fit = fit_width(line, start, width);
    row(start, fit.row_end, fit.next_start);
    if (fit.next_start <= start) break;
    start = fit.next_start;
  } while (start < line.size());
}

// Appends one row, text[start, end), of a line folded by `fold_line`: a styled line's row
// starts with the escapes in force where it begins, and a row before the last ends with a
// reset, so that no style runs on past the row.
// `styled`: the line holds an escape.
void push_folded_row(std::string_view line, bool styled, std::size_t start, std::size_t end,
                     std::size_t next, std::string& out);

struct CutResult {
  std::string_view kept;      // a prefix of the row
  bool reset_needed = false;  // an escape was passed: the caller ends the prefix with ESC[0m
  std::size_t columns = 0;
};

// The longest prefix of a styled row that fits `max_columns`; escapes count zero columns.
[[nodiscard]] CutResult cut_styled_row(std::string_view row, std::size_t max_columns);

// The display width of a styled row.
[[nodiscard]] std::size_t styled_width(std::string_view row);

// Appends every escape sequence of `prefix`, in order: a continuation row starts with them so
// that it shows the style in force at its first character.
void carry_escapes(std::string_view prefix, std::string& out);

struct TailStart {
  std::size_t line_start = 0;  // the byte where the last rows begin (a line start)
  std::size_t skip = 0;        // rows of that line to pass over
  std::size_t rows = 0;        // rows that follow: at most five
};

// Where the last five display rows of a text begin, lines of only white space not counted.
[[nodiscard]] TailStart wrap_rows(std::string_view text, std::size_t width);

// The rows `wrap_rows` located, folded at `width` and styled: `dim`, italic when `reset` is
// not empty, the row fitted to the width, `reset`. Calls `row` once per row, in order; the
// string it gets is reused between calls.
template <typename RowFn>
void tail_rows(std::string_view text, std::size_t skip, std::size_t width, std::string_view dim,
               std::string_view reset, RowFn&& row);

// Appends the decimal digits of a value.
void push_decimal(std::uint64_t value, std::string& out);
// How many decimal digits the value has (1 for 0): its width in columns.
[[nodiscard]] std::size_t decimal_width(std::uint64_t value);

// Appends `text` when it fits `columns`; otherwise the longest prefix that fits one column
// less and "…". Returns the columns appended. Escapes are not recognised here.
std::size_t push_fitted(std::string_view text, std::size_t columns, std::string& out);

struct WidthCut {
  std::string_view prefix;
  std::size_t columns = 0;
};

// The longest prefix of a plain text that fits `columns`.
[[nodiscard]] WidthCut cut_to_width(std::string_view text, std::size_t columns);

namespace fold_detail {
bool only_white_space(std::string_view line);
void styled_tail_row(std::string_view slice, std::size_t width, std::string_view dim,
                     std::string_view reset, std::string& out);
}  // namespace fold_detail

template <typename RowFn>
void tail_rows(std::string_view text, std::size_t skip, std::size_t width, std::string_view dim,
               std::string_view reset, RowFn&& row) {
  const std::size_t fold_at = width == 0 ? 1 : width;
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    if (!fold_detail::only_white_space(line)) {
      fold_line(line, fold_at, [&](std::size_t start, std::size_t end, std::size_t) {
        if (skip > 0) {
          --skip;
          return;
        }
        out.clear();
        fold_detail::styled_tail_row(line.substr(start, end - start), width, dim, reset, out);
        row(std::string_view(out));
      });
    }
    if (nl == text.size()) break;
    pos = nl + 1;
  }
}

}  // namespace vx::tui
