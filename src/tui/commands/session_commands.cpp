// The /new and /restart commands and the busy state they look at.
#include "tui/commands/session_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "core/lang/lang.h"
#include "core/schedule/list.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tools/shell/jobs.h"
#include "tui/git/link.h"
#include "tui/input/submit.h"
#include "tui/keys/palette_state.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/auto.h"

namespace vx::tui {

namespace {

CommandOutcome notice_done(App& app, std::string_view text) {
  push_notice(app, core::translate(text), StyleSlot::text);
  return OutDone{};
}

std::size_t working_subagents(const App& app) {
  std::size_t n = 0;
  for (const auto& s : app.agents.list) n += s.state < 2 ? 1 : 0;
  return n;
}

// The first /new, /clear or /resume NAME with armed schedules is told that
// they stay behind; the same command again goes on.
bool schedules_hold_back(App& app) {
  if (!app.schedules.handle || app.schedules.warned) return false;
  std::size_t armed = 0;
  {
    std::lock_guard lock(app.schedules.handle->mu);
    for (const auto& e : app.schedules.handle->list.entries) {
      armed += e.state == core::session::ScheduleEntry::State::Armed ? 1 : 0;
    }
  }
  if (armed == 0) return false;
  app.schedules.warned = true;
  std::string text = "↻ " + std::to_string(armed) + " armed schedule" + (armed == 1 ? "" : "s") +
                     " stay with this session and stop here: again to go on (/resume brings "
                     "them back)";
  push_notice(app, core::translate(text), StyleSlot::text);
  return true;
}

std::size_t open_todo_steps(const App& app) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < app.todo.view.shown && i < app.todo.view.rows.size(); ++i) {
    n += app.todo.view.rows[i].state != TodoMark::Done ? 1 : 0;
  }
  return n;
}

void open_confirm(App& app, ConfirmPrompt prompt) {
  app.text.pager.open = false;
  app.jobs.window.open = false;
  app.furniture.palette.open = false;
  app.prompts.confirm = std::move(prompt);
}

}  // namespace

BusyState busy_state_snapshot(const App& app) {
  BusyState s{};
  auto set = [&](BusyFlag f, bool v) { s[static_cast<std::size_t>(f)] = v; };
  set(BusyFlag::Turn, app.turn.run_state != RunState::Idle);
  set(BusyFlag::Queue, !app.turn.queue.empty() || !app.turn.steer.empty());
  set(BusyFlag::PermissionQuestion, app.prompts.consent.has_value());
  set(BusyFlag::ModelQuestion, app.prompts.question.has_value());
  set(BusyFlag::ShellEscape, app.turn.shell_running.has_value());
  set(BusyFlag::Subagents, working_subagents(app) > 0);
  set(BusyFlag::Jobs, running_job_count(app) > 0);
  set(BusyFlag::Attachments, !app.line.chips.empty() || !app.line.pending_attachments.empty());
  set(BusyFlag::UnsavedSettings, app.accounts.window.values.unsaved);
  set(BusyFlag::OpenWindow, app.text.pager.open || app.furniture.palette.open ||
                                app.jobs.window.open || app.todo.window.open ||
                                app.accounts.window.open || app.workflows.plan.open ||
                                app.workflows.runs.window.open || app.prompts.confirm.has_value() ||
                                !platform::trim_unicode_space(app.line.input).empty());
  return s;
}

BusyReason first_busy_reason(const BusyState& state, bool jobs_and_windows) {
  static constexpr std::array<std::pair<BusyFlag, std::string_view>, 13> kNames = {{
      {BusyFlag::Turn, "the turn"},
      {BusyFlag::Queue, "the queued messages"},
      {BusyFlag::ModelChange, "the model's change"},
      {BusyFlag::PermissionQuestion, "the permission question"},
      {BusyFlag::ModelQuestion, "the model's question"},
      {BusyFlag::SideQuestion, "the side question"},
      {BusyFlag::Compaction, "/compact"},
      {BusyFlag::ShellEscape, "the `!` command"},
      {BusyFlag::Advisor, "the advisor"},
      {BusyFlag::SignIn, "the sign-in"},
      {BusyFlag::Subagents, "the subagents"},
      {BusyFlag::Jobs, "the running jobs"},
      {BusyFlag::OpenWindow, "the open window"},
  }};
  auto on = [&](BusyFlag f) { return state[static_cast<std::size_t>(f)]; };
  for (const auto& [flag, name] : kNames) {
    const bool counted =
        (flag != BusyFlag::Jobs && flag != BusyFlag::OpenWindow) || jobs_and_windows;
    if (counted && on(flag)) return {BusyReason::Kind::Busy, std::string(name)};
  }
  static constexpr std::array<std::pair<BusyFlag, std::string_view>, 3> kWarnings = {{
      {BusyFlag::UnsavedSettings,
       "the settings edits are not written: Ctrl+S writes them, then /restart"},
      {BusyFlag::Attachments,
       "the input holds attachments a restart would drop: send or detach them first"},
      {BusyFlag::NoSessionLog,
       "this session is not written to the disk (--no-session): a restart would lose it"},
  }};
  for (const auto& [flag, sentence] : kWarnings) {
    if (!on(flag)) continue;
    if (jobs_and_windows) return {BusyReason::Kind::Busy, "what would be lost"};
    return {BusyReason::Kind::Warning, std::string(sentence)};
  }
  return {};
}

