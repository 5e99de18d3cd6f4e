// The ultra cycle on the App, fed the answers a model would give: the frames of the person's
// messages, the interview's `ULTRA:` lines, the goal split by `deep`, the plan, its critique,
// the person's Enter or Esc, and the turns that did not end well.
#include "tui/ultra/step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/goal/ultra.h"
#include "core/todo/service.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/state.h"
#include "tui/commands/goal_command.h"
#include "tui/commands/workflow_command.h"
#include "tui/input/submit.h"
#include "tui/workflow/plan_sheet.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using core::UltraFrame;
using core::UltraPhase;

struct Started {
  std::string name;
  std::string task;
  std::vector<std::string> efforts;
};

App ultra_app(std::vector<Started>* started = nullptr) {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  App app = new_app(AppOptions{}, lookup);
  app.ultra.cycle.on = true;
  if (started)
    app.workflows.start =
        [started](core::workflow::WorkflowPlan plan, std::string task, std::string,
                  std::optional<ai::EffortLevel>, bool) -> std::expected<std::string, std::string> {
      Started s{plan.name, task, {}};
      for (const auto& step : plan.steps) s.efforts.emplace_back(ai::effort_word(step.effort));
      started->push_back(std::move(s));
      return "wf" + std::to_string(started->size());
    };
  return app;
}

std::string notices(App& app) {
  std::string out;
  for (const auto& row : app.transcript.pending_rows) out += row + "\n";
  app.transcript.pending_rows.clear();
  return out;
}

// The request of the person's message, as Enter sends it.
core::TurnRequest send(App& app, std::string text) {
  CommandOutcome out = submit_message(app, std::move(text), platform::MonoTime{});
  auto* turn = std::get_if<OutSubmit>(&out);
  EXPECT_NE(turn, nullptr);
  return turn ? std::move(turn->request) : core::TurnRequest{};
}

// A turn of the cycle ends with this answer; the next cycle turn's message, if one starts.
std::optional<std::string> answer(App& app, std::string_view text, bool well = true) {
  app.turn.run_state = RunState::Idle;
  ultra_turn_end(app, UltraTurn{text, well, false, false});
  auto next = send_pending_follow_up(app, platform::MonoTime{});
  if (!next) return std::nullopt;
  return next->text;
}

TEST(UltraCycle, ThePersonsMessagesGetTheirFrames) {
  App app = ultra_app();
  core::TurnRequest r = send(app, "make the parser faster and add a benchmark for it");
  EXPECT_EQ(r.frame, core::ultra_frame(UltraFrame::CycleStart));
  EXPECT_EQ(r.frame->size(), 963u + 30u);  // the frame and its <ultra> wrapping
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::asking);
  EXPECT_FALSE(app.ultra.cycle.small_task);

  // The model waits for the person: the next words answer its interview.
  EXPECT_EQ(answer(app, "Which parser?\nULTRA: wait"), std::nullopt);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::none);
  r = send(app, "the json one");
  EXPECT_EQ(r.frame, core::ultra_frame(UltraFrame::InterviewAnswer));
  EXPECT_EQ(r.frame->size(), 673u + 30u);
  EXPECT_EQ(answer(app, "Done.\nULTRA: done"), std::nullopt);
  EXPECT_NE(notices(app).find("◇ ultra · done"), std::string::npos);

  r = send(app, "push the branch");
  EXPECT_EQ(r.frame, core::ultra_frame(UltraFrame::SmallTask));
  EXPECT_EQ(r.frame->size(), 304u + 30u);
  EXPECT_TRUE(app.ultra.cycle.small_task);
  (void)answer(app, "ULTRA: goal\nGOAL: pushed\nCHECK: none");
  EXPECT_NE(notices(app).find("◇ ultra · a small task: no goal opens from it"), std::string::npos);
  EXPECT_FALSE(app.ultra.auto_turns.goal);

  // "continue" with open steps of the list goes as it is.
  TodoRow row;
  row.text = "step";
  app.todo.view.rows.push_back(row);
  app.todo.view.shown = 1;
  r = send(app, "continue");
  EXPECT_FALSE(r.frame);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::none);

  App off = ultra_app();
  off.ultra.cycle.on = false;
  EXPECT_FALSE(send(off, "make the parser faster").frame);
}

