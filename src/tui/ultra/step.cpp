// The cycle reads only what the model wrote in the cycle's own turns. A goal it opens carries a
// check the model wrote: it stays marked as the model's, so that the goal's runner puts it to
// the permission engine as a `bash` call before running it.
#include "tui/ultra/step.h"

#include <fmt/format.h>

#include <utility>

#include "core/crew/crew.h"
#include "core/goal/goal.h"
#include "core/lang/lang.h"
#include "core/todo/list.h"
#include "core/turn/harness_texts.h"
#include "core/workflow/check.h"
#include "core/workflow/templates.h"
#include "platform/clock.h"
#include "platform/text/unicode_space.h"
#include "tui/app/screen.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/input/calls.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/auto.h"
#include "tui/workflow/plan_sheet.h"
#include "tui/workflow/runs.h"

namespace vx::tui {
namespace {

using core::UltraPhase;
using core::session::GoalRunState;
namespace wf = core::workflow;

constexpr std::string_view kTodoFollowUpHead = "<todo>The turn ended with ";
constexpr std::string_view kTodoFollowUpTail =
    "\nGo on with them. A step you cannot do now: send it with state \"blocked\" and the reason "
    "in its text.\n[The harness wrote this; the person did not type it.]\n</todo>";
constexpr std::string_view kPlanOpening = "Plan the workflow that reaches this goal";

void dim(App& app, std::string_view text) {
  push_notice(app, core::translate(text), StyleSlot::dim);
}

const core::session::GoalState* goal_of(const App& app) {
  return app.ultra.auto_turns.goal ? &*app.ultra.auto_turns.goal : nullptr;
}

bool goal_running(const App& app) {
  const auto* g = goal_of(app);
  return g && g->state == GoalRunState::Running;
}

std::string condition(const App& app) {
  const auto* g = goal_of(app);
  return g ? g->text : std::string();
}

bool todo_ready(const App& app) {
  for (std::size_t i = 0; i < app.todo.view.shown && i < app.todo.view.rows.size(); ++i) {
    const TodoMark m = app.todo.view.rows[i].state;
    if (m == TodoMark::Doing || m == TodoMark::Pending) return true;
  }
  return false;
}

// A subagent without an effort of its own takes `ultra_task_effort`, when it is set.
void apply_task_effort(const App& app, wf::WorkflowPlan& plan) {
  const auto& level = app.settings.session.ultra_task_effort;
  if (!level) return;
  for (wf::WorkflowStep& s : plan.steps) {
    if (wf::runs_a_model(s.kind) && s.effort == ai::EffortLevel::None) s.effort = *level;
  }
}

// The next cycle turn: it starts as soon as no turn runs.
void ultra_step_ask(App& app, std::string text, UltraPhase phase) {
  app.ultra.cycle.follow_up = std::move(text);
  app.ultra.cycle.phase = phase;
}

void ask_plan(App& app, std::string_view decomposition) {
  ultra_step_ask(app, core::plan_prompt_for_goal(condition(app), decomposition),
                 UltraPhase::planning);
}

platform::MonoTime mono_now() {
  return platform::system_clock().mono_now();
}

void start_cycle_run(App& app, wf::WorkflowPlan plan, std::string task, UltraPhase phase,
                     bool no_cache = false) {
  note_person_turn(app);
  if (phase == UltraPhase::working)
    app.ultra.cycle.repair_step = add_harness_todo_step(
        app, fmt::format("repair round {}", app.ultra.cycle.repair_round), mono_now());
  app.ultra.cycle.phase = phase;
  app.ultra.cycle.cycle_run.reset();
  app.ultra.cycle.run_stopped = false;
  app.ultra.cycle.cycle_name = plan.name.empty() ? std::string("workflow") : plan.name;
  if (!app.workflows.start) {
    end_ultra_cycle(app, "workflows are unavailable in this mode");
    return;
  }
  auto label = start_workflow_here(app, std::move(plan), std::move(task), no_cache);
  if (!label) {
    end_ultra_cycle(app, label.error());
    return;
  }
  app.ultra.cycle.cycle_run = std::move(*label);
}

// `ULTRA: goal` from the interview: the goal is set (or one already running kept), the `deep`
// template splits it, or the model plans it at once when the template does not read.
void open_cycle_goal(App& app, const core::UltraLine& line) {
  if (!goal_running(app)) {
    if (std::optional<std::string> refused = set_cycle_goal(app, line.goal, line.check)) {
      end_ultra_cycle(app, fmt::format(fmt::runtime(core::translate("goal: {}")), *refused));
      return;
    }
  }
  app.ultra.cycle.held_by_cycle = true;
  const std::string goal = condition(app);
  auto deep = wf::builtin_workflow_templates("deep", goal);
  if (!deep || !*deep) {
    ask_plan(app, {});
    return;
  }
  apply_task_effort(app, **deep);
  dim(app, "◇ ultra · splitting the goal: parts, steps, edits");
  app.ultra.cycle.split_text.clear();
  start_cycle_run(app, std::move(**deep), goal, UltraPhase::splitting);
}

void read_interview(App& app, const UltraTurn& turn) {
  UltraCycle& c = app.ultra.cycle;
  const core::UltraLine line = core::read_ultra_lines(turn.answer);
  switch (line.kind) {
    case core::UltraLine::Kind::None:
      if (c.marker_asked) {
        c.phase = UltraPhase::none;
      } else if (turn.person_waits) {
        c.phase = UltraPhase::none;
        c.answer_expected = true;
      } else {
        c.marker_asked = true;
        ultra_step_ask(app, core::ultra_frame(core::UltraFrame::MissingLine), UltraPhase::asking);
      }
      return;
    case core::UltraLine::Kind::Done: {
      // The transcript window has the line the marker became, after the answer, as the
      // transcript has it.
      const std::string_view line = core::translate("◇ ultra · done");
      push_notice(app, line, StyleSlot::added);
      log_whole(app, kWholeMarkerLine, line);
      c.phase = UltraPhase::none;
      // Steps still open are the list's to carry on, seen afresh.
      if (todo_ready(app)) app.ultra.auto_turns.last_list_hash.reset();
      return;
    }
    case core::UltraLine::Kind::Wait:
      c.phase = UltraPhase::none;
      c.answer_expected = true;
      return;
    case core::UltraLine::Kind::Goal:
      if (c.small_task) {
        dim(app, "◇ ultra · a small task: no goal opens from it");
        c.phase = UltraPhase::none;
        return;
      }
      open_cycle_goal(app, line);
      return;
  }
}

void read_plan(App& app, std::string_view answer) {
  UltraCycle& c = app.ultra.cycle;
  const std::string_view file = wf::unwrap_workflow_answer(answer);
  auto plan = wf::check_workflow_plan(file, "ultra");
  if (!plan) {
    end_ultra_cycle(app, fmt::format(fmt::runtime(core::translate("the plan did not read: {}")),
                                     wf::workflow_error_text(plan.error())));
    return;
  }
  if (plan->steps.empty()) {
    end_ultra_cycle(app, "the plan has no steps");
    return;
  }
  if (c.repair_round > 0) {
    apply_task_effort(app, *plan);
    start_cycle_run(app, std::move(*plan), condition(app), UltraPhase::working);
    return;
  }
  c.pending_plan = std::move(*plan);
  ultra_step_ask(app, core::build_ultra_review_prompt(condition(app), file), UltraPhase::critique);
}

void read_critique(App& app, std::string_view answer) {
  if (critique_keeps(answer)) {
    dim(app, "◇ ultra · the plan stands");
    confirm_ultra_plan(app, std::nullopt);
    return;
  }
  auto plan = wf::check_workflow_plan(wf::unwrap_workflow_answer(answer), "ultra");
  if (!plan) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate(
                                "◇ ultra · the critique did not read ({}): the plan stands")),
                            wf::workflow_error_text(plan.error())),
                StyleSlot::dim);
    confirm_ultra_plan(app, std::nullopt);
    return;
  }
  if (plan->steps.empty()) {
    dim(app, "◇ ultra · the plan stands");
    confirm_ultra_plan(app, std::nullopt);
    return;
  }
  dim(app, "◇ ultra · the plan was corrected");
  confirm_ultra_plan(app, std::move(*plan));
}

