// The interactive session's application core: event dispatch and frames.
#include "tui/app/app.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/lang/lang.h"
#include "platform/env.h"
#include "tools/shell/jobs.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/sign_in_queue.h"
#include "tui/agents/advisor.h"
#include "tui/agents/subagent_rows.h"
#include "tui/app/arms.h"
#include "tui/app/frame.h"
#include "tui/app/keys.h"
#include "tui/app/mouse.h"
#include "tui/app/screen.h"
#include "tui/app/worker_route.h"
#include "tui/books/window.h"
#include "tui/commands/books_command.h"
#include "tui/commands/goal_command.h"
#include "tui/commands/memory_command.h"
#include "tui/commands/rewind_command.h"
#include "tui/commands/session_commands.h"
#include "tui/commands/update_command.h"
#include "tui/git/link.h"
#include "tui/input/calls.h"
#include "tui/input/double_esc.h"
#include "tui/input/editor.h"
#include "tui/input/menu.h"
#include "tui/input/menu_sessions.h"
#include "tui/input/recall.h"
#include "tui/input/steering.h"
#include "tui/input/suggest.h"
#include "tui/keys/rotation.h"
#include "tui/keys/windows.h"
#include "tui/main/follow_ups.h"
#include "tui/prompts/consent.h"
#include "tui/prompts/withdrawn_prompts.h"
#include "tui/schedule/schedule.h"
#include "tui/services/peer_letters.h"
#include "tui/services/settings_reload.h"
#include "tui/ship/ship.h"
#include "tui/side/window.h"
#include "tui/term/title.h"
#include "tui/text/gauge.h"
#include "tui/text/job_follow.h"
#include "tui/text/window.h"
#include "tui/transcript/fold_entry.h"
#include "tui/transcript/history_view.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/turn.h"
#include "tui/transcript/welcome.h"
#include "tui/ultra/auto.h"
#include "tui/ultra/step.h"
#include "tui/workflow/runs.h"
#include "tui/workflow/window.h"

namespace vx::tui {

namespace {

constexpr auto kAwayAfter = std::chrono::seconds(120);

bool carries_request(const AppAction& a) {
  return std::holds_alternative<ActStartTurn>(a) || std::holds_alternative<ActSteer>(a);
}

// Decodes the buffer until it needs more bytes. A request (a turn to start,
// words to steer with) ends the pass at once: what follows it in the same
// read is decoded on the next pass, after the loop has performed it, so that
// "hi⏎/" starts the turn and then types "/".
AppAction decode_input(App& app, platform::MonoTime now) {
  app.line.decode_more = false;
  AppAction kept = ActNothing{};
  while (std::optional<InputEvent> ev = drain_input_events(app)) {
    AppAction a = fullscreen_mouse(app, std::move(*ev), now);
    if (std::holds_alternative<ActQuit>(a)) return a;
    if (carries_request(a)) {
      app.line.decode_more = app.line.input_bytes.consumed < app.line.input_bytes.bytes.size();
      kept = std::move(a);
      break;
    }
    if (!std::holds_alternative<ActNothing>(a)) kept = std::move(a);
  }
  arm_esc_deadline(app, now);
  // A message sent jumps the transcript to its end.
  if (std::holds_alternative<ActStartTurn>(kept) && app.screen.full_screen) {
    set_scroll_offset(screen_painter(app).scrollback, 0);
  }
  return kept;
}

void input_arrived(App& app, platform::MonoTime now) {
  if (app.turn.run_state != RunState::Working && app.line.last_input &&
      now - *app.line.last_input >= kAwayAfter) {
    app.line.away = true;
  }
  app.line.last_input = now;
  app.screen.notice_mark = false;
}

void resize(App& app, std::uint16_t columns, std::uint16_t rows) {
  screen_resize(app, std::max<std::uint16_t>(columns, 1), std::max<std::uint16_t>(rows, 1));
  app.screen.columns = std::max<std::uint16_t>(columns, 1);
  app.screen.rows = std::max<std::uint16_t>(rows, 1);
  app.screen.content_width = app.screen.columns;
  app.screen.wrap_width = std::max<std::uint64_t>(app.screen.content_width, 8);
  answer_set_width(app, app.screen.wrap_width);
}

void consent_arrived(App& app, ConsentRequest request) {
  consent_prompt(app, std::move(request));
}

// A prompt that waits calls a person who stepped away: the open permission
// prompt counts before an open question, whichever of them just arrived.
void prompt_waits(App& app, platform::MonoTime now) {
  if (app.prompts.consent) {
    ask_attention_if_away(app, "awaiting your decision", now);
  } else if (app.prompts.question) {
    ask_attention_if_away(app, "awaiting your answer", now);
  }
}

// One event, visited by its kind: what comes from the terminal, from the turn, from the
// prompts, from the session and its services. A kind not named here changes nothing.
struct EventVisit {
  App& app;
  platform::MonoTime now;