TEST(UltraCycle, TheInterviewsMissingLineIsAskedForOnce) {
  struct Case {
    std::string_view answer;
    bool person_waits;
    UltraPhase phase;
    bool answer_expected;
    bool reminder;
  };
  const Case cases[] = {
      {"No line at all.", false, UltraPhase::asking, false, true},
      {"No line at all.", true, UltraPhase::none, true, false},
      {"ULTRA: wait", false, UltraPhase::none, true, false},
  };
  for (const Case& c : cases) {
    App app = ultra_app();
    (void)send(app, "refactor the store");
    app.turn.run_state = RunState::Idle;
    ultra_turn_end(app, UltraTurn{c.answer, true, c.person_waits, false});
    EXPECT_EQ(app.ultra.cycle.phase, c.phase) << c.answer;
    EXPECT_EQ(app.ultra.cycle.answer_expected, c.answer_expected) << c.answer;
    EXPECT_EQ(app.ultra.cycle.follow_up == core::ultra_frame(UltraFrame::MissingLine), c.reminder)
        << c.answer;
  }
  App app = ultra_app();
  (void)send(app, "refactor the store");
  const auto reminder = answer(app, "nothing");
  EXPECT_EQ(reminder, core::ultra_frame(UltraFrame::MissingLine));
  EXPECT_EQ(reminder->size(), 351u + 30u);
  EXPECT_NE(notices(app).find("◇ ultra · asking for the marker"), std::string::npos);
  // A second answer without the line ends the cycle quietly.
  EXPECT_EQ(answer(app, "still nothing"), std::nullopt);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::none);
  EXPECT_EQ(notices(app).find("◇ ultra"), std::string::npos);
}

