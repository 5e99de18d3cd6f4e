// A `!` command's rows: the same for the command that just ended and for one a resumed
// session reads from its history.
#include "tui/transcript/shell_rows.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tui/app/screen.h"
#include "tui/term/fold.h"
#include "tui/transcript/row_builders.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

constexpr std::size_t kShownOutputLines = 20;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return out;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The block is named by the command's first line: a line feed would show as
// ^J and a long script would fill the header, so "…" stands for the rest.
std::string shell_header(std::string_view command) {
  const std::size_t end = command.find('\n');
  std::string_view first = command.substr(0, end);
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::string header = "$ " + std::string(first);
  if (end != std::string_view::npos) header += "\xE2\x80\xA6";
  return header;
}

// What the transcript window keeps of the command: its output, and a failure's status after
// it as a model's command keeps its exit code.
std::string logged_output(std::string_view output, std::string_view status) {
  std::string text(output);
  if (status.empty()) return text;
  while (text.ends_with('\n')) text.pop_back();
  if (!text.empty()) text += "\n\n";
  text += status;
  return text;
}

}  // namespace

std::uint8_t shell_row_kind(std::string_view status) {
  return call_row_kind(!status.empty(), status);
}

void push_shell_result(App& app, std::string_view command, std::string_view output,
                       std::string_view status, std::uint64_t lines_left_out) {
  const std::uint8_t kind = shell_row_kind(status);
  const std::string header = shell_header(command);
  if (kind == 0) {
    push_styled_row(app, header, StyleSlot::heading);
  } else {
    // A non-zero exit is the mild mark, a command that could not end on its own the error's,
    // as a model's command is drawn.
    LabelledRow row = push_labelled_row(app, kind, {}, header, status, {});
    app.transcript.pending_rows.push_back(std::move(row.row));
    if (!row.extra_shown) push_wrapped_rows(app, status);
  }
  log_whole(app, status.empty() ? kLogToolOutput : kLogToolFailure, logged_output(output, status));
  // The head of a good run's output, the tail of a failed one's.
  const std::vector<std::string_view> lines = lines_of(output);
  const std::size_t shown = std::min(lines.size(), kShownOutputLines);
  const std::size_t first = status.empty() ? 0 : lines.size() - shown;
  // Of the whole output: a cut one's middle, which its text leaves out, counts too.
  const std::uint64_t left = lines.size() - shown + lines_left_out;
  const bool cut = lines_left_out == 0 && output_was_cut(output);
  if (!status.empty() && left > 0) {
    std::string more = "  … ";
    push_decimal(left, more);
    more += left == 1 ? " line before" : " lines before";
    if (cut) more += " kept of a longer output";
    push_styled_row(app, more, StyleSlot::dim);
  }
  for (std::size_t i = first; i < first + shown; ++i) {
    push_styled_row(app, std::string(i == first ? "  ⎿ " : "    ") + std::string(lines[i]),
                    StyleSlot::dim);
  }
  if (status.empty() && left > 0) {
    std::string more = "    … ";
    push_decimal(left, more);
    more += more_lines_words(left, cut);
    more += " · Ctrl+O";
    push_styled_row(app, more, StyleSlot::dim);
  }
}

}  // namespace vx::tui