  // ---- the terminal ----
  AppAction operator()(InputBytes& e) {
    input_arrived(app, now);
    if (e.bytes.empty()) return ActQuit{};
    consume_input(app.line.input_bytes, e.bytes);
    return decode_input(app, now);
  }
  AppAction operator()(TerminalInput& e) {
    input_arrived(app, now);
    return fullscreen_mouse(app, std::move(e.event), now);
  }
  AppAction operator()(Resize& e) {
    resize(app, e.columns, e.rows);
    return ActNothing{};
  }

  // ---- the turn ----
  AppAction operator()(TurnProgress& e) {
    release_held_echo(app);
    if (e.event.kind >= core::TurnEventKind::FoldStart &&
        e.event.kind <= core::TurnEventKind::FoldRecord) {
      on_fold_progress(app, e, now);
      return ActNothing{};
    }
    apply_turn_event(app, e.event, now);
    if (e.event.kind == core::TurnEventKind::StepEnd) return schedule_run_step_ended(app);
    return ActNothing{};
  }
  AppAction operator()(FoldEnded& e) {
    on_fold_result(app, e, now);
    return ActNothing{};
  }
  AppAction operator()(TurnFailed& e) {
    note_turn_stop(app, std::nullopt);
    return on_turn_finished(app, std::move(e.error), now);
  }
  AppAction operator()(TurnCompleted& e) {
    note_turn_stop(app, e.finished.stop);
    AppAction next = on_turn_finished(app, std::nullopt, now);
    share_answer_texts(app, e.finished.texts,
                       {app.turn.answer_hold.under_goal, app.turn.answer_hold.paced_loop});
    offer_follow_ups(app, e.finished.follow_ups);
    app.line.suggest.after_turn = true;
    return next;
  }
  AppAction operator()(Notice& e) {
    ultra_run_line(app, e.text);
    push_notice(app, core::translate(e.text), StyleSlot::dim);
    return ActNothing{};
  }
  AppAction operator()(ShellDone& e) { return on_shell_done(app, std::move(e)); }
  AppAction operator()(ModelFallback& e) { return on_model_switch(app, e.record, e.kind, now); }
  AppAction operator()(ModelSwitched& e) { return on_model_switch(app, e.record, 0, now); }
  AppAction operator()(ModelChangeRefused& e) {
    accounts_model_refused(app, e.text);
    push_notice(app, core::translate(e.text), StyleSlot::dim);
    note_rotation_refused(app, now);
    return ActNothing{};
  }
  AppAction operator()(SubagentFinished& e) { return on_subagent_finished(app, e); }
  AppAction operator()(SubagentStep& e) {
    background_subagent_step(app, e.id, e.event, now);
    return ActNothing{};
  }
  AppAction operator()(GoalUpdate& e) {
    if (e.phase) {
      app.turn.state_line = *e.phase == kGoalJudging ? "judging the goal" : "checking the goal";
      app.turn.state_since = now;
      return ActNothing{};
    }
    on_goal_update(app, std::move(e.goal));
    return ActNothing{};
  }

