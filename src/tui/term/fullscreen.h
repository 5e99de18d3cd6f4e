// The full-screen frame painter: keeps the transcript folded to the screen width, lays out
// each frame (transcript, bottom rows, sidebar, selection, top-row notices) and turns it into
// the bytes that rewrite only the rows the terminal does not already show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/term/line_store.h"

namespace vx::tui {

// Transcript lines held at most; older ones are dropped from the front.
inline constexpr std::size_t kScrollbackLineCap = 20'000;
// Columns the sidebar takes when nothing set it, and the least screen width that shows it.
inline constexpr std::uint64_t kDefaultSidebarWidth = 34;
inline constexpr std::uint16_t kSidebarMinColumns = 120;

// The transcript as the painter keeps it. Plain data; used on the interface thread only.
struct Scrollback {
  LineStore lines;                       // one per pushed line, as pushed (may be styled)
  std::deque<std::uint32_t> row_counts;  // screen rows of each line at `wrap_width`
  std::uint64_t total_rows = 0;          // sum of `row_counts`
  std::uint64_t scroll_offset = 0;       // rows above the newest row; ≤ total_rows
  std::uint64_t viewport_height = 0;     // transcript-area rows at the last paint
  std::uint64_t wrap_width = std::numeric_limits<std::uint64_t>::max();  // unset: max
  std::uint64_t generation = 0;  // bumped on every change of content, width, scroll
};

// Screen rows a line takes when folded by `fit_width` at `width` (an empty line takes one).
[[nodiscard]] std::uint32_t count_rows(std::string_view line, std::uint64_t width);

// Re-counts every line's rows for a new width (at least 1); does nothing when it is unchanged.
void set_wrap_width(Scrollback& sb, std::uint64_t width);

// Appends one line at the back, keeping a scrolled-back view on the same rows, and drops the
// oldest lines beyond `kScrollbackLineCap`.
void push_line(Scrollback& sb, std::string_view line);

// Passes every line through `change` (which may rewrite it in place) and keeps what it made.
void rewrite_lines(Scrollback& sb, const std::function<void(std::string&)>& change);

// Moves the view to `offset` rows above the end (clamped to the rows held).
void set_scroll_offset(Scrollback& sb, std::uint64_t offset);

// Blank rows kept below the answer's line in progress while a turn runs. The lines to come
// fill them where they stand, and when they run out the transcript moves up by a step of
// several rows at once: every move makes the terminal write again the sidebar's part of the
// rows it moved (a terminal scrolls whole rows only), so one move for several lines costs
// that once. The frame draws these rows, so a full redraw of the same state shows them too.
inline constexpr std::uint64_t kStreamRoomStep = 6;

// What the last frame kept, and the layout it was kept for.
struct StreamRoom {
  std::uint64_t rows = 0;    // blank rows the last frame drew
  std::uint64_t bottom = 0;  // its other bottom rows
  std::uint64_t columns = 0, screen_rows = 0, width = 0;
  bool held = false;  // the last frame was one of a running turn
};

struct StreamRoomInputs {
  bool streaming = false;  // a turn runs on the main screen and the view is at its end
  std::uint16_t columns = 0, rows = 0;
  std::uint64_t width = 0;            // the transcript's wrap width
  std::uint64_t bottom = 0;           // this frame's bottom rows, the room aside
  std::uint64_t added = 0;            // transcript rows this frame appends
  std::uint64_t transcript_rows = 0;  // the transcript's rows, those it appends included
  // The sidebar stands beside the transcript: each move writes its rows again, so the
  // transcript moves by half its rows at a time.
  bool beside_sidebar = false;
};

// The blank rows this frame keeps: what the last frame kept less what grew into it, so that
// the transcript stays where it is; when that is not enough, a step's worth less one, so that
// the transcript moves by a step. None when the turn is not running, the view is scrolled
// back, or the screen's size or the transcript's width changed: the transcript is bottom-aligned
// again. At most a quarter of the rows the transcript would have without them (half of them
// beside the sidebar), or every row a short transcript leaves blank above it.
[[nodiscard]] std::uint64_t plan_stream_room(StreamRoom& room, const StreamRoomInputs& in);

// What one paint is given.
struct FrameView {
  std::span<const std::string> new_rows;     // transcript lines to append
  std::span<const std::string> bottom_rows;  // drawn below the transcript area
  std::uint64_t cursor_row = 0;              // counted within the bottom rows
  std::uint64_t cursor_column = 0;
  bool full_height = false;  // the bottom rows may take every screen row
};

// Everything on the screen, and what the terminal is known to show. Plain data, owned by the
// App and used on the interface thread only; it does no input or output.
struct ScreenPainter {
  // Reuse of the last frame's transcript area.
  bool transcript_valid = false;
  std::uint64_t generation_painted = 0;
  std::uint64_t viewport_painted = 0;

  // Selection in screen coordinates (0 none, 1 active), set by the mouse code.
  std::uint64_t selection_state = 0;
  std::uint64_t sel_start_row = 0, sel_start_col = 0, sel_end_row = 0, sel_end_col = 0;
  bool pending_click = false;
  std::uint64_t click_row = 0, click_col = 0;

  Scrollback scrollback;
  StreamRoom room;  // kept by the frame, which draws it