TEST(UltraCycle, AGoalIsSplitPlannedCriticisedAndWaitsForThePerson) {
  std::vector<Started> started;
  App app = ultra_app(&started);
  app.settings.session.ultra_task_effort = ai::EffortLevel::Low;
  (void)send(app, "add a cache to the reader");
  EXPECT_EQ(answer(app, "Plan below.\nULTRA: goal\nGOAL: the reader caches\nCHECK: `make test`"),
            std::nullopt);
  ASSERT_TRUE(app.ultra.auto_turns.goal);
  EXPECT_EQ(app.ultra.auto_turns.goal->text, "the reader caches");
  EXPECT_EQ(app.ultra.auto_turns.goal->check, "make test");
  EXPECT_TRUE(app.ultra.auto_turns.goal->check_by_model);
  EXPECT_TRUE(app.ultra.cycle.held_by_cycle);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::splitting);
  EXPECT_NE(notices(app).find("◇ ultra · splitting the goal: parts, steps, edits"),
            std::string::npos);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].name, "deep");
  EXPECT_EQ(started[0].task, "the reader caches");
  // The steps with an effort of their own keep it; `ultra_task_effort` fills none here.
  EXPECT_EQ(started[0].efforts[0], "low");
  EXPECT_EQ(started[0].efforts[1], "high");

  // The run's report brings the split; its end asks for the plan.
  ultra_run_line(app, "deep: done in 3.0s\n  scan · agent · done");
  ultra_run_line(app, "deep — the result:\n\n1. add the cache\n2. test it");
  CommandOutcome ended = ultra_run_ended(app, platform::MonoTime{});
  auto* plan_turn = std::get_if<OutSubmit>(&ended);
  ASSERT_NE(plan_turn, nullptr);
  EXPECT_NE(plan_turn->request.text.find("1. add the cache\n2. test it"), std::string::npos);
  EXPECT_NE(plan_turn->request.text.find("the reader caches"), std::string::npos);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::planning);
  EXPECT_NE(notices(app).find("◇ ultra · planning the workflow"), std::string::npos);

  const auto critique =
      answer(app,
             "```\n---\ndynamic: on\n---\n## cache\nAdd the cache.\n\n## review\nafter: "
             "cache\nalways: on\nReview it.\n```");
  ASSERT_TRUE(critique);
  EXPECT_NE(critique->find("Answer with the corrected workflow file only"), std::string::npos);
  EXPECT_NE(critique->find("## cache"), std::string::npos);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::critique);
  EXPECT_NE(notices(app).find("◇ ultra · reviewing the plan before you see it"), std::string::npos);

  EXPECT_EQ(answer(app, "**Keep.**"), std::nullopt);
  const std::string shown = notices(app);
  EXPECT_NE(shown.find("◇ ultra · the plan stands"), std::string::npos) << shown;
  EXPECT_NE(shown.find("◇ ultra · confirm the workflow: Enter runs it, Esc ends the cycle"),
            std::string::npos);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::confirming);
  ASSERT_TRUE(app.workflows.plan.open);
  EXPECT_TRUE(app.workflows.plan.plan.dynamic);
  EXPECT_EQ(app.workflows.plan.plan.steps.size(), 2u);
  EXPECT_EQ(app.workflows.plan.task, "the reader caches");

  // Words typed while the plan waits wait too.
  EXPECT_TRUE(std::holds_alternative<OutDone>(submit_message(app, "hm", platform::MonoTime{})));
  EXPECT_EQ(app.turn.queue.size(), 1u);

  App confirmed = std::move(app);
  App declined = ultra_app();
  declined.ultra.cycle = confirmed.ultra.cycle;
  declined.workflows.plan = confirmed.workflows.plan;
  declined.ultra.auto_turns.goal = confirmed.ultra.auto_turns.goal;
  declined.turn.queue = std::move(confirmed.turn.queue);

  ASSERT_TRUE(ultra_review_key(confirmed, KeyEvent{static_cast<std::uint64_t>(KeyKind::Enter), 0},
                               platform::MonoTime{}));
  EXPECT_EQ(confirmed.ultra.cycle.phase, UltraPhase::working);
  EXPECT_NE(notices(confirmed).find("◇ ultra · the workflow runs"), std::string::npos);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].name, "ultra");
  EXPECT_EQ(started[1].efforts, (std::vector<std::string>{"low", "low"}));

  auto esc = ultra_review_key(declined, KeyEvent{static_cast<std::uint64_t>(KeyKind::Esc), 0},
                              platform::MonoTime{});
  ASSERT_TRUE(esc);
  EXPECT_NE(notices(declined).find("◇ ultra · the workflow was not run"), std::string::npos);
  EXPECT_FALSE(declined.ultra.auto_turns.goal);
  EXPECT_FALSE(declined.workflows.plan.open);
  // The words that waited go now, framed as any message: they start the next cycle.
  EXPECT_EQ(declined.ultra.cycle.phase, UltraPhase::asking);
  auto* queued = std::get_if<OutSubmit>(&*esc);
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->request.text, "hm");
  EXPECT_TRUE(queued->request.frame);
}