void read_judgement(App& app, std::string_view remarks) {
  UltraCycle& c = app.ultra.cycle;
  close_todo_step(app, std::exchange(c.judge_step, std::nullopt), mono_now());
  const auto* g = goal_of(app);
  if (!g) {
    c.phase = UltraPhase::none;
    return;
  }
  switch (g->state) {
    case GoalRunState::Met:
      complete_mirrored_todo_steps(app, mono_now());
      push_notice(app, core::translate("◇ ultra · goal met"), StyleSlot::added);
      c.phase = UltraPhase::none;
      return;
    case GoalRunState::Running: {
      // The pull request's checks judge this goal: the cycle rests while they
      // run, and a failure gives the goal its own next turn.
      if (app.ultra.auto_turns.pr_waiting) {
        c.phase = UltraPhase::none;
        return;
      }
      const std::string checked =
          g->last_round && g->last_round->check ? g->last_round->check->tail : std::string();
      if (core::is_gate_wait_text(checked) ||
          (g->last_round && g->last_round->check && g->last_round->check->timed_out)) {
        pause_goal_for_cycle(app, "the gate stood in line; `/goal resume` re-checks");
        c.gate_in_line = true;
        end_ultra_cycle(app, "the gate stood in line; `/goal resume` re-checks");
        return;
      }
      if (c.repair_round < 3) {
        c.held_by_cycle = true;
        ++c.repair_round;
        ultra_step_ask(app,
                       core::repair_prompt_for_goal(g->text, checked.empty() ? remarks : checked),
                       UltraPhase::planning);
        return;
      }
      const std::string said = fmt::format(
          fmt::runtime(
              core::translate("{} repair rounds and the goal is not met — `/goal resume` goes on")),
          c.repair_round);
      pause_goal_for_cycle(app, said);
      end_ultra_cycle(app, said);
      return;
    }
    case GoalRunState::Paused:
      // A check refused or unable to start: no repair round can change that,
      // and the person reads why the cycle stopped.
      end_ultra_cycle(app, core::describe_goal_stop(*g));
      return;
    default:
      c.phase = UltraPhase::none;
      return;
  }
}

