#include "tui/app/worker_route.h"

#include <string>
#include <utility>

#include "core/lang/lang.h"
#include "platform/unicode_space.h"
#include "tui/transcript/fold_entry.h"
#include "tui/transcript/rows.h"
#include "tui/input/submit.h"

namespace vx::tui {
namespace {

using core::WorkerCommand;
using core::WorkerCommandKind;

// The word after a slash command ("/resume NAME" gives "NAME"); none when
// the line is another command.
std::optional<std::string_view> command_argument(std::string_view line, std::string_view name) {
  if (!line.starts_with(name)) return std::nullopt;
  std::string_view rest = line.substr(name.size());
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  return platform::trim_unicode_space(rest);
}

}  // namespace

std::optional<CommandOutcome> route_worker_line(App& app, std::string_view line,
                                                platform::MonoTime now) {
  const std::string_view trimmed = platform::trim_unicode_space(line);
  if (auto name = command_argument(trimmed, "/resume")) {
    write_message_block(app, trimmed);
    core::OptionalText payload;
    if (!name->empty()) payload.text = std::string(*name);
    app.line.menu.open_sessions = name->empty();
    return OutWorker{WorkerCommand::of(WorkerCommandKind::ResumeSession, std::move(payload))};
  }
  if (auto words = command_argument(trimmed, "/compact")) {
    write_message_block(app, trimmed);
    if (words->empty()) {
      push_notice(app,
                  "compact \u00b7 fold the history\n"
                  "  /compact now  a summary, and the last messages word for word\n"
                  "  /compact WORDS  \u2026and name what the summary must keep: "
                  "`/compact the parser work`");
      return OutDone{};
    }
    std::optional<std::string_view> keeping;
    if (*words != "now") keeping = *words;
    if (!start_compact(app, keeping, now)) return OutDone{};
    core::OptionalText focus;
    if (keeping) focus.text = std::string(*keeping);
    return OutWorker{WorkerCommand::of(WorkerCommandKind::Compact, std::move(focus))};
  }
  if (auto argument = command_argument(trimmed, "/context"); argument && argument->empty()) {
    write_message_block(app, trimmed);
    return OutWorker{WorkerCommand::of(WorkerCommandKind::ShowContext, core::ShowContextRequest{})};
  }
  if (command_argument(trimmed, "/tools")) {
    write_message_block(app, trimmed);
    std::string text = app.session.tool_names.empty() ? std::string("this session offers no tools")
                                              : std::string("the tools of this session:");
    for (const std::string& name : app.session.tool_names) text += "\n  " + name;
    push_notice(app, text);
    return OutDone{};
  }
  return std::nullopt;
}

}  // namespace vx::tui
