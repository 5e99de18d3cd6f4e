// Small builders that turn one piece of session state into one styled row: a
// step of the todo list, the preview of a tool's output, a number written
// into a fixed buffer. Rows are plain strings with SGR escapes; every window
// that shows the same thing draws it through the same builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"
#include "tui/render/theme.h"
#include "tui/todo/view.h"

namespace vx::tui {

// The kind of a finished call's row: 0 it succeeded ("✓ " in `dim`), 1 it
// failed mildly, a command's non-zero exit ("! " in `literal`), 2 it failed
// ("× " in `error`).
[[nodiscard]] std::uint8_t call_row_kind(bool failed, std::string_view reason);
// The reason a failed call's row shows: a shell command's "exit code N" when its text
// ends with that line (the output above it is no reason), else the text itself.
[[nodiscard]] std::string_view failed_call_reason(std::string_view text);

struct LabelledRow {
  std::string row;
  bool extra_shown = true;  // the extra text is on the row whole, or there was none
};

// The one-row summary of a finished call, fitted to the transcript's width:
// the label (a verdict chip) in place of the kind's glyph, the text, for a
// failure " — " and the extra text when it fits beside at least 16 columns
// of the text, then " · " and the suffix. A recipient after
// "send_message → " is drawn in `peer`.
[[nodiscard]] LabelledRow push_labelled_row(const App& app, std::uint8_t kind,
                                            std::string_view label, std::string_view text,
                                            std::string_view extra, std::string_view suffix);

// A finished call as its rows show it: the tool, the verdict's chip (empty for none), the
// call's summary, whether it failed, the failure's reason line, the tool's whole output and
// the time it took (empty unless shown).
struct FinishedCall {
  std::string_view tool;
  std::string_view chip;
  std::string_view summary;
  bool failed = false;
  std::string_view reason;
  std::string_view output;
  std::string_view took;
  // Lines of the output its text leaves out (a cut command's middle), where the run counted
  // them; 0 for a call read back from the history, whose cut text says only that it was cut.
  std::uint64_t lines_left_out = 0;
};

// Appends a finished call's row with its mark to the App's pending rows, the failure's
// reason wrapped under it when the row could not hold it, and for a command that exited
// non-zero the reason "exit code N" with the head of what it printed under the row. A live
// call and a call of a resumed history are drawn through this one road.
void push_finished_call_rows(App& app, const FinishedCall& call);

// The head of an output as its preview under the call shows it: up to its first three
// lines, and the count of all its lines.
struct OutputHead {
  std::string_view preview;
  std::uint32_t lines = 0;
};
[[nodiscard]] OutputHead output_head(std::string_view text);

// Appends the text, terminal-safe, as `error` rows of two blanks and a hard
// cut piece each, to the App's pending rows; for a failure text that did not
// fit its call's row. The pieces are never narrower than 8 columns.
void push_wrapped_rows(App& app, std::string_view text);

// A todo step's display state as drawn: its slot and its glyph with a blank.
struct TodoMarkLook {
  StyleSlot slot;
  std::string_view glyph;
};
[[nodiscard]] TodoMarkLook todo_mark_look(TodoMark mark);

// Bytes in the blank-filled buffer that `write_decimal` writes into.
inline constexpr std::size_t kDecimalBuffer = 32;

// Writes the decimal digits of `value` (most significant first; "0" for 0)
// from `at` on; digits that would fall at byte 32 or later are dropped.
// Returns the position after the last digit kept, at most 32. Allocates
// nothing.
std::size_t write_decimal(char (&buf)[kDecimalBuffer], std::size_t at, std::uint64_t value);

// Appends row `index` of the laid-out todo list fitted to `width` columns:
// the state's glyph in its slot, "#" and the id left-aligned in a column one
// blank wider than the widest id, the title, and, when there is room, "  after"
// and the steps it waits for in `dim`. No reset is appended: the caller ends
// the row. Returns the columns used. Allocates nothing once `out` has room.
std::size_t todo_step_row(const TodoView& layout, const Theme& theme, std::size_t width,
                          std::size_t index, std::string& out);

// The rows that preview a tool's output under its call: one per line of the
// preview, then "… N more lines · Ctrl+O" when the output had more lines
// than the preview shows. None for an empty preview and for the tools whose
// call row says it all (question, write, read, edit, todo). `total_lines` is
// of the whole output, the middle a cut command's text left out included. `cut`: the output
// was cut and its lines were not counted (a call read back from the history): the count is of
// the lines kept, and the row says so.
[[nodiscard]] std::vector<std::string> tool_call_rows(std::string_view tool,
                                                      std::string_view preview,
                                                      std::uint32_t total_lines, const Theme& theme,
                                                      std::size_t width, bool cut = false);

// Whether a tool's output text is a cut one (it carries the cut's note).
[[nodiscard]] bool output_was_cut(std::string_view text);
// " more line(s)", or where the whole was not counted " more line(s) kept of a longer output".
[[nodiscard]] std::string_view more_lines_words(std::uint64_t more, bool cut);

}  // namespace vx::tui
