// The pager: the one scrollable text window of the interactive screen (the transcript, a
// job's output, help and key lists, long command texts). It holds styled lines, scrolls over
// their wrapped rows, searches them and keeps the footer hint with the keys that apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/theme.h"
#include "tui/term/fold.h"

namespace vx::tui {

struct PagerLine {
  std::string text;  // styled, already terminal-safe
  StyleSlot style = StyleSlot::text;
};

// What a pager shows; each kind has a default title (pager_default_title).
inline constexpr std::uint8_t kPagerHelp = 0;
inline constexpr std::uint8_t kPagerKeys = 1;
inline constexpr std::uint8_t kPagerTools = 2;
inline constexpr std::uint8_t kPagerMcp = 4;
inline constexpr std::uint8_t kPagerContext = 5;
inline constexpr std::uint8_t kPagerUsage = 6;
inline constexpr std::uint8_t kPagerPermissions = 7;
inline constexpr std::uint8_t kPagerSession = 9;
inline constexpr std::uint8_t kPagerChanges = 11;
inline constexpr std::uint8_t kPagerJob = 14;
inline constexpr std::uint8_t kPagerGit = 15;
inline constexpr std::uint8_t kPagerSkills = 18;
inline constexpr std::uint8_t kPagerKinds = 19;

// Plain data owned by the App and used on the interface thread only. The drawing fills in
// `width`, `window_rows`, `page_rows`, `total_rows` and `row_counts` and serves the request
// `scroll_to_end`; the key handler moves `scroll`.
struct Pager {
  std::string title;
  std::vector<PagerLine> lines;
  std::vector<std::size_t> row_counts;  // wrapped rows per line, valid for `rows_width`
  std::string query;
  std::string hint;
  std::size_t scroll = 0;  // first shown row, in wrapped rows
  std::size_t window_rows = 0;
  std::size_t width = 0;
  std::size_t total_rows = 0;
  std::size_t page_rows = 0;   // window_rows - 4: the frame and footer take four
  std::size_t rows_width = 0;  // 0: row_counts is invalid
  bool open = false;
  bool scroll_to_end = false;
  bool finding = false;   // the search text is being typed
  bool no_match = false;  // the last search for `query` found nothing
  std::uint8_t kind = 0;
};

enum class FindDirection { forwards, backwards };

// "context", "keys", "transcript", ...; empty for an unknown kind.
[[nodiscard]] std::string_view pager_default_title(std::uint8_t kind);

// Opens the pager on a text in the `text` style, replacing whatever it showed (lines, title,
// search, scroll and requests). An empty title gives the kind's default title.
void open_pager(Pager& p, std::uint8_t kind, std::string_view title, std::string_view text);

// Whether the window shows its last rows, or is asked to: new lines then keep it at the end.
[[nodiscard]] bool pager_at_end(const Pager& p);

// Rebuilds the footer hint from the search state and the kind.
void pager_set_hint(Pager& p);

// Appends one line per line of `text` (a final line feed gives no empty line; a carriage
// return before a line feed is dropped): the prefix, then the line made terminal-safe. No
// joining and no colouring, so the row cache stays valid: for output that keeps growing.
void pager_push_lines(Pager& p, std::string_view text, StyleSlot style,
                      std::string_view first_prefix, std::string_view prefix);

// Appends `text` line by line, joining the continuation lines of a "KEY  explanation" row
// (lines indented to the explanation's column) to their row, so the drawing can re-wrap it
// with a hang indent. In a context pager, gauge lines take the colour of their percentage.
void pager_append_text(Pager& p, std::string_view text, StyleSlot style);

// Moves `scroll` to the next row (forwards or backwards, wrapping around) that holds `query`,
// ASCII letters compared without case; a match on the last page leaves the page in place.
// False, and `scroll` unchanged, when no row matches.
[[nodiscard]] bool find_next_match(Pager& p, FindDirection direction);

// The wrapped rows of one pager line at `width`: the first row takes the whole width,
// continuation rows are narrower by the hang indent when twice it fits the width. Calls
// `row(slice, indent)` with each row's slice of the text and the blank columns drawn before
// it (0 on the first row, the hang indent on the others), in order; an empty line is one
// empty row.
template <typename RowFn>
void pager_line_rows(std::string_view text, std::size_t width, RowFn&& row);

// The display column where the explanation of a "KEY  explanation" line begins: the text
// after the first double space within the first 20 characters, after the indent; 0 when there
// is none or nothing follows it.
[[nodiscard]] std::size_t hang_indent_width(std::string_view line);

template <typename RowFn>
void pager_line_rows(std::string_view text, std::size_t width, RowFn&& row) {
  const std::size_t full = width == 0 ? 1 : width;
  // A line that only goes on an indented description (the key table's) hangs under its indent.
  std::size_t hang = hang_indent_width(text);
  if (const std::size_t lead = text.find_first_not_of(' ');
      hang == 0 && lead != std::string_view::npos)
    hang = lead;
  const std::size_t indent = 2 * hang <= full ? hang : 0;
  std::size_t start = 0;
  std::size_t at = full;
  std::size_t before = 0;
  for (;;) {
    const FitResult fit = fit_width(text, start, at);
    row(text.substr(start, fit.row_end - start), before);
    if (fit.next_start >= text.size() || fit.next_start <= start) break;
    start = fit.next_start;
    at = full - indent;
    before = indent;
  }
}

}  // namespace vx::tui
