// The transcript's pending rows and what writes into them (notices, the
// answer's finished lines, the flash line), and the row helpers every window
// and one-line text of the frame is built with.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/app/state.h"
#include "tui/render/theme.h"

namespace vx::tui {

// Writes a notice, one row per line, in the slot's style; while an answer is
// being written the notice waits for its end. The same notice twice in a row
// writes one row, unless the person gave a command between them.
void push_notice(App& app, std::string_view text, StyleSlot slot = StyleSlot::dim);
// The person gives a command: its answer is written even when it repeats the
// notice before it, so that no command looks unanswered.
void begin_command_answer(App& app);
// A notice where the answer's text has just been closed (between two steps):
// nothing is being written to split, so it stands in its place, after the
// notices that waited for the text so far.
void push_notice_at_break(App& app, std::string_view text, StyleSlot slot = StyleSlot::dim);

// Appends one styled row: the slot's escape, the text made terminal-safe and
// the reset. The rows are no answer text.
void push_styled_row(App& app, std::string_view text, StyleSlot slot);

// A blank row unless the last row is blank already.
void push_separator(App& app);

// Moves the answer's finished lines into the pending rows, with a blank row
// before the first one when something else came just before.
void flush_pending_rows(App& app);

// Puts into the whole-text log what the turn's answer holds beyond what it already logged:
// at a tool call, so that the text written before the call stands before it.
void log_answer_so_far(App& app);

// Ends the turn's answer text: logs it, takes it from the turn and writes the notices
// that waited for it; gives the text taken.
StreamedText scan_answer_for_check(App& app);

// A transient line for 4 seconds on the top row (a notice when inline).
void show_flash(App& app, std::string_view text, platform::MonoTime now);

// Whether the last row written, pending or already handed over, is blank.
[[nodiscard]] bool last_row_blank(const App& app);

// ---- Frame rows and window frames ----
//
// A frame is drawn into a list of rows that lives from frame to frame, and a
// row index (rows taken in this frame). A taken row is emptied first, so a
// frame in steady state allocates nothing. Rows are text with SGR escapes;
// under NO_COLOR every slot and the reset are empty and the same code yields
// plain rows.
struct FrameRows {
  std::vector<std::string> rows;
  std::size_t index = 0;
};

// The next row, emptied; a row added because the list ran out starts with
// room for 256 bytes.
std::string& next_frame_row(FrameRows& f);

// "┌ title ──── label ┐" exactly `width` columns wide (2 or more); the label
// is dropped when no "─" would stand between it and the title.
void frame_top_border(const Theme& theme, FrameRows& f, std::size_t width, std::string_view title,
                      std::string_view right_label);
// "│ text │": the text cut with "…" to width − 4, padded with spaces.
void frame_text_row(std::string_view text, StyleSlot slot, const Theme& theme, std::size_t width,
                    FrameRows& f);
// The left corner, "─" to the width, the right corner: "└" "┘" at the bottom,
// "├" "┤" for a separator.
void frame_bottom_border(const Theme& theme, std::size_t width, std::string_view left,
                         std::string_view right, FrameRows& f);
// "│ text │" all in `dim`, the text cut to width − 4 (it may carry its own
// escapes, which count no columns).
void frame_dim_text_row(std::size_t width, std::string_view text, const Theme& theme, FrameRows& f);
// The start of a form row: the label in an 8-column column (`prompt` when
// focused), then the `text` style; the caller continues the row.
std::string& frame_field_start(std::size_t width, std::string_view label, bool focused,
                               const Theme& theme, FrameRows& f);
// The first shown row of a list of `count` rows seen `page` at a time (0
// counts as 1) that keeps `selected` in view, moved no further than needed.
[[nodiscard]] std::size_t list_top_in_view(std::size_t top, std::size_t selected, std::size_t count,
                                           std::size_t page);
// Starts a list window's row: "│ " in `dim`, then "› " in `prompt` over `selected` for the
// selected row, else "  " in `text`; the caller continues the row with 2 columns used.
std::string& frame_list_row_start(const Theme& theme, bool selected, FrameRows& f);
// Ends a row: `dim`, the spaces, " │", the reset.
void frame_row_end(std::size_t spaces, const Theme& theme, std::string& row);
// A list window's selection moved by Up, Down, Home or End within `count` rows; false for
// any other key, which the window handles itself.
bool move_list_selection(KeyKind kind, std::size_t count, std::size_t& selected);
// The same with PageUp and PageDown by `page` rows (0 counts as 1) and the wheel by three.
bool move_paged_selection(KeyKind kind, std::size_t count, std::size_t page, std::size_t& selected);

// An open two-button confirmation: the action's label and which button is
// chosen (true: the action; false: cancel).
struct ConfirmChoice {
  std::string label;
  bool action = false;
};
// "│ L «subject»?  [ L ]  [ cancel ]  ←/→ choose · Enter │".
void frame_key_row(const ConfirmChoice& choice, const Theme& theme, std::size_t width,
                   std::string_view subject, FrameRows& f);
// Appends the confirmation in `columns`; the subject is cut first so both
// buttons stay whole. Returns the columns used.
std::size_t push_confirm_choice(const ConfirmChoice& choice, const Theme& theme,
                                std::size_t columns, std::string_view subject, std::string& row);

// ---- The segment writer: one row on a column budget ----
//
// In plain mode a segment that does not fit is cut (no "…"); in rollback mode
// it takes the row back to the mark and the writer is full, so that an
// optional segment shows whole or not at all and nothing follows it.
struct SegmentWriter {
  std::string* row = nullptr;  // borrowed
  std::size_t budget = 0;      // columns still free
  bool rollback = false;
  std::size_t mark_bytes = 0;
  std::size_t mark_budget = 0;
  bool full = false;
};
void push_segment(SegmentWriter& w, std::string_view text);
void push_segment_decimal(SegmentWriter& w, std::uint64_t value);
void push_segment_tokens(SegmentWriter& w, std::uint64_t count);
void push_segment_duration(SegmentWriter& w, std::chrono::nanoseconds d);
// The text made terminal-safe (see push_shown_text).
void push_segment_safe(SegmentWriter& w, std::string_view text);
// Opens an optional segment: rollback mode with the mark here, then " · ".
// False when the writer is full already (nothing to write).
bool open_segment(SegmentWriter& w);

// ---- Small formatters ----

// 1h05m, 12m07s, 42s.
void format_elapsed_hms(std::uint64_t ms, std::string& out);
// The byte from which a one-line field is shown so that the cursor stays in
// `columns`: 0 when the cursor is at 0.
[[nodiscard]] std::size_t field_scroll_start(std::string_view text, std::size_t cursor,
                                             std::size_t columns);
// 999, 1.2k, 12.3k, 123k, 1.2M.
void push_token_count(std::uint64_t count, std::string& out);
// Under 100 ms "NNms", under 10 s "N.Ns" (tenths truncated), else "Ns".
void push_duration_short(std::chrono::nanoseconds d, std::string& out);
// The English text in the interface language.
[[nodiscard]] std::string_view translate_ui(std::string_view english);
// Appends the text as it may reach the terminal: controls, invisible and
// direction marks and Unicode tag characters (U+E0000..U+E007F) in a visible
// form (a mark as "<U+XXXX>"). Every text of the person, the model or a
// file that these rows show goes through it.
void push_shown_text(std::string_view text, std::string& out);

// "<U+XXXX>" (five or six digits above U+FFFF): how a character that must
// not reach the terminal as it is gets shown.
void push_code_point_escape(char32_t cp, std::string& out);

// ---- The question window's rows ----

// Takes the next row and writes the bar: `prompt`, "▌ ", the reset.
std::string& question_row_start(const Theme& theme, FrameRows& f);
// The text split at line feeds and folded at width − 2 (at least 1), where
// `width` is the room after the bar, so that "? " and the row fit it: at most
// `most` rows, each "? " (first) or two spaces, bold when colours are on; the
// last row is cut one column short with "…" when more rows would follow.
void question_text_rows(std::string_view text, std::size_t most, std::size_t width,
                        const Theme& theme, FrameRows& f);
// The rows a text folds into at `width` (at least 1), split at line feeds.
[[nodiscard]] std::size_t text_folded_rows(std::string_view text, std::size_t width);

}  // namespace vx::tui