std::size_t running_job_count(const App& app) {
  if (!app.jobs.table) return 0;
  std::size_t n = 0;
  for (std::uint32_t id : tools::job_ids(*app.jobs.table))
    n += tools::job_is_running(*app.jobs.table, id) ? 1 : 0;
  return n;
}

void reset_conversation_state(App& app) {
  app.turn.queue.clear();
  app.turn.steer.clear();
}

CommandOutcome start_afresh(App& app) {
  await_conversation(app);
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::NewSession)};
}

namespace {

// /new main|fresh|drop: the worker makes the move; its answer restarts the
// session in the new directory with a new conversation.
CommandOutcome worktree_move(App& app, std::string_view word, platform::MonoTime now) {
  if (app.git &&
      (app.git->pending_worktree_request || app.git->pending_move || app.git->move_marker))
    return notice_done(app, "a worktree move is under way: this one waits for it");
  if (!app.session.status_facts.git_in_status)
    return notice_done(app, "git = \"off\" in settings.toml: the repository is not looked at");
  if (!app.git) return notice_done(app, repository_refusal(app));
  const BusyReason busy = first_busy_reason(busy_state_snapshot(app), false);
  if (busy.kind == BusyReason::Kind::Busy)
    return notice_done(app, fmt::format("/new waits for nothing: let {} end first", busy.text));
  if (busy.kind == BusyReason::Kind::Warning) return notice_done(app, busy.text);
  const std::uint8_t mode = word == "main" ? 0 : word == "fresh" ? 1 : 2;
  if (!ask_session_move(app, mode)) return notice_done(app, repository_refusal(app));
  show_flash(app,
             core::translate(mode == 0   ? "going to the primary checkout"
                             : mode == 1 ? "making a fresh worktree"
                                         : "removing this worktree"),
             now);
  return OutDone{};
}

}  // namespace

namespace {

// A run counts while it has workers going: the runner named it and it has not ended.
const WorkflowRun* running_workflow(const App& app) {
  const auto& runs = app.workflows.runs.runs;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it)
    if (!it->run_id.empty() && !it->finished) return &*it;
  return nullptr;
}

// The checkout's last status when the session runs in a linked worktree.
const core::git::GitStatus* linked_worktree(const App& app) {
  const auto& status = app.session.status_facts.checkout;
  return status && status->linked ? status.get() : nullptr;
}

std::string safe_name(std::string_view name, std::string_view fallback) {
  if (name.empty()) return std::string(fallback);
  std::string out;
  platform::push_terminal_safe(name, out);
  return out;
}

// Bare /new in a linked worktree: where the new conversation goes.
CommandOutcome place_chooser(App& app, const core::git::GitStatus& here) {
  const bool ru = core::interface_is_russian();
  std::string drop;
  if (const std::size_t dirty = here.entries.size()) {
    drop = fmt::format(
        fmt::runtime(ru ? "убрать этот worktree — отказ: незакоммиченных или неотслеживаемых "
                          "файлов: {}"
                        : "remove this worktree — refused: {} uncommitted or untracked file(s)"),
        dirty);
  } else if (here.unmerged > 0) {
    drop = fmt::format(
        fmt::runtime(ru ? "убрать этот worktree, перейти в основной checkout; неслитых коммитов: "
                          "{} — ветка остаётся"
                        : "remove this worktree, go to the primary checkout; {} unmerged "
                          "commit(s): the branch stays"),
        here.unmerged);
  } else {
    drop = "remove this worktree and its merged branch, go to the primary checkout";
  }
  std::vector<PaletteItem> rows;
  const KeyEvent run{kPaletteSendLine, 0};
  rows.push_back({"/new here", "a new conversation in this worktree", {}, run});
  rows.push_back({"/new main", "a new conversation in the primary checkout", {}, run});
  rows.push_back({"/new fresh", "a new conversation in a fresh worktree from this HEAD", {}, run});
  rows.push_back({"/new drop", std::move(drop), {}, run});
  open_list_view(app, "/new · where the new conversation goes", std::move(rows));
  return OutDone{};
}

}  // namespace