  // ---- the prompts ----
  AppAction operator()(Consent& e) {
    consent_arrived(app, std::move(e.request));
    prompt_waits(app, now);
    return ActNothing{};
  }
  AppAction operator()(QuestionAsked& e) {
    open_question(app, std::move(e.request));
    prompt_waits(app, now);
    return ActNothing{};
  }
  AppAction operator()(Relay& e) {
    // A relay's asker runs on by itself: its request outlives the turn.
    if (relay_is_consent(e.kind) && e.consent) {
      e.consent->keep = true;
      consent_arrived(app, std::move(*e.consent));
      prompt_waits(app, now);
    } else if (e.kind == RelayKind::Question && e.question) {
      e.question->keep = true;
      open_question(app, std::move(*e.question));
      prompt_waits(app, now);
    } else if (e.kind == RelayKind::Notice) {
      push_notice(app, core::translate(e.text), StyleSlot::dim);
    } else if (e.kind == RelayKind::WorkflowEnded) {
      return to_app_action(ultra_run_ended(app, now));
    }
    return ActNothing{};
  }

  // ---- the session ----
  AppAction operator()(SessionLoaded& e) {
    forget_session_list(app);
    if (e.switched) {
      leave_session_view(app);
      note_current_account(app, now, true);
    }
    // A conversation with nothing in it yet opens under the welcome.
    if (e.history.empty()) push_welcome_banner(app);
    show_history(app, e.history, e.notes, e.notice);
    // Nothing the session left starts by itself before the person acts.
    note_session_opened(app);
    conversation_shown(app);
    // A conversation brought back is named as one that just ended a turn.
    if (!e.history.empty()) app.line.suggest.after_turn = true;
    adopt_ultra_cycle(app, std::move(e.ultra));
    announce_resumed_goal(app, std::move(e.goal));
    if (auto handed = std::exchange(app.furniture.handed_message, std::nullopt);
        handed && !e.switched)
      return to_app_action(submit_input(app, std::move(*handed), now));
    return ActNothing{};
  }
  AppAction operator()(SettingsChanged& e) {
    on_theme_change(app, e.theme);
    if (e.file)
      apply_settings_reload(app, reload_settings_if_changed(app, *e.file, e.read_at, now));
    return ActNothing{};
  }
  AppAction operator()(Rewound& e) {
    show_rewound(app, std::move(e));
    return ActNothing{};
  }
  AppAction operator()(RewindChoicesArrived& e) {
    show_rewind_choices(app, e.choices);
    return ActNothing{};
  }
  AppAction operator()(SessionListArrived& e) {
    load_resume_list(app, std::move(e.sessions));
    return ActNothing{};
  }
  AppAction operator()(SessionTitle& e) {
    take_session_title(app, e.text);
    return ActNothing{};
  }
  AppAction operator()(AccountsChanged&) {
    accounts_changed_outside(app);
    return ActNothing{};
  }
  AppAction operator()(EarlierRequests& e) {
    merge_request_history(app.line.request_history, std::move(e.requests));
    if (app.line.recall.open) recall_collect(app.line.recall, app.line.request_history);
    return ActNothing{};
  }
  AppAction operator()(ContextShown& e) {
    show_context_view(app.text, app.session, app.turn, std::move(e.parts), e.clearing);
    return ActNothing{};
  }
  AppAction operator()(MemoryChanged&) {
    memory_changed(app, now);
    return ActNothing{};
  }
  AppAction operator()(SkillsListed& e) {
    set_menu_skills(app, std::move(e.skills));
    return ActNothing{};
  }