TEST(UltraCycle, ACritiqueCorrectsAndARepairRunsAtOnce) {
  std::vector<Started> started;
  App app = ultra_app(&started);
  app.ultra.cycle.phase = UltraPhase::critique;
  app.ultra.cycle.pending_plan = core::workflow::WorkflowPlan{};
  EXPECT_EQ(answer(app, "## fix\nFix it.\n\n## check\nkind: check\nafter: fix\ncommand: true\n"),
            std::nullopt);
  EXPECT_NE(notices(app).find("◇ ultra · the plan was corrected"), std::string::npos);
  EXPECT_EQ(app.workflows.plan.plan.steps.size(), 2u);

  app.ultra.cycle.phase = UltraPhase::planning;
  app.ultra.cycle.repair_round = 1;
  EXPECT_EQ(answer(app, "## fix\nFix it.\n"), std::nullopt);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::working);
  EXPECT_EQ(started.size(), 1u);

  app.ultra.cycle.phase = UltraPhase::planning;
  app.ultra.cycle.repair_round = 0;
  EXPECT_EQ(answer(app, "## a\nafter: zz\n\nDo.\n"), std::nullopt);
  EXPECT_NE(notices(app).find("◇ ultra · the plan did not read: line 1: `a` names no step `zz`"),
            std::string::npos);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::none);
}

TEST(UltraCycle, TurnsThatDidNotEndWell) {
  App app = ultra_app();
  app.ultra.cycle.phase = UltraPhase::planning;
  EXPECT_EQ(answer(app, "", false), std::nullopt);
  EXPECT_NE(notices(app).find("◇ ultra · the turn did not end well"), std::string::npos);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::none);

  app.ultra.cycle.phase = UltraPhase::critique;
  app.ultra.cycle.pending_plan = core::workflow::WorkflowPlan{};
  app.ultra.cycle.pending_plan->steps.emplace_back();
  EXPECT_EQ(answer(app, "", false), std::nullopt);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::confirming);
}

TEST(UltraCycle, PhaseWordsAndTheKeepWord) {
  for (std::uint8_t i = 1; i <= 7; ++i) {
    const auto phase = static_cast<UltraPhase>(i);
    EXPECT_EQ(core::ultra_phase_code(core::ultra_phase_word(phase)), phase);
  }
  for (std::string_view other : {"Working", "", "none", "asking "})
    EXPECT_EQ(core::ultra_phase_code(other), UltraPhase::none) << other;
  for (std::string_view keep : {"**Keep.**", " `keep` ", "KEEP"})
    EXPECT_TRUE(critique_keeps(keep)) << keep;
  for (std::string_view other : {"keeper", "keep it", ""})
    EXPECT_FALSE(critique_keeps(other)) << other;
}

TEST(UltraCycle, AGoalTheyTypeIsPlannedAndResumeGoesOnWhereTheCycleRested) {
  App app = ultra_app();
  CommandOutcome out = goal_command(app, "the reader caches", platform::MonoTime{});
  auto* plan = std::get_if<OutSubmit>(&out);
  ASSERT_NE(plan, nullptr);
  EXPECT_TRUE(plan->request.text.find("Plan the workflow that reaches this goal") !=
              std::string::npos);
  EXPECT_FALSE(plan->request.goal);
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::planning);
  EXPECT_TRUE(app.ultra.cycle.held_by_cycle);

  // A cycle that rested before its workflow plans again on resume.
  app.turn.run_state = RunState::Idle;
  end_ultra_cycle(app, "the turn did not end well");
  ASSERT_EQ(app.ultra.auto_turns.goal->state, core::session::GoalRunState::Paused);
  app.ultra.cycle.replan_on_resume = true;
  app.ultra.cycle.repair_round = 2;
  out = goal_command(app, "resume", platform::MonoTime{});
  ASSERT_TRUE(std::holds_alternative<OutSubmit>(out));
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::planning);
  EXPECT_EQ(app.ultra.cycle.repair_round, 2);
  EXPECT_FALSE(app.ultra.cycle.replan_on_resume);

  // One that rested at the goal's check is judged again by the goal's next turn.
  app.turn.run_state = RunState::Idle;
  end_ultra_cycle(app, "the gate stood in line; `/goal resume` re-checks");
  app.ultra.cycle.gate_in_line = true;
  (void)notices(app);
  out = goal_command(app, "resume", platform::MonoTime{});
  EXPECT_TRUE(std::holds_alternative<OutSubmit>(out));
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::judging);
  EXPECT_NE(notices(app).find("◇ ultra · the goal is checked again"), std::string::npos);
}