bool is_todo_follow_up(std::string_view message) {
  return message.starts_with(kTodoFollowUpHead) && message.ends_with(kTodoFollowUpTail);
}

}  // namespace

void set_ultra_phase(App& app, UltraPhase phase) {
  UltraCycle& c = app.ultra.cycle;
  c.phase = phase;
  c.repair_round = 0;
  c.cycle_run.reset();
  c.cycle_name.clear();
  c.follow_up.reset();
  c.split_text.clear();
  c.run_stopped = false;
  c.small_task = false;
  c.marker_asked = false;
  c.answer_expected = false;
  c.gate_in_line = false;
  c.judge_step.reset();
  c.repair_step.reset();
  c.pending_plan.reset();
}

void end_ultra_cycle(App& app, std::string_view text) {
  UltraCycle& c = app.ultra.cycle;
  push_notice(app, "◇ ultra · " + std::string(core::translate(text)), StyleSlot::dim);
  if (c.held_by_cycle) {
    c.held_by_cycle = false;
    pause_goal_for_cycle(app, text);
  }
  c.phase = UltraPhase::none;
  c.cycle_run.reset();
  c.follow_up.reset();
  c.split_text.clear();
  c.pending_plan.reset();
}

void confirm_ultra_plan(App& app, std::optional<wf::WorkflowPlan> plan) {
  UltraCycle& c = app.ultra.cycle;
  if (!plan) plan = std::exchange(c.pending_plan, std::nullopt);
  if (!plan) {
    end_ultra_cycle(app, "the plan has no steps");
    return;
  }
  apply_task_effort(app, *plan);
  c.phase = UltraPhase::confirming;
  dim(app, "◇ ultra · confirm the workflow: Enter runs it, Esc ends the cycle");
  plan->dynamic = true;
  close_work_windows(app);
  open_plan_sheet(app, std::move(*plan), condition(app));
}

