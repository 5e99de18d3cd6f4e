// The transcript's pending rows and what writes into them: the system's
// one-line notices, the streamed answer's finished lines, and the flash line.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/state.h"
#include "tui/theme.h"

namespace vx::tui {

// Writes a notice, one row per line, in the slot's style; while an answer is
// being written the notice waits for its end. The same notice twice in a row
// writes one row.
void push_notice(App& app, std::string_view text, StyleSlot slot = StyleSlot::dim);

// Appends one styled row: the slot's escape, the text made terminal-safe and
// the reset. The rows are no answer text.
void push_styled_row(App& app, std::string_view text, StyleSlot slot);

// A blank row unless the last row is blank already.
void push_separator(App& app);

// Moves the answer's finished lines into the pending rows, with a blank row
// before the first one when something else came just before.
void flush_pending_rows(App& app);

// Ends the turn's answer text: logs it, empties it and writes the notices
// that waited for it.
void scan_answer_for_check(App& app);

// A transient line for 4 seconds on the top row (a notice when inline).
void show_flash(App& app, std::string_view text, platform::MonoTime now);

// Whether the last row written, pending or already handed over, is blank.
[[nodiscard]] bool last_row_blank(const App& app);

}  // namespace vx::tui