CommandOutcome new_conversation(App& app, std::string_view line, std::string_view args,
                                platform::MonoTime now) {
  args = platform::trim_unicode_space(args);
  if (schedules_hold_back(app)) return OutDone{};
  if (args == "main" || args == "fresh" || args == "drop") return worktree_move(app, args, now);
  if (!args.empty() && args != "here") {
    return notice_done(app,
                       "/new [here|main|fresh|drop] — a new conversation here, in the primary "
                       "checkout, in a fresh worktree, or in the primary checkout with this "
                       "worktree removed");
  }
  const core::git::GitStatus* worktree = linked_worktree(app);
  if (args.empty() && worktree) return place_chooser(app, *worktree);
  write_message_block(app, line);
  ConfirmPrompt prompt;
  prompt.action = "start afresh";
  const bool ru = core::interface_is_russian();
  auto line_of = [&](std::string_view english, std::string_view russian, auto... values) {
    prompt.lines.push_back(fmt::format(fmt::runtime(ru ? russian : english), values...));
  };
  if (const std::size_t jobs = running_job_count(app)) {
    line_of("background jobs running: {} — kept: they end into the new conversation",
            "фоновых задач идёт: {} — остаются: закончатся в новом разговоре", jobs);
  }
  if (const std::size_t agents = working_subagents(app)) {
    line_of("subagents at work: {} — kept: their answers come into the new conversation",
            "субагентов в работе: {} — остаются: их ответы придут в новый разговор", agents);
  }
  const WorkflowRun* run = running_workflow(app);
  // What stops with the conversation unless a workflow still needs it.
  const std::string_view fate =
      run ? (ru ? "остаётся, пока идёт workflow" : "kept while the workflow runs")
          : (ru ? "сбрасывается" : "dropped");
  if (const auto& goal = app.ultra.auto_turns.goal) {
    using core::session::GoalRunState;
    if (goal->state == GoalRunState::Running) {
      line_of("goal running — {}", "цель идёт — {}", fate);
    } else if (goal->state == GoalRunState::Paused) {
      line_of("goal paused — {}", "цель на паузе — {}", fate);
    }
  }
  if (app.ultra.cycle.phase != core::UltraPhase::none)
    line_of("ultra cycle under way — {}", "цикл ultra в работе — {}", fate);
  if (run) {
    line_of(
        "workflow {} running — asked about once more: stay, or stop its workers and save "
        "their work",
        "workflow {} идёт — спросим ещё раз: остаться или остановить его исполнителей и "
        "сохранить их работу",
        safe_name(run->plan.name, "workflow"));
  }
  if (const std::size_t steps = open_todo_steps(app)) {
    line_of("steps of the todo list open: {} — dropped", "открытых шагов плана: {} — сбрасываются",
            steps);
  }
  if (worktree && !worktree->entries.empty()) {
    line_of("worktree {}: files uncommitted: {} — they stay on the disk",
            "worktree {}: незакоммиченных файлов: {} — остаются на диске",
            safe_name(worktree->folder, ru ? "этот worktree" : "this worktree"),
            worktree->entries.size());
  }
  if (prompt.lines.empty()) {
    if (!run) reset_conversation_state(app);
    return start_afresh(app);
  }
  prompt.offer_stop = running_job_count(app) > 0 || working_subagents(app) > 0;
  open_confirm(app, std::move(prompt));
  return OutDone{};
}

bool resume_may_leave(App& app) {
  if (schedules_hold_back(app)) return false;
  if (!running_workflow(app)) reset_conversation_state(app);
  return true;
}

std::string restart_wait_line(std::string_view reason) {
  return fmt::format(fmt::runtime(core::interface_is_russian() ? "перезапуск ждёт завершения {}"
                                                               : "the restart waits for {} to end"),
                     core::translate(reason));
}