// The cycle keeps its own steps in the todo list: the run of each round, closed when the run
// ends, and the judge's check, closed when the judgement is read.
TEST(UltraCycle, TheRoundAndTheJudgeStandInTheTodoList) {
  std::vector<Started> started;
  App app = ultra_app(&started);
  app.todo.list = std::make_shared<core::todo::TodoListService>();
  const auto steps = [&app] {
    std::string out;
    app.todo.list->read_locked([&](const core::todo::TodoList& list) {
      for (const auto& item : list.items)
        out += item.text + (item.state == core::todo::TodoState::Done ? " (done)\n" : "\n");
    });
    return out;
  };
  (void)goal_command(app, "the reader caches", platform::MonoTime{});
  app.ultra.cycle.repair_round = 1;
  EXPECT_EQ(answer(app, "## fix\nFix it.\n"), std::nullopt);
  ASSERT_EQ(app.ultra.cycle.phase, UltraPhase::working);
  EXPECT_EQ(steps(), "repair round 1\n");

  app.turn.run_state = RunState::Idle;
  (void)ultra_run_ended(app, platform::MonoTime{});
  ASSERT_EQ(app.ultra.cycle.phase, UltraPhase::judging);
  EXPECT_EQ(steps(), "repair round 1 (done)\ngoal check (judge)\n");

  app.ultra.auto_turns.goal->state = core::session::GoalRunState::Met;
  (void)answer(app, "GOAL: done");
  EXPECT_EQ(steps(), "repair round 1 (done)\ngoal check (judge) (done)\n");
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::none);
}

TEST(WorkflowTemplateCommand, OpensATemplateAndListsThemAll) {
  App app = ultra_app();
  struct Case {
    std::string_view args;
    std::string_view notice;
  };
  const Case refused[] = {
      {"template Deep x", "there is no template `Deep`: `/workflow` — the list"},
      {"template", "`/workflow` — saved workflows and templates · `/workflow NAME|TASK`"},
  };
  for (const Case& c : refused) {
    ASSERT_TRUE(workflow_command(app, c.args));
    EXPECT_NE(notices(app).find(c.notice), std::string::npos) << c.args;
    EXPECT_FALSE(app.workflows.plan.open);
  }
  ASSERT_TRUE(workflow_command(app, "template deep  make it fast "));
  ASSERT_TRUE(app.workflows.plan.open);
  EXPECT_EQ(app.workflows.plan.plan.name, "deep");
  EXPECT_EQ(app.workflows.plan.task, "make it fast");
  EXPECT_TRUE(app.workflows.plan.plan.steps[0].prompt.ends_with("one line on each: make it fast"));

  const std::vector<PaletteItem> rows = workflow_picker_rows({"demo"});
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].text, "/workflow demo");
  EXPECT_EQ(rows[0].description, "saved: .vexmoor/workflows/demo.md");
  EXPECT_EQ(rows[1].text, "/workflow template fix-check-review");
  EXPECT_EQ(rows[5].description,
            "template: split the task three levels down: parts, steps, edits, then one plan");
  EXPECT_EQ(rows[6].text, "/workflow");
}

core::session::GoalState goal_of_text(core::session::GoalRunState state) {
  core::session::GoalState g;
  g.text = "the reader caches";
  g.state = state;
  return g;
}