void frame_person_message(App& app, core::TurnRequest& request, std::string_view message) {
  UltraCycle& c = app.ultra.cycle;
  if (!c.on || c.phase != UltraPhase::none || request.frame) return;
  if (core::is_harness_note(message) || is_todo_follow_up(message)) return;
  if (core::todo::is_continue_word(message)) {
    auto& goal = app.ultra.auto_turns.goal;
    if (goal && goal->state == GoalRunState::Paused) (void)resume_goal_for_cycle(app);
    if (todo_ready(app) || goal_running(app)) return;
  }
  bool small = false;
  core::UltraFrame frame = core::UltraFrame::CycleStart;
  if (c.answer_expected) {
    small = c.small_task || core::is_shipping_task(message);
    frame = core::UltraFrame::InterviewAnswer;
  } else if (core::is_shipping_task(message)) {
    small = true;
    frame = core::UltraFrame::SmallTask;
  }
  request.frame = core::ultra_frame(frame);
  if (goal_running(app)) {
    c.held_by_cycle = true;
    request.goal.reset();
  }
  set_ultra_phase(app, UltraPhase::asking);
  c.small_task = small;
}

void ultra_turn_end(App& app, const UltraTurn& turn) {
  UltraCycle& c = app.ultra.cycle;
  if (c.follow_up) return;
  if (!turn.ended_well) {
    switch (c.phase) {
      case UltraPhase::critique:
        confirm_ultra_plan(app, std::nullopt);
        return;
      case UltraPhase::asking:
      case UltraPhase::planning:
        end_ultra_cycle(
            app, turn.interrupted ? "the turn was interrupted" : "the turn did not end well");
        return;
      case UltraPhase::judging:
        break;
      default:
        return;
    }
  }
  if (c.phase == UltraPhase::none) {
    if (!c.on || !turn.ended_well || c.small_task || workflow_going(app)) return;
    if (core::read_ultra_lines(turn.answer).kind != core::UltraLine::Kind::Goal) return;
    set_ultra_phase(app, UltraPhase::asking);
  }
  // Each phase reads its turn's answer once, in place.
  switch (c.phase) {
    case UltraPhase::asking:
      read_interview(app, turn);
      return;
    case UltraPhase::planning:
      read_plan(app, turn.answer);
      return;
    case UltraPhase::critique:
      read_critique(app, turn.answer);
      return;
    case UltraPhase::judging:
      read_judgement(app, turn.answer);
      return;
    default:
      return;
  }
}

std::optional<core::TurnRequest> send_pending_follow_up(App& app, platform::MonoTime now) {
  UltraCycle& c = app.ultra.cycle;
  if (!c.follow_up || app.turn.run_state != RunState::Idle) return std::nullopt;
  std::string text = std::move(*c.follow_up);
  c.follow_up.reset();
  switch (c.phase) {
    case UltraPhase::asking:
      dim(app, "◇ ultra · asking for the marker");
      break;
    case UltraPhase::critique:
      dim(app, "◇ ultra · reviewing the plan before you see it");
      break;
    default:
      if (c.repair_round > 0)
        push_notice(app,
                    fmt::format(fmt::runtime(
                                    core::translate("◇ ultra · repair round {}: planning the fix")),
                                c.repair_round),
                    StyleSlot::dim);
      else
        dim(app, "◇ ultra · planning the workflow");
      break;
  }
  return begin_turn_state(app, std::move(text), {}, now);
}

void ultra_run_line(App& app, std::string_view text) {
  UltraCycle& c = app.ultra.cycle;
  if (!c.cycle_run || (c.phase != UltraPhase::splitting && c.phase != UltraPhase::working)) return;
  const std::string name = c.cycle_name;
  if (text.starts_with(name + ": stopped in")) c.run_stopped = true;
  if (c.phase != UltraPhase::splitting || !text.starts_with(name + " \xE2\x80\x94 the result"))
    return;
  const std::size_t body = text.find("\n\n");
  c.split_text =
      body == std::string_view::npos ? std::string() : std::string(text.substr(body + 2));
}