  // Per screen row, what the terminal shows: the row's own text as written, what of it did not
  // fit, its width in columns, and the sidebar part written at `side_column` (empty: none).
  std::vector<std::string> prev_visible;
  std::vector<std::string> prev_tails;
  std::vector<std::uint64_t> prev_widths;
  std::vector<std::string> prev_sides;
  std::uint64_t side_column = 0;
  std::string side_lead;  // the separator that starts every sidebar part
  // Per frame row: where the row's own text ends and where its sidebar part begins (bytes).
  std::vector<std::size_t> row_text_ends;
  std::vector<std::size_t> row_side_starts;
  std::vector<std::string> frame_rows;  // reused from frame to frame
  std::string output;
  std::string queued;       // out-of-band bytes sent after the frame
  std::string title;        // the title to send; empty when unchanged
  std::string notice_text;  // takes the flash's place on the top row
  std::string flash_text;
  std::string flash_style;
  std::string header_line;      // the session header, styled; empty when none
  std::string queued_in_frame;  // sent first, inside the synchronized update
  std::string selected_text;
  std::string scratch;

  std::vector<std::string> sidebar_rows;  // the first `sidebar_count` are in use
  std::string sidebar_style;
  std::uint64_t sidebar_count = 0;
  std::uint64_t sidebar_width = kDefaultSidebarWidth;
  std::uint64_t sidebar_changes = 0;
  std::uint64_t sidebar_changes_painted = 0;
  std::vector<std::uint64_t> row_base_lengths;  // row bytes before the sidebar was appended
  std::vector<std::uint64_t> row_text_lengths;  // row bytes before the padding

  std::string clicked_word;
  std::optional<std::string> saved_top_row;      // row 0 before the header and notice overlays
  std::optional<platform::MonoTime> last_paint;  // set by the caller after a good write

  std::uint64_t cursor_row_sent = 0, cursor_col_sent = 0;
  std::uint64_t transcript_height = 0;
  std::uint64_t bottom_skipped = 0;
  std::uint16_t columns = 0, rows = 0;

  // This frame has only added text where the terminal showed none (no row overwritten or
  // erased): a terminal that shows part of it early shows no torn frame.
  bool appends_only = true;

  bool bell_pending = false;
  bool title_pushed = false;
  bool full_redraw = true;
};

// A painter for a terminal of the given size: full redraw on, wrap width set to the columns.
[[nodiscard]] ScreenPainter make_screen_painter(std::uint16_t columns, std::uint16_t rows);

// The bytes that bring the terminal to this frame: the rows that changed inside one
// synchronized update, then the title, queued bytes or bell. Empty when nothing changed.
// Appends `view.new_rows` to the scrollback; the returned view is valid until the next call.
[[nodiscard]] std::string_view paint_fullscreen(ScreenPainter& p, const FrameView& view);

// Keeps the flash text and style; a change invalidates the transcript area (the top row).
void store_flash_text(ScreenPainter& p, std::string_view text, std::string_view style);
// Keeps the session header for the top row; a change invalidates the transcript area.
void store_header_line(ScreenPainter& p, std::string_view line);

// Keeps the visible sidebar rows, the separator style and the sidebar width; bumps the
// change counter only when something differs.
void store_sidebar_rows(ScreenPainter& p, std::span<const std::string> rows, std::string_view style,
                        std::uint64_t width);

// A new terminal size: re-folds the transcript and redraws everything at the next paint.
void set_terminal_size(ScreenPainter& p, std::uint16_t columns, std::uint16_t rows);

// Appends ESC[row+1;col+1H unless the cursor is known to be there.
void move_cursor(ScreenPainter& p, std::uint64_t row, std::uint64_t column);

// Appends the title (pushing the terminal's previous title once), the queued bytes, or else a
// pending bell.
void set_window_title(std::string& out, bool& bell_pending, std::string& queued, std::string& title,
                      bool& title_pushed);

// Makes the list exactly n long; new entries get room for 256 bytes.
void resize_row_buffers(std::vector<std::string>& rows, std::size_t n);

// Sets entry `index`, growing the list with empty entries first when needed.
void set_row_text(std::vector<std::string>& rows, std::size_t index, std::string_view bytes);

// Rewrites a row for the selection: its plain text with reverse video from column `from` up
// to column `to` (padded with spaces when the text ends earlier). Row and scratch swap.
void invert_columns(std::string& row, std::string& scratch, std::uint64_t from, std::uint64_t to);

// Calls `run` with each piece of plain text between the escape sequences of a styled row:
// CSI (ESC [ … final byte 0x40–0x7E), OSC (ESC ] … BEL or ESC \), or ESC and one byte.
template <typename RunFn>
void plain_runs(std::string_view row, RunFn&& run);

namespace fullscreen_detail {
// The index past the escape sequence at `i` (an ESC), by the rules of `plain_runs`.
std::size_t plain_escape_end(std::string_view row, std::size_t i);
}  // namespace fullscreen_detail

template <typename RunFn>
void plain_runs(std::string_view row, RunFn&& run) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < row.size()) {
    if (row[i] != '\x1b') {
      ++i;
      continue;
    }
    if (i > start) run(row.substr(start, i - start));
    i = fullscreen_detail::plain_escape_end(row, i);
    start = i;
  }
  if (start < row.size()) run(row.substr(start));
}

}  // namespace vx::tui