// A resumed session's log hands over the cycle it left: the App takes it over where it can go
// on and otherwise rests it with the line that says how `/goal resume` picks it up.
TEST(UltraCycle, AResumedSessionTakesOverTheCycleItsLogLeft) {
  using core::session::GoalRunState;
  struct Case {
    std::string phase;
    bool waiting = false, in_line = false;
    std::optional<GoalRunState> goal;  // as the log held it
    std::string_view line;             // the cycle line; empty: none
    UltraPhase after = UltraPhase::none;
  };
  const Case cases[] = {
      {"Working", false, false, GoalRunState::Running, "", UltraPhase::none},
      {"judging", false, false, std::nullopt, "", UltraPhase::none},
      {"planning", false, false, GoalRunState::Running,
       "it rested before its workflow — `/goal resume` plans again", UltraPhase::none},
      {"", true, false, std::nullopt, "the interview goes on: your next words answer it",
       UltraPhase::none},
      {"", false, true, GoalRunState::Running,
       "it rested at the goal's check — `/goal resume` checks again", UltraPhase::none},
      {"working", false, false, GoalRunState::Running,
       "it goes on when its workflow run, resumed, ends", UltraPhase::working},
      {"working", false, false, GoalRunState::Met,
       "its goal did not resume — `/goal resume` plans again", UltraPhase::none},
  };
  for (const Case& c : cases) {
    App app = ultra_app();
    core::session::UltraState handed;
    handed.phase = c.phase;
    handed.round = 300;
    handed.waiting = c.waiting;
    handed.in_line = c.in_line;
    std::optional<core::session::GoalState> goal;
    if (c.goal) goal = goal_of_text(*c.goal);
    adopt_ultra_cycle(app, handed);
    announce_resumed_goal(app, goal);
    const std::string shown = notices(app);
    EXPECT_FALSE(app.ultra.cycle.pending) << c.phase;
    EXPECT_EQ(app.ultra.cycle.phase, c.after) << c.phase;
    if (c.line.empty()) {
      EXPECT_EQ(shown.find("◇ ultra · the cycle of the previous session:"), std::string::npos)
          << c.phase << "\n" << shown;
    } else {
      EXPECT_NE(shown.find("◇ ultra · the cycle of the previous session: " + std::string(c.line)),
                std::string::npos)
          << c.phase << "\n" << shown;
      EXPECT_EQ(app.ultra.cycle.repair_round, 3) << c.phase;
    }
  }

  // A cycle that rests before its workflow is logged as planning, so a later resume finds it
  // there too; each change is logged once.
  App app = ultra_app();
  core::session::UltraState handed;
  handed.phase = "critique";
  adopt_ultra_cycle(app, handed);
  announce_resumed_goal(app, goal_of_text(core::session::GoalRunState::Running));
  EXPECT_TRUE(app.ultra.cycle.replan_on_resume);
  EXPECT_EQ(ultra_record_of(app).phase, "planning");
  app.turn.worker_outbox.clear();
  note_ultra_state(app);
  note_ultra_state(app);
  ASSERT_EQ(app.turn.worker_outbox.size(), 1u);
  EXPECT_EQ(app.turn.worker_outbox[0].kind, core::WorkerCommandKind::RecordLog);
}

// A working cycle taken over waits for its resumed run; the person's words meanwhile go as
// typed, and the run's end hands the goal to its judge.
TEST(UltraCycle, ATakenOverWorkingCycleGoesOnWhenItsResumedRunEnds) {
  App app = ultra_app();
  core::session::UltraState handed;
  handed.phase = "working";
  adopt_ultra_cycle(app, handed);
  announce_resumed_goal(app, goal_of_text(core::session::GoalRunState::Running));
  ASSERT_EQ(app.ultra.cycle.phase, UltraPhase::working);
  EXPECT_TRUE(cycle_at_rest(app));
  CommandOutcome out = submit_message(app, "how far is it?", platform::MonoTime{});
  EXPECT_TRUE(std::holds_alternative<OutSubmit>(out));
  EXPECT_TRUE(app.turn.queue.empty());
  app.turn.run_state = RunState::Idle;
  (void)ultra_run_ended(app, platform::MonoTime{});
  EXPECT_EQ(app.ultra.cycle.phase, UltraPhase::judging);
  EXPECT_FALSE(app.ultra.cycle.carried_over);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