  // ---- the services beside the session ----
  AppAction operator()(FileExcerpt& e) {
    show_file_result(app, e);
    return ActNothing{};
  }
  AppAction operator()(GitChecked& e) {
    return to_app_action(git_action_checked(app, e.ticket, e.refusal));
  }
  AppAction operator()(GitPanel& e) { return apply_git_reply(app, std::move(e.reply), now); }
  AppAction operator()(SideAnswer& e) {
    apply_side_answer(app.side, app.session.session_spend, e);
    return ActNothing{};
  }
  AppAction operator()(PeerLetters& e) { return letters_arrived(app, e, now); }
  AppAction operator()(PeerErrandDone& e) {
    apply_peer_errand(app, e);
    return ActNothing{};
  }
  AppAction operator()(PeerList& e) {
    if (app.services.peers) app.services.peers->shown = std::move(e.peers);
    return ActNothing{};
  }
  AppAction operator()(AdvisorProgress& e) {
    advisor_progress(app, e, now);
    return ActNothing{};
  }
  AppAction operator()(AdvisorAnswer& e) { return advisor_answered(app, std::move(e), now); }
  AppAction operator()(ServiceJobDone& e) {
    // The session loop hands over only the drafts of `/ship` and the skills window.
    if (e.kind == kShipDraftErrand) ship_draft_arrived(app, e);
    if (e.kind == kSkillsSheetErrand) show_skills_sheet(app, e.text);
    return ActNothing{};
  }
  AppAction operator()(Tick&) { return on_auto_wake(app, now); }
  AppAction operator()(ScheduleTick&) { return scheduler_tick(app, now); }
  AppAction operator()(BooksEvent& e) { return on_books_event(app, e, now); }
  AppAction operator()(WorkflowNews& e) {
    live_workflow_view(app, e.news, now);
    return ActNothing{};
  }
  AppAction operator()(StepSubagentStarted& e) {
    start_step_subagent(app, e.name, e.type, e.title, e.prompt, now);
    return ActNothing{};
  }
  AppAction operator()(WorkflowPlanned& e) {
    workflow_planned(app, std::move(e));
    return ActNothing{};
  }
  AppAction operator()(SuggesterText& e) {
    take_suggestion_answer(app, e.number, e.text);
    return ActNothing{};
  }
  AppAction operator()(ReleaseFound& e) {
    if (auto text = show_release_notice(app, std::move(e.release), release_notice_mode(app), now))
      show_flash(app, *text, now);
    return ActNothing{};
  }