CommandOutcome ultra_run_ended(App& app, platform::MonoTime now) {
  UltraCycle& c = app.ultra.cycle;
  // A cycle taken over from a resumed session goes on when the run walked on ends.
  const bool carried = c.carried_over && c.phase == UltraPhase::working;
  if ((!c.cycle_run && !carried) || workflow_going(app)) return OutDone{};
  if (c.phase != UltraPhase::splitting && c.phase != UltraPhase::working) return OutDone{};
  c.carried_over = false;
  close_todo_step(app, std::exchange(c.repair_step, std::nullopt), now);
  if (c.run_stopped) {
    end_ultra_cycle(app, "the workflow was stopped");
    return OutDone{};
  }
  c.cycle_run.reset();
  if (c.phase == UltraPhase::working) {
    // The judge's turn is the goal's own: it follows as the goal's next turn.
    c.held_by_cycle = false;
    c.phase = UltraPhase::judging;
    c.judge_step = add_harness_todo_step(app, "goal check (judge)", now);
    if (KeyOutcome judge = next_goal_turn(app, false, false, now)) return std::move(*judge);
    return OutDone{};
  }
  ask_plan(app, std::exchange(c.split_text, {}));
  if (std::optional<core::TurnRequest> turn = send_pending_follow_up(app, now))
    return OutSubmit{std::move(*turn)};
  return OutDone{};
}

std::optional<CommandOutcome> ultra_review_key(App& app, KeyEvent key, platform::MonoTime now,
                                               bool no_cache) {
  UltraCycle& c = app.ultra.cycle;
  if (c.phase != UltraPhase::confirming || key.mods != 0) return std::nullopt;
  if (key.kind() != KeyKind::Enter && key.kind() != KeyKind::Esc) return std::nullopt;
  PlanView& view = app.workflows.plan;
  view.open = false;
  if (key.kind() == KeyKind::Enter && !view.plan.steps.empty()) {
    c.cycle_run.reset();
    dim(app, "◇ ultra · the workflow runs");
    start_cycle_run(app, std::move(view.plan), condition(app), UltraPhase::working, no_cache);
    return CommandOutcome{OutDone{}};
  }
  remove_goal(app);
  c.held_by_cycle = false;
  end_ultra_cycle(app, "the workflow was not run");
  // Words the person typed while the plan waited go now.
  if (app.turn.run_state == RunState::Idle && !app.turn.queue.empty()) {
    QueuedMessage next = std::move(app.turn.queue.front());
    app.turn.queue.pop_front();
    return submit_framed_message(app, std::move(next.text), std::move(next.attachments), now);
  }
  return CommandOutcome{OutDone{}};
}

namespace {

void cycle_notice(App& app, std::string_view text) {
  // The cycle's own lines stay English in both languages.
  push_notice(app, fmt::format("◇ ultra · the cycle of the previous session: {}", text),
              StyleSlot::dim);
}

// A working cycle taken over goes on once its goal runs: it waits for its resumed run.
void resume_working_cycle(App& app) {
  UltraCycle& c = app.ultra.cycle;
  if (!goal_running(app) && !resume_goal_for_cycle(app)) {
    c.replan_on_resume = true;
    cycle_notice(app, "its goal did not resume — `/goal resume` plans again");
    return;
  }
  c.held_by_cycle = true;
  c.phase = UltraPhase::working;
  c.pending_plan.reset();
  c.carried_over = true;
  cycle_notice(app, "it goes on when its workflow run, resumed, ends");
}

}  // namespace

void adopt_ultra_cycle(App& app, std::optional<core::session::UltraState> handed) {
  if (!handed) return;
  const bool known = core::ultra_phase_code(handed->phase) != UltraPhase::none;
  if (!known && !handed->waiting && !handed->in_line) return;
  const bool at_once = !known && !handed->in_line;
  app.ultra.cycle.pending = std::move(handed);
  if (at_once) adopt_pending_cycle(app);
}

