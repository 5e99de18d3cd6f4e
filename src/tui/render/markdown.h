// The streaming Markdown renderer: the model's answer arrives in pieces that split lines
// anywhere, and this turns it into finished, styled terminal lines one source line at a time
// (fences, tables, quotes and callouts, headings, rules, list items; inline emphasis, code,
// maths and links), holding back the line that is still arriving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/highlight.h"
#include "tui/render/theme.h"

namespace vx::tui {

// Not thread-safe: one owner (the interface thread) pushes text and takes `lines`.
struct MarkdownStream {
  Theme theme;                          // replaced by the owner when the App's theme changes
  std::string pending;                  // the current line, not yet ended by a line feed
  std::vector<std::string> lines;       // finished styled lines; the owner takes and empties it
  std::vector<std::string> table_rows;  // raw rows of a table being collected
  std::string preview;                  // the styled form of `pending` (markdown_refresh_preview)
  const HighlightLanguage* code_lang = nullptr;  // the open block's language, if it is known
  std::size_t width = 80;                        // columns for rules and tables, at least 8
  HighlightState code_state;                     // carried from one code line to the next
  bool in_code = false;                          // a fenced code block is open
  std::uint8_t block_state = 2;  // 2 outside callouts, 0 in a recap, 1 in a context one
  bool preview_dirty = false;    // text was pushed since `preview` was built
};

// Block states: outside any callout, and inside each kind of callout.
inline constexpr std::uint8_t kInRecap = 0;
inline constexpr std::uint8_t kInContext = 1;
inline constexpr std::uint8_t kNoCallout = 2;

// Sets the width for rules and tables; below 8 is taken as 8.
void markdown_set_width(MarkdownStream& s, std::size_t width);

// Appends streamed text: every line feed commits one source line to `lines` (a carriage
// return before it is dropped); the rest waits in `pending`. Any split of a text into pushes
// commits the same lines as one push of the whole.
void markdown_push_text(MarkdownStream& s, std::string_view text);

// Takes `pending` as one complete source line: renders it into `lines`, or collects it as a
// table row.
void markdown_feed_line(MarkdownStream& s);

// Ends an answer: commits a last partial line and any collected table, closes an open code
// block without a fence line, and returns every state to its start.
void markdown_finish(MarkdownStream& s);

// Consumes the stream's collected table rows and appends the table's lines to its `lines`:
// a boxed table when the second row is an alignment row, else each row as an ordinary line
// (tui/render/table.cpp).
void render_table(MarkdownStream& s);

// When text was pushed since the last call, rebuilds `preview` from `pending` with copies of
// the stream's state, so showing a half-arrived line never changes how later lines render.
void markdown_refresh_preview(MarkdownStream& s);

// Appends one source line that is neither code nor a table row. `block_state` is read and
// written (callouts last until the first line that is not a quote).
void markdown_block_line(std::string_view line, std::uint8_t& block_state, const Theme& theme,
                         std::size_t width, std::string& out);

// A labelled line ("GOAL: done", "CHECK: make test", "HYPOTHESIS: …"): appends it in its
// label's styles, the rest terminal-safe, and answers true; any other line appends nothing.
[[nodiscard]] bool markdown_labelled_line(std::string_view line, const Theme& theme,
                                          std::string& out);

// Appends the inline Markdown of a text: `**bold**`, `*italic*`, code spans, maths, links and
// images. Unmatched delimiters stay as typed; all text is made terminal-safe. Linear in the
// length of the text.
void render_inline(std::string_view text, const Theme& theme, std::string& out);

// True when `text` begins with `word` followed by its end or by a character that is not a
// letter, digit or "_".
[[nodiscard]] bool starts_with_word(std::string_view text, std::string_view word);

}  // namespace vx::tui
