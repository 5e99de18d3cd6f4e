// The /goal and /auto commands and the goal's turns on the screen.
#include "tui/commands/goal_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/agent_session.h"
#include "core/goal/goal.h"
#include "core/goal/note.h"
#include "core/goal/ultra.h"
#include "core/lang/lang.h"
#include "core/permit/state.h"
#include "core/todo/list.h"
#include "core/todo/record.h"
#include "core/todo/service.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/goal_limit.h"
#include "tui/commands/session_commands.h"
#include "tui/commands/todo_command.h"
#include "tui/git/link_state.h"
#include "tui/git/window.h"
#include "tui/input/submit.h"
#include "tui/services/peer_letters.h"
#include "tui/ship/pr_checks.h"
#include "tui/term/fold.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/auto.h"
#include "tui/ultra/goal_panel.h"
#include "tui/ultra/step.h"
#include "tui/workflow/runs.h"

namespace vx::tui {

namespace {

using core::session::GoalRunState;
using core::session::GoalState;
using core::session::GoalStopKind;

constexpr std::uint8_t kPagerGoal = 10;
constexpr std::uint32_t kAutoTurnsInARow = 8;

void goal_command_info(App& app, std::string_view text) {
  push_notice(app, core::translate(text), StyleSlot::text);
}

std::string goal_prefix() {
  return core::interface_is_russian() ? "цель: " : "goal: ";
}

// The worker keeps its own copy: it judges the turns against it.
void tell_worker(App& app) {
  core::GoalChange change;
  change.goal = app.ultra.auto_turns.goal;
  app.turn.worker_outbox.push_back(
      core::WorkerCommand::of(core::WorkerCommandKind::GoalChanged, std::move(change)));
}

bool idle(const App& app) {
  return app.turn.run_state == RunState::Idle && app.turn.queue.empty() && !app.prompts.consent &&
         !app.prompts.question && !app.turn.shell_running;
}

// The goal waits for its pull request's checks: the GitHub reader looks at
// the branch's pull request now, and again while its checks run.
void begin_pr_checks_wait(App& app, std::string_view text) {
  AutoTurns& a = app.ultra.auto_turns;
  a.pr_waiting = true;
  a.git_data_arrived = false;
  a.checks_line = (core::interface_is_russian() ? "◐ проверки · " : "◐ checks · ") +
                  platform::terminal_safe_text(text).str();
  push_notice(app, a.checks_line, StyleSlot::dim);
  if (app.git) (void)app.git->requests->send(core::git::req::LoadPullRequest{});
}

// The number of the branch's open pull request as the git window knows it; 0 for none.
std::uint32_t open_branch_pr(const App& app) {
  if (!app.git || !app.git->window.branch_pr) return 0;
  const core::git::PullRequestInfo& pr = *app.git->window.branch_pr;
  return pr.state == core::git::PrState::Open ? pr.number : 0;
}

// What the session spent since the goal was set, in whole cents; the goal's
// ceiling and its window count this, not the session's whole spend.
std::uint64_t goal_spent_cents(const App& app) {
  const std::uint64_t total = app.session.session_spend.total;
  return (total - std::min(total, app.ultra.auto_turns.goal_spend_from)) / 10'000'000'000;
}

// A goal turn: the first carries the goal's words as the person's message
// with the rules framed before them; every later one the note that restates
// where the goal stands.
CommandOutcome start_goal_turn(App& app, platform::MonoTime now) {
  GoalState& goal = *app.ultra.auto_turns.goal;
  core::GoalSnapshot snapshot;
  snapshot.condition = goal.text;
  snapshot.check = goal.check;
  snapshot.turn = goal.done + 1;
  snapshot.spend_known = app.session.session_spend.priced;
  if (snapshot.spend_known) snapshot.spend = goal_spent_cents(app);
  CommandOutcome out;
  if (!goal.started) {
    snapshot.note = core::build_goal_prompt(goal, app.todo.list != nullptr);
    out = submit_turn(app, goal.text, {}, now);
  } else {
    std::string notice = core::interface_is_russian() ? "◎ цель · ход " : "◎ goal · turn ";
    notice += std::to_string(goal.done + 1);
    if (goal.turns != 0)
      notice += (core::interface_is_russian() ? " из " : " of ") + std::to_string(goal.turns);
    push_notice(app, notice, StyleSlot::heading);
    out = OutSubmit{begin_turn_state(app, core::goal_turn_note(goal, goal.done + 1), {}, now)};
  }
  goal.started = true;
  if (auto* submit = std::get_if<OutSubmit>(&out)) submit->request.goal = std::move(snapshot);
  return out;
}

// A stopped goal whose ceiling still holds is not resumed: the person raises
// the ceiling first. Money counts only where the session's spend is known.
std::optional<std::string> stopped_at_ceiling(const App& app, const GoalState& goal) {
  if (goal.state != GoalRunState::Stopped) return std::nullopt;
  std::optional<GoalStopKind> kind;
  if (goal.turns != 0 && goal.done >= goal.turns)
    kind = GoalStopKind::Turns;
  else if (goal.minutes != 0 && goal.ran_ms >= std::uint64_t{goal.minutes} * 60000)
    kind = GoalStopKind::Minutes;
  else if (app.session.session_spend.priced && goal.cents != 0 &&
           goal_spent_cents(app) >= goal.cents)
    kind = GoalStopKind::Dollars;
  if (!kind) return std::nullopt;
  GoalState spent = goal;
  spent.stop = *kind;
  spent.reason.clear();
  return fmt::format(
      fmt::runtime(core::interface_is_russian() ? "цель остановлена: {} — сначала `/goal limit …`"
                                                : "the goal stopped: {} — `/goal limit …` first"),
      core::describe_goal_stop(spent));
}

std::size_t letters_waiting(const App& app) {
  if (!app.services.peers || !app.services.peers->inbox) return 0;
  core::PeerInbox& inbox = *app.services.peers->inbox;
  std::lock_guard lock(inbox.mu);
  return inbox.mail.size() + inbox.letters.size();
}

// Where the list stands for the turns nobody typed: its ready steps, and
// whether it already carried a turn in the state it is in.
std::string auto_list_text(const App& app) {
  if (app.ultra.auto_turns.todo_continue_off) return "todo_continue = \"off\"";
  std::size_t ready = 0;
  std::uint64_t fingerprint = 0;
  if (app.todo.list)
    app.todo.list->read_locked([&](const core::todo::TodoList& list) {
      fingerprint = core::todo::todo_list_fingerprint(list.items);
      if (auto rendered = core::todo::render_todo_for_model(list.items)) ready = rendered->first;
    });
  std::string text = std::to_string(ready) + " open";
  if (ready != 0 && app.ultra.auto_turns.last_list_hash == fingerprint)
    text += ", waits for the list to move";
  return text;
}

std::string_view goal_usage_line() {
  return core::interface_is_russian()
             ? "`/goal ТЕКСТ` — задать и начать · `/goal check КОМАНДА|off` · `/goal limit 40 "
               "turns|3h|90m|$5|off` · `/goal pause` · `/goal resume` · `/goal log` · `/goal off`"
             : "`/goal TEXT` — set and start · `/goal check CMD|off` · `/goal limit 40 "
               "turns|3h|90m|$5|off` · `/goal pause` · `/goal resume` · `/goal log` · `/goal off`";
}

std::string_view goal_state_words(GoalRunState state) {
  const bool ru = core::interface_is_russian();
  switch (state) {
    case GoalRunState::Running:
      return ru ? "идёт" : "running";
    case GoalRunState::Paused:
      return ru ? "приостановлена" : "paused";
    case GoalRunState::Met:
      return ru ? "достигнута" : "met";
    case GoalRunState::Stopped:
      break;
  }
  return ru ? "остановлена" : "stopped";
}

// The money the goal spent, or that nothing in the session has a price.
void push_goal_money(bool priced, std::uint64_t cents, std::string& text) {
  if (!priced) {
    text += core::interface_is_russian() ? " · без цены" : " · unpriced";
    return;
  }
  text += " · ~$" + std::to_string(cents / 100);
  if (cents % 100 != 0) text += fmt::format(".{:02}", cents % 100);
}

std::string goal_window_text(const App& app, const GoalState& g) {
  const SessionSpend& spend = app.session.session_spend;
  const bool priced = spend.total != 0 || spend.priced || spend.partial;
  const std::uint64_t cents = goal_spent_cents(app);
  std::string text(core::translate("goal: "));
  text += g.text + "\n";
  text += core::translate("status: ");
  text += goal_state_words(g.state);
  if (g.state == GoalRunState::Paused || g.state == GoalRunState::Stopped)
    text += " — " + core::describe_goal_stop(g);
  text += "\n";
  if (g.pr != 0)
    text +=
        fmt::format(
            fmt::runtime(core::translate(
                "check: the checks of pull request #{} as the pull request's window sees them")),
            g.pr) +
        std::string(app.ultra.auto_turns.pr_waiting ? core::translate(" — waiting for them") : "");
  else if (!g.check)
    text += core::translate("check: none — the judge decides");
  else
    text += fmt::format(fmt::runtime(core::translate("check: `{}` (exit 0 — met)")), *g.check);
  text += "\n";
  text += core::translate("limits: ");
  text += core::format_goal_ceilings(g) + "\n";
  text += core::translate("spent: ");
  text += std::to_string(g.done) + " " +
          std::string(core::count_noun(core::interface_is_russian(), g.done, "turn", "turns")) +
          " · " + core::format_minutes(g.ran_ms / 60000);
  push_goal_money(priced, cents, text);
  text += "\n";
  if (!app.ultra.auto_turns.checks_line.empty())
    text += std::string(core::translate("last: ")) + app.ultra.auto_turns.checks_line + "\n";
  text += goal_usage_line();
  return text;
}

void switch_auto_on_for_goal(App& app) {
  if (!app.ultra.auto_turns.off) return;
  app.ultra.auto_turns.off = false;
  app.ultra.auto_turns.goal_paused_by_auto = false;
  goal_command_info(app, "auto turns on again, for the goal");
}

// `/goal resume` in ultra mode with the cycle at rest: a cycle that rested before its workflow
// plans again; one that rested at the goal's check is judged again (the goal's next turn).
std::optional<CommandOutcome> resume_ultra_cycle(App& app, platform::MonoTime now) {
  UltraCycle& c = app.ultra.cycle;
  if (!c.on || c.phase != core::UltraPhase::none) return std::nullopt;
  if (c.replan_on_resume && app.ultra.auto_turns.goal) {
    c.replan_on_resume = false;
    const std::uint8_t round = c.repair_round;
    set_ultra_phase(app, core::UltraPhase::planning);
    c.repair_round = round;
    c.held_by_cycle = true;
    c.follow_up = core::plan_prompt_for_goal(app.ultra.auto_turns.goal->text, {});
    if (std::optional<TurnRequest> plan = send_pending_follow_up(app, now))
      return OutSubmit{std::move(*plan)};
    return CommandOutcome{OutDone{}};
  }
  if (c.gate_in_line) {
    c.gate_in_line = false;
    c.phase = core::UltraPhase::judging;
    c.judge_step = add_harness_todo_step(app, "goal check (judge)", now);
    push_notice(app, "◇ ultra · the goal is checked again", StyleSlot::dim);
  }
  return std::nullopt;
}

CommandOutcome set_goal(App& app, std::string_view text, platform::MonoTime now) {
  std::optional<GoalState>& old = app.ultra.auto_turns.goal;
  // A goal not yet met is revised: it keeps its check, ceilings and counters.
  const bool revision = old && old->state != GoalRunState::Met;
  std::optional<std::string> check = revision ? old->check : std::nullopt;
  if (app.furniture.key_services.pending_check)
    check = std::move(app.furniture.key_services.pending_check);
  app.furniture.key_services.pending_check.reset();
  core::GoalCeilings ceilings = revision ? core::GoalCeilings{old->turns, old->minutes, old->cents}
                                         : default_goal_ceilings(app);
  if (app.furniture.key_services.pending_ceilings)
    ceilings = *app.furniture.key_services.pending_ceilings;
  auto spec = core::validate_goal(text, check, ceilings);
  if (!spec) {
    push_notice(app, goal_prefix() + std::string(core::translate(spec.error())), StyleSlot::text);
    return OutDone{};
  }
  spec->pr = core::goal_pull_request(spec->text, open_branch_pr(app));
  GoalState fresh = core::new_goal_state(*spec);
  app.ultra.auto_turns.pr_waiting = false;
  app.ultra.auto_turns.checks_line.clear();
  std::optional<std::uint32_t> revised_at;
  if (revision) {
    revised_at = old->done;
    fresh.done = old->done;
    fresh.ran_ms = old->ran_ms;
    fresh.queued_ms = old->queued_ms;
    fresh.vetoes = old->vetoes;
    fresh.check_by_model = old->check == fresh.check && old->check_by_model;
  }
  app.furniture.key_services.pending_ceilings.reset();
  if (!revision) {
    app.ultra.auto_turns.check_runs.clear();
    app.ultra.auto_turns.goal_spend_from = app.session.session_spend.total;
  }
  app.ultra.auto_turns.goal = std::move(fresh);
  const GoalState& g = *app.ultra.auto_turns.goal;
  push_notice(app, goal_header_text(g, revised_at), StyleSlot::heading);
  if (app.session.permission_mode &&
      app.session.permission_mode->effective() == core::PermissionMode::Ask) {
    goal_command_info(
        app,
        "the goal will wait at every permission question in `ask` — Shift+Tab switches to "
        "`auto`");
  }
  switch_auto_on_for_goal(app);
  app.ultra.auto_turns.in_a_row = 0;
  tell_worker(app);
  // In ultra mode the goal is planned first: the cycle's workflow works toward it.
  if (app.ultra.cycle.on && app.ultra.cycle.phase == core::UltraPhase::none) {
    set_ultra_phase(app, core::UltraPhase::planning);
    app.ultra.cycle.held_by_cycle = true;
    app.ultra.cycle.follow_up = core::plan_prompt_for_goal(g.text, {});
    if (std::optional<TurnRequest> plan = send_pending_follow_up(app, now))
      return OutSubmit{std::move(*plan)};
    return OutDone{};
  }
  if (!idle(app)) return OutDone{};
  return start_goal_turn(app, now);
}

}  // namespace

std::string goal_log_text(const AutoTurns& turns) {
  const std::vector<GoalCheckRun>& checks = turns.check_runs;
  std::string text;
  std::size_t next_check = 0;
  const auto write_checks_before = [&](std::uint64_t turn) {
    for (; next_check < checks.size() && checks[next_check].turn < turn; ++next_check) {
      const GoalCheckRun& c = checks[next_check];
      text += '#';
      push_decimal(c.turn, text);
      text += core::translate(" check: ");
      if (c.command.empty())
        text += core::translate("none");
      else
        platform::push_terminal_safe(c.command, text);
      text += " \xE2\x86\x92 ";
      text += c.outcome;
      text += " \xC2\xB7 ";
      text += core::translate(c.approved ? "approved" : "not approved");
      text += '\n';
    }
  };
  if (turns.goal) {
    for (const auto& entry : turns.goal->trail.log) {
      write_checks_before(entry.turn);
      text += core::format_goal_note_line(entry) + "\n";
    }
  }
  write_checks_before(UINT64_MAX);
  if (text.empty()) text = std::string(core::translate("goal log: no entries yet"));
  return text;
}

CommandOutcome goal_command(App& app, std::string_view args, platform::MonoTime now) {
  const auto [word, rest] = split_first_word(args);
  std::optional<GoalState>& goal = app.ultra.auto_turns.goal;
  if (word.empty()) {
    open_pager(app.text.pager, kPagerGoal, "goal",
               goal ? goal_window_text(app, *goal) : std::string(goal_usage_line()));
    return OutDone{};
  }
  if (word == "log" && rest.empty()) {
    open_pager(app.text.pager, kPagerGoal, "goal", goal_log_text(app.ultra.auto_turns));
    return OutDone{};
  }
  if (word == "check" && !rest.empty()) {
    std::optional<std::string> check;
    if (rest == "off" || rest == "none") {
      goal_command_info(app, "goal: no check command — the judge decides");
    } else {
      check = std::string(rest);
      push_notice(app,
                  fmt::format(fmt::runtime(core::translate("goal: done when `{}` exits 0")), rest),
                  StyleSlot::text);
    }
    // Before any goal, the check waits for the next `/goal TEXT`.
    if (!goal) {
      app.furniture.key_services.pending_check = std::move(check);
      return OutDone{};
    }
    goal->check = std::move(check);
    goal->check_by_model = false;
    tell_worker(app);
    return OutDone{};
  }
  if (word == "limit") {
    push_notice(app, apply_goal_limit(app, rest), StyleSlot::text);
    if (goal) tell_worker(app);
    return OutDone{};
  }
  if (word == "pause" && rest.empty()) {
    if (!goal) {
      push_notice(app, goal_prefix() + std::string(core::translate("there is no goal")),
                  StyleSlot::text);
    } else if (goal->state != GoalRunState::Running) {
      push_notice(app,
                  goal_prefix() +
                      std::string(core::translate(
                          "the goal is " +
                          std::string(core::session::goal_state_word(goal->state)) + " already")),
                  StyleSlot::text);
    } else {
      goal->state = GoalRunState::Paused;
      goal->stop = GoalStopKind::Asked;
      goal->reason.clear();
      app.ultra.auto_turns.pr_waiting = false;
      goal_command_info(app, "goal paused: the turn under way ends, and no other follows");
      tell_worker(app);
    }
    return OutDone{};
  }
  if (word == "resume" && rest.empty()) {
    if (!goal) {
      push_notice(app, goal_prefix() + std::string(core::translate("there is no goal")),
                  StyleSlot::text);
      return OutDone{};
    }
    if (goal->state == GoalRunState::Running) {
      push_notice(app, goal_prefix() + std::string(core::translate("the goal is running already")),
                  StyleSlot::text);
      return OutDone{};
    }
    if (std::optional<std::string> refusal = stopped_at_ceiling(app, *goal)) {
      push_notice(app, goal_prefix() + *refusal, StyleSlot::text);
      return OutDone{};
    }
    if (auto resumed = core::resume_goal(*goal); !resumed) {
      push_notice(app, goal_prefix() + std::string(core::translate(resumed.error())),
                  StyleSlot::text);
      return OutDone{};
    }
    goal->state = GoalRunState::Running;
    goal->stop = GoalStopKind::Resumed;
    goal_command_info(app, "goal resumed");
    switch_auto_on_for_goal(app);
    tell_worker(app);
    if (std::optional<CommandOutcome> cycle = resume_ultra_cycle(app, now))
      return std::move(*cycle);
    // A goal that worked on its pull request already asks its checks first.
    if (goal->pr != 0 && goal->done > 0) {
      begin_pr_checks_wait(
          app, fmt::format(fmt::runtime(core::translate("looking at the checks of #{} again")),
                           goal->pr));
      return OutDone{};
    }
    if (!idle(app)) return OutDone{};
    return start_goal_turn(app, now);
  }
  if ((word == "off" || word == "stop" || word == "clear") && rest.empty()) {
    if (!goal) {
      push_notice(app, goal_prefix() + std::string(core::translate("there is no goal")),
                  StyleSlot::text);
      return OutDone{};
    }
    goal.reset();
    app.ultra.auto_turns.pr_waiting = false;
    app.ultra.auto_turns.checks_line.clear();
    goal_command_info(app, "goal cleared");
    tell_worker(app);
    return OutDone{};
  }
  return set_goal(app, args, now);
}

CommandOutcome auto_command(App& app, std::string_view args, platform::MonoTime now) {
  (void)now;
  AutoTurns& a = app.ultra.auto_turns;
  const std::string_view word = platform::trim_unicode_space(args);
  if (word.empty()) {
    std::string text =
        a.off ? "auto turns: off — nothing starts by itself until `/auto on`" : "auto turns: on";
    text += " · " + std::to_string(a.in_a_row) + " in a row of " + std::to_string(kAutoTurnsInARow);
    if (!a.last_kind.empty()) text += "\n · last: " + a.last_kind;
    text += " · " + std::to_string(a.this_session) + " this session";
    if (a.blocking_ending != 5)
      text += "\n" + std::string(auto_turn_refusal_text(a.blocking_ending)) +
              ": jobs and the list wait for your message";
    if (a.opened_at)
      text +=
          "\nthe conversation was just opened: the letters that came before it, jobs and the "
          "list wait for your message";
    text += "\ngoal: ";
    text += a.goal ? core::session::goal_state_word(a.goal->state) : "none";
    text += " · letters waiting: " + std::to_string(letters_waiting(app)) +
            " · jobs running: " + std::to_string(running_job_count(app)) +
            " · list: " + auto_list_text(app) +
            " · schedule runs waiting: " + std::to_string(app.schedules.view.queue.size());
    text +=
        "\nin order: goal, letters, jobs, the list, schedules · Esc stops a turn and what "
        "would carry it on; `/auto off` stops them all";
    goal_command_info(app, text);
    return OutDone{};
  }
  if (word == "on") {
    if (!a.off) {
      goal_command_info(app, "auto turns are on already");
      return OutDone{};
    }
    a.off = false;
    bool resumed = false;
    if (a.goal_paused_by_auto) {
      a.goal_paused_by_auto = false;
      if (a.goal && a.goal->state == GoalRunState::Paused && core::resume_goal(*a.goal)) {
        a.goal->state = GoalRunState::Running;
        a.goal->stop = GoalStopKind::Resumed;
        resumed = true;
        tell_worker(app);
      }
    }
    goal_command_info(app, resumed ? "auto turns on, the goal resumed" : "auto turns on");
    if (resumed && idle(app)) return start_goal_turn(app, now);
    return OutDone{};
  }
  if (word == "off" || word == "stop") {
    if (a.off) {
      goal_command_info(app, "auto turns are off already · `/auto on`");
      return OutDone{};
    }
    a.off = true;
    bool paused = false;
    if (a.goal && a.goal->state == GoalRunState::Running) {
      a.goal->state = GoalRunState::Paused;
      a.goal->stop = GoalStopKind::Asked;
      a.goal->reason = core::translate("paused by /auto off");
      a.goal_paused_by_auto = true;
      paused = true;
      tell_worker(app);
    }
    std::string text =
        "auto turns off: no goal, letter, job, list or schedule starts a turn by "
        "itself";
    if (paused) text += ", the goal paused";
    text += " — `/auto on`.";
    if (app.turn.run_state != RunState::Idle) text += " The turn under way goes to its end.";
    goal_command_info(app, text);
    return OutDone{};
  }
  goal_command_info(app, "`/auto` — where the turns you did not start stand · `/auto off|on`");
  return OutDone{};
}

void on_goal_update(App& app, std::optional<GoalState> goal, bool restored) {
  if (restored) {
    if (auto notice = resume_paused_goal(app, std::move(goal)))
      push_notice(app, *notice, StyleSlot::dim);
    tell_worker(app);
    return;
  }
  if (!goal || !app.ultra.auto_turns.goal || goal->text != app.ultra.auto_turns.goal->text) return;
  const bool judged = goal->last_round && goal->done != app.ultra.auto_turns.goal->done;
  // The person's pause or new ceilings made while the turn ran stand.
  const GoalState& mine = *app.ultra.auto_turns.goal;
  const bool paused_here =
      mine.state == GoalRunState::Paused && goal->state == GoalRunState::Running;
  goal->turns = mine.turns;
  goal->minutes = mine.minutes;
  goal->cents = mine.cents;
  goal->check = mine.check;
  if (paused_here) {
    goal->state = mine.state;
    goal->stop = mine.stop;
  }
  app.ultra.auto_turns.goal = std::move(goal);
  const GoalState& g = *app.ultra.auto_turns.goal;
  if (judged) {
    push_goal_round_lines(app, *g.last_round, g);
    if (const auto& check = g.last_round->check) {
      app.ultra.auto_turns.check_runs.push_back(
          {g.last_round->turn != 0 ? g.last_round->turn : g.done, g.check.value_or(""),
           core::describe_check_exit(*check),
           g.last_round->verdict == core::session::GoalVerdict::Met});
    }
  }
  if (g.state != GoalRunState::Running && !paused_here) push_goal_end_notice(app, g);
  if (judged && g.pr != 0 && g.state == GoalRunState::Running)
    begin_pr_checks_wait(
        app, fmt::format(fmt::runtime(core::translate("waiting for the checks of #{}")), g.pr));
  // The worker judged a goal the person had paused meanwhile: its copy takes
  // the pause, with the turn it counted.
  if (paused_here) tell_worker(app);
}

KeyOutcome next_goal_turn(App& app, bool interrupted, bool failed, platform::MonoTime now) {
  AutoTurns& a = app.ultra.auto_turns;
  if (!a.goal || a.goal->state != GoalRunState::Running) return std::nullopt;
  if (interrupted) {
    a.goal->state = GoalRunState::Paused;
    a.goal->stop = GoalStopKind::Interrupted;
    goal_command_info(app, "goal paused: `/goal resume` goes on");
    tell_worker(app);
    return std::nullopt;
  }
  if (failed || a.off || !idle(app) || app.turn.retry) return std::nullopt;
  // The pull request's checks decide when the next turn comes.
  if (a.pr_waiting && a.goal->pr != 0) return std::nullopt;
  // The ultra cycle holds the goal while it plans and runs its workflow.
  if (app.ultra.cycle.held_by_cycle) return std::nullopt;
  // The goal's turns are not counted in a row: only off, a running turn or
  // an open question holds them back.
  ++a.this_session;
  a.last_kind = "goal";
  return start_goal_turn(app, now);
}

std::optional<std::string> set_cycle_goal(App& app, std::string_view text,
                                          const std::optional<std::string>& check) {
  auto spec = core::validate_goal(text, check, core::GoalCeilings{});
  if (!spec) return std::string(core::translate(spec.error()));
  app.ultra.auto_turns.goal.reset();
  app.ultra.auto_turns.check_runs.clear();
  app.ultra.auto_turns.goal_spend_from = app.session.session_spend.total;
  core::session::GoalState fresh = core::new_goal_state(*spec);
  // The command came from the model's `CHECK:` line: it runs only as a `bash` call may.
  fresh.check_by_model = fresh.check.has_value();
  app.ultra.auto_turns.goal = std::move(fresh);
  push_notice(app, goal_header_text(*app.ultra.auto_turns.goal, std::nullopt), StyleSlot::heading);
  switch_auto_on_for_goal(app);
  app.ultra.auto_turns.in_a_row = 0;
  tell_worker(app);
  return std::nullopt;
}

std::string pr_check_mark_line(bool passed, std::string_view line) {
  return fmt::format("{} {} · {}", passed ? "√" : "×",
                     core::interface_is_russian() ? "проверки" : "checks",
                     platform::terminal_safe_text(line).view());
}

std::optional<std::string> record_pr_check_outcome(App& app, bool passed, std::string line) {
  AutoTurns& a = app.ultra.auto_turns;
  a.pr_waiting = false;
  if (!a.goal) return std::nullopt;
  a.checks_line = pr_check_mark_line(passed, line);
  GoalState& g = *a.goal;
  // The turn's round is decided by the checks: the next turn's note quotes the line.
  if (g.last_round) {
    g.last_round->by = core::session::GoalDecider::Checks;
    g.last_round->verdict =
        passed ? core::session::GoalVerdict::Met : core::session::GoalVerdict::NotYet;
    g.last_round->reason = std::move(line);
  }
  std::optional<std::string> end;
  if (passed) {
    g.state = GoalRunState::Met;
    g.stop = GoalStopKind::Resumed;
    g.reason.clear();
    end = core::format_goal_end_line(g);
  }
  tell_worker(app);
  return end;
}

bool check_goal_pr_checks(App& app) {
  AutoTurns& a = app.ultra.auto_turns;
  if (!a.goal || a.goal->pr == 0 || a.goal->state != GoalRunState::Running || !a.pr_waiting ||
      !a.git_data_arrived || !app.git || app.turn.run_state != RunState::Idle)
    return false;
  const PrCheckVerdict v = pr_checks_line(app.git->window, a.goal->pr);
  switch (v.kind) {
    case PrCheckKind::Passed:
      push_notice(app, pr_check_mark_line(true, v.line), StyleSlot::added);
      if (record_pr_check_outcome(app, true, v.line)) push_goal_end_notice(app, *a.goal);
      return false;
    case PrCheckKind::Failed:
      push_notice(app, pr_check_mark_line(false, v.line), StyleSlot::dim);
      (void)record_pr_check_outcome(app, false, v.line);
      return true;
    case PrCheckKind::Waiting: {
      std::string line = (core::interface_is_russian() ? "◐ проверки · " : "◐ checks · ") +
                         platform::terminal_safe_text(v.line).str();
      // Said once for each new state of the checks, not at every look.
      if (line != a.checks_line) push_notice(app, line, StyleSlot::dim);
      a.checks_line = std::move(line);
      return false;
    }
    case PrCheckKind::CannotWait:
      break;
  }
  a.pr_waiting = false;
  GoalState& g = *a.goal;
  g.state = GoalRunState::Paused;
  g.stop = GoalStopKind::Blocked;
  g.reason = v.line;
  push_goal_end_notice(app, g);
  tell_worker(app);
  return false;
}

KeyOutcome goal_after_git_data(App& app, platform::MonoTime now) {
  app.ultra.auto_turns.git_data_arrived = true;
  if (!check_goal_pr_checks(app)) return std::nullopt;
  return next_goal_turn(app, false, false, now);
}

void pause_goal_for_cycle(App& app, std::string_view why) {
  auto& goal = app.ultra.auto_turns.goal;
  if (!goal || goal->state != GoalRunState::Running) return;
  goal->state = GoalRunState::Paused;
  goal->stop = GoalStopKind::Asked;
  goal->reason =
      fmt::format(fmt::runtime(core::translate("paused by ultra: {}")), core::translate(why));
  goal_command_info(app, "goal paused: the turn under way ends, and no other follows");
  tell_worker(app);
}

bool resume_goal_for_cycle(App& app) {
  auto& goal = app.ultra.auto_turns.goal;
  if (!goal || goal->state == GoalRunState::Running || !core::resume_goal(*goal)) return false;
  goal->state = GoalRunState::Running;
  goal->stop = GoalStopKind::Resumed;
  tell_worker(app);
  return true;
}

void remove_goal(App& app) {
  if (!app.ultra.auto_turns.goal) return;
  app.ultra.auto_turns.goal.reset();
  tell_worker(app);
}

void adopt_model_check(App& app, std::string command) {
  auto& goal = app.ultra.auto_turns.goal;
  if (!goal) return;
  push_notice(
      app, goal_prefix() + std::string(core::translate("the model's check is adopted: ")) + command,
      StyleSlot::text);
  push_notice(app,
              core::translate("it runs after every turn as a bash call, as your permissions allow"),
              StyleSlot::dim);
  goal->check = std::move(command);
  goal->check_by_model = true;
  tell_worker(app);
}

}  // namespace vx::tui