  template <typename T>
  AppAction operator()(T&) {
    return ActNothing{};
  }
};

AppAction dispatch(App& app, UiEvent& event, platform::MonoTime now) {
  return std::visit(EventVisit{app, now}, event);
}

}  // namespace

AppAction handle_event(App& app, UiEvent event, platform::MonoTime now) {
  drop_withdrawn_prompts(app);
  AppAction action = dispatch(app, event, now);
  if (app.session.context_view_live) refresh_context_view(app.text, app.session, app.turn);
  // A waiting restart or move goes once an event leaves nothing busy.
  if (std::holds_alternative<ActNothing>(action) &&
      (app.furniture.restart_asked || (app.git && app.git->pending_move)) &&
      try_pending_worktree_move(app, now))
    return ActQuit{};
  return action;
}

bool app_has_buffered_input(const App& app) {
  return app.line.decode_more;
}

AppAction decode_buffered_input(App& app, platform::MonoTime now) {
  if (!app.line.decode_more) return ActNothing{};
  return decode_input(app, now);
}

namespace {

// The working line counts seconds while a turn runs or a retry waits, and so does the row of
// a subagent that works on in the background; the status line follows a running update: a
// frame a second after the last one shows the new figure.
// A running job's age is shown in seconds, in the sidebar and in `/jobs`.
bool job_clock_runs(const App& app) {
  if (!app.jobs.table) return false;
  std::lock_guard lock(app.jobs.table->mu);
  return std::any_of(app.jobs.table->jobs.begin(), app.jobs.table->jobs.end(),
                     [](const tools::Job& j) { return !j.ended; });
}

std::optional<platform::MonoTime> next_tick(const App& app) {
  const auto& subagents = app.session.status_facts.subagents.entries;
  const bool working_rows = std::any_of(subagents.begin(), subagents.end(),
                                        [](const SubagentEntry& s) { return s.state < 2; });
  if (!app.screen.clock || (!app.turn.turn_start && !app.turn.retry && !working_rows &&
                            !app.services.state.update_running &&
                            !app.furniture.key_services.fold_running && !job_clock_runs(app)))
    return std::nullopt;
  return *app.screen.clock + std::chrono::seconds(1);
}

}  // namespace

AppAction app_timer_step(App& app, platform::MonoTime now) {
  if (std::optional<TurnRequest> retry = take_due_retry(app, now)) {
    return ActStartTurn{std::move(*retry)};
  }
  if (app.line.esc_deadline && *app.line.esc_deadline <= now) {
    app.line.esc_deadline.reset();
    return flush_pending_escape(app, now);
  }
  // What only needs a new frame is answered with an action, so that the loop
  // draws one.
  if (app.screen.flash_until && *app.screen.flash_until <= now) {
    app.screen.flash.clear();
    app.screen.flash_until.reset();
    return ActNothing{};
  }
  if (app.services.state.restart_deadline && *app.services.state.restart_deadline <= now)
    return try_pending_worktree_move(app, now) ? AppAction(ActQuit{}) : AppAction(ActNothing{});
  if (auto tick = next_tick(app); tick && *tick <= now) return ActNothing{};
  // A lone Esc no longer pairs with the next: the status line's rewind hint goes.
  if (auto& esc = app.furniture.key_services.last_esc; esc && *esc + kDoubleEsc <= now) {
    esc.reset();
    return ActNothing{};
  }
  if (auto burst = rotation_wakeup(app); burst && *burst <= now) {
    check_rotation(app, now, false);
    return ActNothing{};
  }
  if (auto due = job_expiry_due(app); due && *due <= now && expire_ended_jobs(app, now))
    return ActNothing{};
  if (auto look = job_follow_wakeup(app.text); look && *look <= now) {
    if (follow_job_output(app.text, app.jobs.table.get(), now)) return ActNothing{};
  }
  return ActNothingDue{};
}

std::optional<platform::MonoTime> app_next_wakeup(const App& app, platform::MonoTime now) {
  (void)now;
  std::optional<platform::MonoTime> at;
  auto earliest = [&](std::optional<platform::MonoTime> t) {
    if (t && (!at || *t < *at)) at = t;
  };
  earliest(app.line.esc_deadline);
  if (app.turn.retry) earliest(app.turn.retry->due);
  earliest(app.screen.flash_until);
  earliest(app.services.state.restart_deadline);
  earliest(next_tick(app));
  if (const auto& esc = app.furniture.key_services.last_esc) earliest(*esc + kDoubleEsc);
  earliest(job_follow_wakeup(app.text));
  earliest(job_expiry_due(app));
  earliest(rotation_wakeup(app));
  earliest(suggestion_wakeup(app));
  return at;
}

void poll_window_size(App& app, int fd, platform::MonoTime now) {
  winsize ws{};
  std::uint16_t columns = 80, rows = 24;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
  if (columns != app.screen.columns || rows != app.screen.rows) {
    (void)handle_event(app, Resize{columns, rows}, now);
  }
}

namespace {

void update_title(App& app) {
  TitleInputs in;
  in.permission_waiting = app.prompts.consent.has_value();
  in.question_open = app.prompts.question.has_value();
  in.turn_state = static_cast<std::uint8_t>(app.turn.run_state);
  in.compaction_running = app.furniture.key_services.fold_running;
  in.notice_mark = app.screen.notice_mark;
  in.log_empty = app.turn.first_request.empty();
  in.first_request = app.turn.first_request;
  in.tool_summary = app.turn.working_summary;
  in.session_title = app.session.session_title;
  if (const auto& goal = app.ultra.auto_turns.goal) in.goal = goal->text;
  const std::string dir =
      app.session.project_dir ? app.session.project_dir->string() : std::string();
  in.project_dir = dir;
  in.build_label = app.session.build_label;
  title_text(in, app.screen.title_new);
  if (app.screen.title_new != app.screen.title_last) {
    screen_set_title(app, app.screen.title_new);
    std::swap(app.screen.title_new, app.screen.title_last);
  }
}

void hand_over_rows(App& app) {
  app.transcript.rows_handed += app.transcript.pending_rows.size();
  if (!app.transcript.pending_rows.empty())
    app.transcript.last_row_empty = app.transcript.pending_rows.back().empty();
  app.transcript.pending_rows.clear();
  // A frame hands over a few rows; a resumed history hands over thousands at once, and the
  // room they took would otherwise stay with the session.
  if (app.transcript.pending_rows.capacity() > 4096) app.transcript.pending_rows.shrink_to_fit();
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  if (bytes.empty() || write_fully(fd, bytes)) return {};
  return std::unexpected(std::string("the terminal could not be written to: ") +
                         std::strerror(errno));
}

// The attention signal asked for since the last frame: on the full screen
// the painter sends it with its title; inline it follows the frame.
std::string attention_bytes(App& app) {
  if (!std::exchange(app.screen.attention_request, false)) return {};
  const bool desktop = std::exchange(app.screen.attention_desktop, false);
  // The forms were read at start: no variable is looked at again.
  const platform::PairListEnv none(std::vector<platform::EnvPair>{});
  std::string out;
  bool bell = false;
  if (desktop) {
    notify_attention(app.screen.attention_signal, none, app.screen.attention_text, out);
  } else {
    bell = ring_attention(app.screen.attention_signal, none, app.screen.attention_text, out);
  }
  if (!app.screen.full_screen) return bell ? out + "\a" : out;
  screen_painter(app).queued += out;
  if (bell) screen_painter(app).bell_pending = true;
  return {};
}

}  // namespace

std::expected<void, std::string> draw_frame(App& app, int fd, platform::MonoTime now) {
  sweep_timers(app, now);
  render_frame(app);
  update_title(app);
  screen_set_flash(app, app.screen.flash);
  session_rule_line(app, app.screen.frame_scratch.line);
  screen_set_header(app, app.screen.frame_scratch.line);
  FrameView frame;
  frame.new_rows = app.transcript.pending_rows;
  frame.bottom_rows =
      std::span<const std::string>(app.screen.frame_rows.data(), app.screen.frame_rows_used);
  frame.cursor_row = app.screen.cursor_row;
  frame.cursor_column = app.screen.cursor_column;
  frame.full_height = app.text.pager.open;
  if (!app.screen.queued_bytes.empty()) {
    screen_queue_bytes(app, app.screen.queued_bytes);
    app.screen.queued_bytes.clear();
  }
  std::string signal = attention_bytes(app);
  std::string bytes = screen_paint(app, frame);
  bytes += signal;
  if (auto w = write_all(fd, bytes); !w) return w;
  screen_painter(app).last_paint = now;
  hand_over_rows(app);
  return {};
}

std::expected<void, std::string> flush_transcript_to_scrollback(App& app, TerminalGuard& guard,
                                                                bool leaving) {
  if (!app.screen.full_screen) {
    // Inline: the live area goes, the transcript is in the scrollback already.
    std::string bytes = screen_inline_flush(app, app.transcript.pending_rows);
    hand_over_rows(app);
    if (leaving && !app.screen.title_last.empty()) bytes += "\x1b[23;0t";
    return write_all(guard.fd(), bytes);
  }
  screen_take_rows(app, app.transcript.pending_rows);
  hand_over_rows(app);
  std::string bytes;
  if (!leaving) {
    screen_forget(app);
  } else {
    if (app.screen.full_screen) bytes = screen_leave(app);
    if (!app.screen.title_last.empty()) bytes += "\x1b[23;0t";
  }
  auto written = write_all(guard.fd(), bytes);
  // The leave sequence is out: giving the terminal back must not leave the
  // alternate screen again and print over the transcript.
  if (leaving && app.screen.full_screen && written) terminal_mark_alternate_left(guard);
  return written;
}

}  // namespace vx::tui
