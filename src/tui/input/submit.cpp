// Submitting the input line, taking off, quitting, and turn start.
#include "tui/input/submit.h"

#include <algorithm>
#include <utility>

#include "core/lang/lang.h"
#include "core/turn/harness_texts.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/agents/advisor.h"
#include "tui/app/arms.h"
#include "tui/app/host_commands.h"
#include "tui/app/quit_warnings.h"
#include "tui/app/screen.h"
#include "tui/commands/calls.h"
#include "tui/git/link.h"
#include "tui/input/editor.h"
#include "tui/input/steering.h"
#include "tui/main/follow_ups.h"
#include "tui/main/status.h"
#include "tui/schedule/schedule.h"
#include "tui/side/window.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/auto.h"
#include "tui/ultra/step.h"

namespace vx::tui {

void write_message_block(App& app, std::string_view text) {
  // Folded here, behind the bar, so that every row of a long message shows
  // whose it is; the transcript's own folding would start its rows bare.
  const std::size_t width = std::max<std::size_t>(app.screen.content_width, 10) - 2;
  const Theme& theme = app.screen.theme;
  std::string safe;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    safe.clear();
    platform::push_terminal_safe(line, safe);
    fold_line(safe, width, [&](std::size_t start, std::size_t end, std::size_t) {
      std::string row = theme.style(StyleSlot::prompt);
      row += "▌ ";
      row += theme.reset;
      if (end > start && !theme.reset.empty()) row += "\x1b[1m";
      row.append(safe, start, end - start);
      app.transcript.pending_rows.push_back(std::move(row));
    });
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
}

TurnRequest begin_turn_state(App& app, std::string message,
                             std::vector<core::Attachment> attachments, platform::MonoTime now) {
  // A walk through the rotation is told before the turn it changed.
  check_rotation(app, now, true);
  app.turn.run_state = RunState::Working;
  app.turn.turn_start = now;
  app.ultra.auto_turns.last_turn_started = now;
  app.furniture.key_services.continue_marker = ContinueMarker::Nothing;
  drop_follow_ups(app);
  app.turn.last_turn_event.reset();
  app.turn.retry.reset();
  app.turn.failed_last = false;
  app.turn.thinking.clear();
  app.turn.tools.clear();
  app.turn.working_summary.clear();
  app.turn.turn_tokens_in = 0;
  app.turn.turn_tokens_out = 0;
  app.turn.spend = TurnSpend{};
  // A turn nobody typed (ultra's frames, a schedule, a note of the harness)
  // is not one of the person's messages: the recaps of background requests
  // list those as the person's.
  if (!core::is_harness_text(message)) log_whole(app, kLogUserMessage, message);
  // A schedule run titles the session by its prompt, not by the frame around it;
  // a frame of the harness alone (ultra's plan, a goal's note) never titles it.
  if (app.turn.first_request.empty()) {
    const std::string_view words = core::titled_words_of(message);
    if (!core::is_harness_text(words)) app.turn.first_request = words;
  }
  TurnRequest request;
  request.text = std::move(message);
  request.attachments = std::move(attachments);
  plan_automatic_fold(app, request);
  apply_context_settings(app, request);
  app.turn.last_request = request;
  post_session_title(app);
  return request;
}

CommandOutcome submit_turn(App& app, std::string message, std::vector<core::Attachment> attachments,
                           platform::MonoTime now) {
  const std::string_view trimmed = platform::trim_unicode_space(message);
  if (!trimmed.empty() || !attachments.empty()) {
    push_separator(app);
    if (!trimmed.empty()) write_message_block(app, message);
    for (const auto& a : attachments) {
      std::string row = app.screen.theme.style(StyleSlot::prompt);
      row += "▌ ";
      row += app.screen.theme.reset;
      platform::push_terminal_safe(a.name, row);
      app.transcript.pending_rows.push_back(std::move(row));
    }
    push_separator(app);
  }
  return OutSubmit{begin_turn_state(app, trimmed.empty() ? std::string() : std::move(message),
                                    std::move(attachments), now)};
}

CommandOutcome submit_framed_message(App& app, std::string message,
                                     std::vector<core::Attachment> attachments,
                                     platform::MonoTime now) {
  const std::string shown = message;
  CommandOutcome out = submit_turn(app, std::move(message), std::move(attachments), now);
  if (auto* turn = std::get_if<OutSubmit>(&out)) frame_person_message(app, turn->request, shown);
  return out;
}

CommandOutcome submit_input(App& app, std::string text, platform::MonoTime now) {
  // The working files are not watched (a tree's worth of watches costs too much): each line
  // the person enters asks for a status, so that what the sidebar and the commands say of the
  // tree is never older than the person's last word.
  ask_git_refresh(app);
  begin_command_answer(app);
  if (std::optional<std::string> model = std::exchange(app.line.model_line, std::nullopt);
      model && *model == text) {
    return submit_message(app, std::move(text), now);
  }
  if (auto asked = ask_advisor(app, text, now)) return std::move(*asked);
  if (auto done = host_command(app, text)) return std::move(*done);
  if (submit_side_question(app.side, text, app.turn.run_state != RunState::Idle)) {
    // The side window opens over the text window.
    app.text.pager.open = false;
    return OutDone{};
  }
  if (auto escaped = submit_escape(app, text, now)) return std::move(*escaped);
  if (KeyOutcome command = run_slash_command(app, text, now)) return std::move(*command);
  return submit_message(app, std::move(text), now);
}

CommandOutcome submit_message(App& app, std::string text, platform::MonoTime now) {
  note_person_turn(app);
  // The worker takes these words after any switch asked before them.
  app.ultra.auto_turns.openings_awaited = 0;
  note_person_message_for_schedules(app);
  std::vector<core::Attachment> attachments = gather_message_attachments(app, text);
  // While the ultra cycle is under way the person's words wait for it.
  if (app.turn.run_state == RunState::Idle && app.turn.queue.empty() && cycle_at_rest(app)) {
    return submit_framed_message(app, std::move(text), std::move(attachments), now);
  }
  app.turn.queue.push_back({std::move(text), std::move(attachments)});
  return OutDone{};
}

CommandOutcome take_off_queued(App& app) {
  if (app.turn.run_state != RunState::Idle) {
    app.furniture.quit_asked_once = false;
    app.turn.run_state = RunState::Stopping;
    std::string joined;
    auto add = [&](std::string_view t) {
      if (platform::trim_unicode_space(t).empty()) return;
      if (!joined.empty()) joined += '\n';
      joined.append(t);
    };
    add(app.line.input);
    drop_taken_steering(app);
    for (const auto& s : app.turn.steer) add(s);
    for (auto& q : app.turn.queue) {
      add(q.text);
      for (auto& a : q.attachments) app.line.pending_attachments.push_back(std::move(a));
    }
    app.turn.steer.clear();
    for (auto& a : take_steer_attachments(app))
      app.line.pending_attachments.push_back(std::move(a));
    app.turn.queue.clear();
    set_input_text(app, std::move(joined));
    return OutInterrupt{};
  }
  if (app.furniture.quit_asked_once) return request_quit(app);
  // Work between turns shares the turn's stop: a fold, the person's own `!`
  // command and the advisor's questions end on it as a turn would.
  if (app.furniture.key_services.fold_running && !app.turn.shell_running) return OutInterrupt{};
  const bool asking = !app.agents.advisor_calls.empty();
  if (asking || app.turn.shell_running) {
    show_flash(app,
               app.turn.shell_running ? "the command has been taken off"
                                      : "the advisor has been taken off",
               app.screen.clock.value_or(std::chrono::steady_clock::now()));
    return OutInterrupt{};
  }
  if (app.turn.retry) {
    // A turn waiting to run again is work between turns: taking it off is
    // what the person asked for.
    app.turn.retry.reset();
    push_notice(app, core::translate("↻ auto-continue cancelled"), StyleSlot::dim);
    return OutDone{};
  }
  app.furniture.quit_asked_once = true;
  return OutDone{};
}

CommandOutcome request_quit(App& app) {
  if (std::optional<std::string> warning = next_quit_warning(app)) {
    push_notice(app, *warning, StyleSlot::warn);
    return OutDone{};
  }
  return OutQuit{};
}

}  // namespace vx::tui