CommandOutcome restart_command(App& app, platform::MonoTime now) {
  app.furniture.restart_asked = true;
  const BusyReason reason = first_busy_reason(busy_state_snapshot(app), false);
  if (reason.kind == BusyReason::Kind::Busy) {
    show_flash(app, restart_wait_line(reason.text), now);
    return OutDone{};
  }
  if (try_pending_worktree_move(app, now)) return OutQuit{};
  return OutDone{};
}

CommandOutcome worktree_command(App& app, std::string_view args) {
  if (platform::trim_unicode_space(args).empty()) {
    return notice_done(app, "/wt PROMPT — a worktree for this prompt, and the session in it");
  }
  // The worker answers; the answer moves the session (tui/git/link.h).
  if (ask_task_worktree(app, std::string(platform::trim_unicode_space(args)))) return OutDone{};
  return notice_done(app, repository_refusal(app));
}

std::string_view repository_refusal(const App& app) {
  std::error_code ec;
  std::filesystem::path dir =
      app.session.project_dir ? *app.session.project_dir : std::filesystem::current_path(ec);
  bool repository = false;
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / ".git", ec)) {
      repository = true;
      break;
    }
    if (dir == dir.parent_path()) break;
  }
  if (!repository) return "the session is not in a git repository";
  return "this session does not look at the repository";
}

bool try_pending_worktree_move(App& app, platform::MonoTime now) {
  const bool russian = core::interface_is_russian();
  if (app.git && app.git->pending_move) {
    const BusyReason busy = first_busy_reason(busy_state_snapshot(app), false);
    if (busy.kind == BusyReason::Kind::None) {
      app.furniture.move_wait_reason.reset();
      app.furniture.restart_asked = true;  // the host restarts the session in the worktree
      return true;
    }
    if (busy.kind == BusyReason::Kind::Busy) {
      // One flash per reason: the loop asks after every quiet event.
      if (app.furniture.move_wait_reason == busy.text) return false;
      app.furniture.move_wait_reason = busy.text;
      show_flash(
          app,
          fmt::format(fmt::runtime(russian ? "переход в worktree ждёт завершения {}"
                                           : "the move into the worktree waits for {} to end"),
                      core::translate(busy.text)),
          now);
      return false;
    }
    // Something would be lost: the worktree stays made, the session where it is.
    app.git->pending_move.reset();
    app.furniture.move_wait_reason.reset();
    app.furniture.restart_asked = false;
    const std::string line = fmt::format(
        fmt::runtime(russian ? "{}; worktree готов, а сеанс остаётся на месте"
                             : "{}; the worktree is there, and the session stays where it is"),
        core::translate(busy.text));
    push_notice(app, core::translate(line), StyleSlot::text);
    return false;
  }
  // A build another process installed restarts an idle session once its
  // deadline passes; anything busy then, jobs and windows too, gives it up.
  const bool deadline_due = !app.furniture.restart_asked && app.services.state.restart_deadline &&
                            *app.services.state.restart_deadline <= now;
  if (!app.furniture.restart_asked && !deadline_due) return false;
  const BusyReason reason = first_busy_reason(busy_state_snapshot(app), deadline_due);
  if (deadline_due) {
    app.services.state.restart_deadline.reset();
    if (reason.kind != BusyReason::Kind::None) return false;
    app.furniture.restart_asked = true;
    return true;
  }
  if (reason.kind == BusyReason::Kind::Warning) {
    app.furniture.restart_asked = false;
    push_notice(app, core::translate(reason.text), StyleSlot::text);
    return false;
  }
  if (reason.kind == BusyReason::Kind::Busy) return false;
  if (const std::size_t jobs = running_job_count(app)) {
    // The jobs go on in the restarted session; the person says so first.
    app.furniture.restart_asked = false;
    ConfirmPrompt prompt;
    prompt.action = "restart";
    prompt.restart = true;
    prompt.offer_stop = true;
    const std::string_view line =
        russian ? "фоновых задач идёт: {} — остаются: переходят в новый сеанс"
                : "background jobs running: {} — kept: handed over to the restarted session";
    prompt.lines.push_back(fmt::format(fmt::runtime(line), jobs));
    open_confirm(app, std::move(prompt));
    return false;
  }
  return true;
}

}  // namespace vx::tui
