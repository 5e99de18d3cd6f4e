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
#include "tui/transcript/rows.h"
#include "tui/transcript/shell_rows.h"

namespace vx::tui {
namespace {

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
  push_shell_result(app, command, done.output, done.status, done.lines_left_out);
  note_shell_result(app.turn.shell_commands, done.output, done.status);
  ship_shell_done(app, done.status);
  // No request of its own: the worker holds the command's note until the
  // person sends the next message, which the model reads it with.
  return ActNothing{};
}

}  // namespace vx::tui
