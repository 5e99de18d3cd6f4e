// A `!` command runs between turns only, one at a time, on the session
// worker; what it printed goes to the model with the person's next message,
// as the worker's note, so that the person need not copy it.
#include <algorithm>
#include <deque>

#include "core/lang/lang.h"
#include "platform/clock.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/arms.h"
#include "tui/app/screen.h"
#include "tui/git/link.h"
#include "tui/input/calls.h"
#include "tui/input/submit.h"
#include "tui/ship/ship.h"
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

// The newest command still out takes its result. A failure that printed nothing is told by
// its reason, so that it never reads as a silent success.
void note_shell_result(std::deque<PersonShellCommand>& commands, std::string_view output,
                       std::string_view status) {
  const auto out = std::find_if(commands.rbegin(), commands.rend(),
                                [](const PersonShellCommand& c) { return !c.back; });
  if (out == commands.rend()) return;
  out->back = true;
  out->failed = !status.empty();
  const std::string_view printed = platform::trim_unicode_space(output);
  out->output = std::string(platform::cut_at_char_boundary(
      printed.empty() ? platform::trim_unicode_space(status) : printed, kWholeTextEntryCap));
}

}  // namespace

std::uint8_t shell_row_kind(std::string_view status) {
  return call_row_kind(!status.empty(), status);
}

CommandOutcome run_shell_escape(App& app, std::string_view command) {
  const std::string_view trimmed = platform::trim_unicode_space(command);
  if (trimmed.empty()) {
    push_notice(app,
                core::translate("type the command after `!`: `!git status` runs it here and the "
                                "model sees what it printed"),
                StyleSlot::dim);
    return OutDone{};
  }
  if (app.turn.shell_running || app.turn.run_state != RunState::Idle) {
    // Nothing typed is lost: the line comes back to be sent when it can run.
    replace_input_text(app, "!" + std::string(command));
    app.line.pastes.clear();
    show_flash(
        app,
        core::translate(app.turn.shell_running ? "one `!` at a time: the last one still runs"
                                               : "`!` runs between turns: this one is still going"),
        platform::system_clock().mono_now());
    return OutDone{};
  }
  app.turn.shell_running = std::string(trimmed);
  auto& commands = app.turn.shell_commands;
  commands.push_back(PersonShellCommand{std::string(trimmed), {}, false, false});
  while (commands.size() > kShellCommandsKept) commands.pop_front();
  log_whole(app, kLogUserMessage, "!" + std::string(trimmed));
  push_separator(app);
  return OutShell{"!", std::string(trimmed)};
}

std::optional<CommandOutcome> submit_escape(App& app, std::string_view line,
                                            platform::MonoTime now) {
  (void)now;
  const std::string_view trimmed = platform::trim_unicode_space(line);
  if (trimmed.starts_with('!')) return run_shell_escape(app, trimmed.substr(1));
  return std::nullopt;
}

AppAction on_shell_done(App& app, ShellDone done) {
  const std::string command = app.turn.shell_running.value_or("$");
  app.turn.shell_running.reset();
  ask_git_refresh(app);  // the command may have changed the checkout
  const std::uint8_t kind = shell_row_kind(done.status);
  std::string label = shell_header(command);
  if (!done.status.empty()) label += " · " + done.status;
  // A non-zero exit is the mild mark's style; a command that could not end on its own the
  // error's.
  push_styled_row(app, label,
                  kind == 0   ? StyleSlot::heading
                  : kind == 1 ? StyleSlot::literal
                              : StyleSlot::error);
  log_whole(app, done.status.empty() ? kLogToolOutput : kLogToolFailure, done.output);
  note_shell_result(app.turn.shell_commands, done.output, done.status);
  // The head of a good run's output, the tail of a failed one's.
  const std::vector<std::string_view> lines = lines_of(done.output);
  const std::size_t shown = std::min(lines.size(), kShownOutputLines);
  const std::size_t first = done.status.empty() ? 0 : lines.size() - shown;
  // Of the whole output: a cut one's middle, which its text leaves out, counts too.
  const std::uint64_t left = lines.size() - shown + done.lines_left_out;
  if (!done.status.empty() && left > 0) {
    std::string more = "  … ";
    push_decimal(left, more);
    more += left == 1 ? " line before" : " lines before";
    push_styled_row(app, more, StyleSlot::dim);
  }
  for (std::size_t i = first; i < first + shown; ++i) {
    push_styled_row(app, std::string(i == first ? "  ⎿ " : "    ") + std::string(lines[i]),
                    StyleSlot::dim);
  }
  if (done.status.empty() && left > 0) {
    std::string more = "    … ";
    push_decimal(left, more);
    more += left == 1 ? " more line · Ctrl+O" : " more lines · Ctrl+O";
    push_styled_row(app, more, StyleSlot::dim);
  }
  ship_shell_done(app, done.status);
  // No request of its own: the worker holds the command's note until the
  // person sends the next message, which the model reads it with.
  return ActNothing{};
}

}  // namespace vx::tui
