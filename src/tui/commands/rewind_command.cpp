// /rewind and its answers.
#include "tui/commands/rewind_command.h"

#include <fmt/format.h>

#include "core/lang/lang.h"
#include "core/session/tree.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/app/screen.h"
#include "tui/git/link.h"
#include "tui/input/menu.h"
#include "tui/keys/palette.h"
#include "tui/transcript/history_view.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

// The message's first line that is not blank, trimmed.
std::string_view first_filled_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = platform::trim_unicode_space(text.substr(0, end));
    if (!line.empty() || end == std::string_view::npos) return line;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

CommandOutcome rewind_command(App& app, std::string_view args) {
  args = platform::trim_unicode_space(args);
  if (app.turn.run_state != RunState::Idle) {
    push_notice(
        app,
        core::translate("rewind: the model is at work \xE2\x80\x94 Esc stops it, then /rewind"),
        StyleSlot::text);
    return OutDone{};
  }
  core::RewindRequest request;
  if (!args.empty()) {
    // Messages count from 1; a number that names none (0, or one past the
    // last) is the worker's to say, as one too long for 64 bits is here.
    const std::optional<std::uint64_t> n = platform::parse_plus_decimal(args);
    if (!n) {
      const std::string_view digits = args.starts_with('+') ? args.substr(1) : args;
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        push_notice(app,
                    fmt::format(fmt::runtime(core::translate(
                                    "rewind: there is no message {} of yours; `/rewind` "
                                    "\xE2\x80\x94 the list")),
                                digits),
                    StyleSlot::text);
        return OutDone{};
      }
      push_notice(app,
                  core::translate("`/rewind` \xE2\x80\x94 your messages to go back to \xC2\xB7 "
                                  "`/rewind N` \xE2\x80\x94 before message N"),
                  StyleSlot::text);
      return OutDone{};
    }
    request.number = *n;
  }
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::Rewind, request)};
}

void show_rewind_choices(App& app, const std::vector<core::RewindChoice>& choices) {
  if (choices.empty()) {
    push_notice(app, core::translate("rewind: there is no message of yours to go back to"),
                StyleSlot::text);
    return;
  }
  // A list to choose from: Enter on a row runs its `/rewind K`.
  std::vector<PaletteItem> rows;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const core::RewindChoice& c = choices[i];
    std::string text;
    platform::push_terminal_safe(first_filled_line(c.text), text);
    if (c.changed > 0)
      text +=
          fmt::format(" \xC2\xB7 {} {} {}", core::translate("puts back"), c.changed,
                      core::count_noun(core::interface_is_russian(), c.changed, "file", "files"));
    if (!c.not_kept.empty()) {
      std::string paths;
      for (const std::string& p : c.not_kept) {
        if (!paths.empty()) paths += ", ";
        platform::push_terminal_safe(p, paths);
      }
      text += " \xC2\xB7 ";
      text += fmt::format(fmt::runtime(core::translate("{} stays: too large to keep")), paths);
    }
    rows.push_back(
        {fmt::format("/rewind {}", i + 1), std::move(text), {}, KeyEvent{kPaletteSendLine, 0}});
  }
  open_list_view(app, "back to before a message of yours", std::move(rows));
}

void show_rewound(App& app, Rewound rewound) {
  app.turn.last_request.reset();
  app.turn.failed_last = false;
  // The undone turns leave the screen: the view starts again from the
  // history that is kept.
  app.transcript.pending_rows.clear();
  app.transcript.answer_last = false;
  app.transcript.separate_next = false;
  screen_restart_transcript(app);
  show_history(app, rewound.history, rewound.notes, {});
  push_notice(app, rewound.report, StyleSlot::text);
  replace_input_text(app, std::move(rewound.prompt));
  // The files the rewind restored or removed change what git reports.
  ask_git_refresh(app);
}

}  // namespace vx::tui