void announce_resumed_goal(App& app, std::optional<core::session::GoalState> loaded) {
  UltraCycle& c = app.ultra.cycle;
  if (c.on && !c.pending && loaded &&
      (loaded->state == GoalRunState::Running ||
       (loaded->state == GoalRunState::Paused &&
        loaded->stop == core::session::GoalStopKind::Resumed)))
    push_notice(app,
                "◇ ultra · the cycle of the previous session rested; the goal is paused — "
                "`/goal resume`",
                StyleSlot::dim);
  on_goal_update(app, std::move(loaded), true);
  if (c.on && c.pending) adopt_pending_cycle(app);
}

void adopt_pending_cycle(App& app) {
  UltraCycle& c = app.ultra.cycle;
  if (!c.on || c.phase != UltraPhase::none || !c.pending) return;
  const core::session::UltraState p = std::move(*c.pending);
  c.pending.reset();
  c.repair_round = static_cast<std::uint8_t>(p.round < 256 ? p.round : 3);
  const UltraPhase phase = core::ultra_phase_code(p.phase);
  if (phase == UltraPhase::asking || (phase == UltraPhase::none && p.waiting)) {
    c.answer_expected = true;
    cycle_notice(app, "the interview goes on: your next words answer it");
    return;
  }
  if (!goal_of(app)) return;
  switch (phase) {
    case UltraPhase::judging:
    case UltraPhase::none:
      c.gate_in_line = true;
      cycle_notice(app, "it rested at the goal's check — `/goal resume` checks again");
      return;
    case UltraPhase::working:
      resume_working_cycle(app);
      return;
    default:
      c.replan_on_resume = true;
      cycle_notice(app, "it rested before its workflow — `/goal resume` plans again");
      return;
  }
}

core::session::UltraState ultra_record_of(const App& app) {
  const UltraCycle& c = app.ultra.cycle;
  core::session::UltraState s;
  // A cycle that rests until `/goal resume` plans again is kept as one that was planning, so
  // that a later resume finds it where this one left it.
  s.phase = c.phase == UltraPhase::none && c.replan_on_resume
                ? std::string(core::ultra_phase_word(UltraPhase::planning))
                : std::string(core::ultra_phase_word(c.phase));
  s.round = c.repair_round;
  s.run = c.cycle_run.value_or(std::string());
  s.small = c.small_task;
  s.waiting = c.answer_expected;
  s.in_line = c.gate_in_line;
  return s;
}

void note_ultra_state(App& app) {
  UltraCycle& c = app.ultra.cycle;
  if (!c.on) return;
  core::session::UltraState now = ultra_record_of(app);
  if (now == c.recorded) return;
  c.recorded = now;
  core::session::LogRecord record;
  record.kind = core::session::RecordKind::Ultra;
  record.ultra = std::move(now);
  app.turn.worker_outbox.push_back(
      core::WorkerCommand::of(core::WorkerCommandKind::RecordLog, std::move(record)));
}

bool workflow_going(const App& app) {
  return app.agents.crew && app.agents.crew->workflow_runs.load() > 0;
}

bool cycle_at_rest(const App& app) {
  const UltraCycle& c = app.ultra.cycle;
  if (c.phase == UltraPhase::none) return true;
  return c.phase == UltraPhase::working && c.carried_over && !c.cycle_run && !c.pending_plan &&
         !workflow_going(app);
}

bool critique_keeps(std::string_view answer) {
  std::string_view t = platform::trim_unicode_space(answer);
  auto mark = [](char ch) { return ch == '*' || ch == '.' || ch == '`'; };
  while (!t.empty() && mark(t.front())) t.remove_prefix(1);
  while (!t.empty() && mark(t.back())) t.remove_suffix(1);
  t = platform::trim_unicode_space(t);
  if (t.size() != 4) return false;
  std::string lower(t);
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return lower == "keep";
}

}  // namespace vx::tui
