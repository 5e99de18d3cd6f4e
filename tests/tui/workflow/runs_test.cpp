// The live workflow view from the runner's news: step views (short model, effort word, depth,
// side by side), the run's end and its summary, a step set waiting again reopening an ended
// run, the todo mirror leaving a step the person changed alone, the runs window's keys (X
// stops once, r asks the runner), run numbers, and saving workflow files beside each other.
#include "tui/workflow/runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/todo/service.h"
#include "core/workflow/check.h"
#include "core/workflow/from_todo.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/app/state.h"
#include "tui/main/sidebar.h"
#include "tui/workflow/files.h"
#include "tui/workflow/window.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace wf = core::workflow;
using namespace std::chrono_literals;

App runs_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.screen.content_width = 100;
  app.screen.rows = 30;
  app.todo.list = std::make_shared<core::todo::TodoListService>();
  return app;
}

wf::WorkflowPlan plan_of(std::string_view text) {
  auto plan = wf::check_workflow_plan(text, "demo");
  EXPECT_TRUE(plan) << plan.error().message;
  return plan ? *plan : wf::WorkflowPlan{};
}

wf::RunNews started(const wf::WorkflowPlan& plan, std::string model = "claude-sonnet-4@acct") {
  wf::RunNews n;
  n.kind = wf::RunNews::Kind::Started;
  n.label = "wf1";
  n.plan = std::make_shared<const wf::WorkflowPlan>(plan);
  n.model = std::move(model);
  return n;
}

wf::RunNews step(std::string name, std::uint8_t state) {
  wf::RunNews n;
  n.label = "wf1";
  n.event.step = std::move(name);
  n.event.state = state;
  return n;
}

wf::RunNews ended(bool stopped) {
  wf::RunNews n;
  n.kind = wf::RunNews::Kind::Ended;
  n.label = "wf1";
  n.stopped = stopped;
  return n;
}

std::vector<std::string> todo_texts(App& app) {
  std::vector<std::string> out;
  for (const auto& item : app.todo.list->snapshot_items())
    out.push_back(item.text + " [" + std::string(core::todo::todo_state_word(item.state)) + "]");
  return out;
}

constexpr std::string_view kFan =
    "## scan\n\n\nFind the code this task touches.\n\n"
    "## left\nafter: scan\nLeft.\n\n"
    "## right\nafter: scan\nRight.\n\n"
    "## gate\nkind: check\nafter: left, right\ncommand: true\n";

TEST(WorkflowRuns, StepViewsCarryShortModelsDepthsAndSideBySide) {
  const wf::WorkflowPlan plan = plan_of(kFan);
  const auto views = workflow_run_state(plan.steps, "claude-sonnet-4@acct", std::nullopt, {});
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(views[0].row, "scan · sonnet · off");
  EXPECT_EQ(views[3].row, "gate · check");
  EXPECT_EQ(
      (std::vector<std::uint64_t>{views[0].depth, views[1].depth, views[2].depth, views[3].depth}),
      (std::vector<std::uint64_t>{0, 1, 1, 2}));
  EXPECT_FALSE(views[0].side_by_side);
  EXPECT_TRUE(views[1].side_by_side);
  EXPECT_TRUE(views[2].side_by_side);
  EXPECT_FALSE(views[3].side_by_side);
  const auto chain =
      workflow_run_state(plan_of("## a\nA.\n\n## b\nafter: a\nB.\n\n## c\nafter: b\nC.\n").steps,
                         "claude-opus-4-1", ai::EffortLevel::High, {});
  EXPECT_EQ(chain[2].depth, 2u);
  EXPECT_EQ(chain[0].row, "a · opus · high");
  for (const auto& v : chain) EXPECT_FALSE(v.side_by_side);
}

// The picker lists the saved files, the templates, the planner, and last, once the session has
// a run, the way to its runs.
TEST(WorkflowRuns, ThePickerListsTheRunsLast) {
  App app = runs_app();
  const test::TempDir project;
  app.session.project_dir = project.path();
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md", "## a\nWrite.\n");
  const auto commands = [&] {
    std::vector<std::string> out;
    for (const PaletteItem& row : app.furniture.palette.entries) out.push_back(row.text);
    return out;
  };
  open_picker(app);
  ASSERT_GE(commands().size(), 3u);
  EXPECT_EQ(commands().front(), "/workflow demo");
  EXPECT_EQ(commands().back(), "/workflow");
  live_workflow_view(app, started(plan_of(kFan)), std::chrono::steady_clock::now());
  open_picker(app);
  const std::vector<std::string> with_run = commands();
  ASSERT_GE(with_run.size(), 4u);
  EXPECT_EQ(with_run.front(), "/workflow demo");
  EXPECT_EQ(with_run[with_run.size() - 2], "/workflow");
  EXPECT_EQ(with_run.back(), "/workflow runs");
}

TEST(WorkflowRuns, StepsMirrorIntoTheTodoListAndAPersonsEditIsLeftAlone) {
  App app = runs_app();
  const auto now = std::chrono::steady_clock::now();
  const wf::WorkflowPlan plan = plan_of(kFan);
  live_workflow_view(app, started(plan), now);
  ASSERT_EQ(app.workflows.runs.runs.size(), 1u);
  EXPECT_EQ(todo_texts(app), (std::vector<std::string>{
                                 "scan: Find the code this task touches. [todo]",
                                 "left: Left. [todo]", "right: Right. [todo]", "gate [todo]"}));
  live_workflow_view(app, step("scan", kStepRunning), now);
  live_workflow_view(app, step("scan", kStepDone), now + 2s);
  EXPECT_EQ(todo_texts(app)[0], "scan: Find the code this task touches. [done]");
  // The person rewords `left`; a plan without `left` and `right` blocks only the step the
  // person left alone.
  ASSERT_FALSE(app.todo.list->merge(
      core::todo::TodoEdit{core::todo::TodoEdit::Reword{1, "my own left"}}, now));
  mirror_plan_into_todo(app, plan_of("## scan\nFind.\n\n## gate\nkind: check\ncommand: true\n"),
                        now);
  const auto texts = todo_texts(app);
  EXPECT_EQ(texts[1], "my own left [todo]");
  EXPECT_EQ(texts[2], "right: Right. (blocked: removed from the plan) [blocked]");
}

// A run of the todo list works the list's own steps: no copies are added, the
// steps run are done, a stopped one is open again for the next run, which
// takes up only what is left.
TEST(WorkflowRuns, ARunOfTheTodoListWorksItsOwnSteps) {
  App app = runs_app();
  const auto now = std::chrono::steady_clock::now();
  using core::todo::TodoEdit;
  ASSERT_FALSE(app.todo.list->merge(TodoEdit{TodoEdit::Add{0, "s1"}}, now));
  ASSERT_FALSE(app.todo.list->merge(TodoEdit{TodoEdit::Add{1, "s2"}}, now));
  const auto plan_now = [&] {
    std::optional<wf::WorkflowPlan> plan;
    app.todo.list->read_locked(
        [&](const core::todo::TodoList& list) { plan = wf::todo_workflow_template(list); });
    return plan;
  };
  auto plan = plan_now();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 2u);
  live_workflow_view(app, started(*plan), now);
  EXPECT_EQ(todo_texts(app), (std::vector<std::string>{"s1 [todo]", "s2 [todo]"}));
  const std::string first = plan->steps[0].id, second = plan->steps[1].id;
  live_workflow_view(app, step(first, kStepRunning), now);
  EXPECT_EQ(todo_texts(app)[0], "s1 [doing]");
  live_workflow_view(app, step(first, kStepDone), now + 1s);
  live_workflow_view(app, step(second, kStepRunning), now + 1s);
  live_workflow_view(app, step(second, kStepStopped), now + 2s);
  live_workflow_view(app, ended(true), now + 2s);
  EXPECT_EQ(todo_texts(app), (std::vector<std::string>{"s1 [done]", "s2 [todo]"}));

  plan = plan_now();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 1u);
  EXPECT_EQ(plan->steps[0].id, second);
  live_workflow_view(app, started(*plan), now + 3s);
  live_workflow_view(app, step(second, kStepDone), now + 4s);
  EXPECT_EQ(todo_texts(app), (std::vector<std::string>{"s1 [done]", "s2 [done]"}));
}

// The plan's todo items mirror with their done marks and survive the runner's first word on
// every step (waiting); the group's open item closes when its step is done, and a step set
// back to waiting reopens what it ties.
TEST(WorkflowRuns, APlansItemsKeepTheirDoneMarksUntilTheirStepRunsAgain) {
  App app = runs_app();
  const auto now = std::chrono::steady_clock::now();
  live_workflow_view(app,
                     started(plan_of("## a\nA.\n\n## b\nafter: a\nB.\n\n## todo\n"
                                     "- [x] [b] tests pass\n- [ ] [b] docs written\n"
                                     "- [ ] the goal holds\n")),
                     now);
  for (const char* s : {"a", "b"}) live_workflow_view(app, step(s, kStepWaiting), now);
  const std::vector<std::string> at_start{"a: A. [todo]", "b: B. [todo]", "b › tests pass [done]",
                                          "b › docs written [todo]", "the goal holds [todo]"};
  EXPECT_EQ(todo_texts(app), at_start);
  for (const char* s : {"a", "b"}) {
    live_workflow_view(app, step(s, kStepRunning), now);
    live_workflow_view(app, step(s, kStepDone), now + 1s);
  }
  EXPECT_EQ(todo_texts(app),
            (std::vector<std::string>{"a: A. [done]", "b: B. [done]", "b › tests pass [done]",
                                      "b › docs written [done]", "the goal holds [todo]"}));
  live_workflow_view(app, step("b", kStepWaiting), now + 2s);
  EXPECT_EQ(todo_texts(app)[2], "b › tests pass [todo]");
}

// A dynamic run's planner adds a step and drops two: the run's step views and the todo
// mirror follow, a step kept keeps its state, and the run's note counts the change.
TEST(WorkflowRuns, TheViewAndTheTodoMirrorFollowANewPlan) {
  App app = runs_app();
  const auto now = std::chrono::steady_clock::now();
  live_workflow_view(app, started(plan_of(kFan)), now);
  live_workflow_view(app, step("scan", kStepDone), now);
  wf::RunNews changed;
  changed.kind = wf::RunNews::Kind::PlanChanged;
  changed.label = "wf1";
  changed.plan = std::make_shared<const wf::WorkflowPlan>(
      plan_of("## scan\nFind.\n\n## docs\nafter: scan\nDocs.\n\n"
              "## gate\nkind: check\nafter: docs\ncommand: true\n"));
  live_workflow_view(app, changed, now);
  const WorkflowRun& run = app.workflows.runs.runs.at(0);
  ASSERT_EQ(run.steps.size(), 3u);
  EXPECT_EQ(run.steps[0].state, kStepDone);
  EXPECT_EQ(run.steps[1].name, "docs");
  EXPECT_EQ(run.steps[1].state, kStepWaiting);
  EXPECT_EQ(run.plan.steps.size(), 3u);
  // The run says what the planner changed: docs came, left and right went.
  EXPECT_EQ(run.note,
            "plan changed +1 \xE2\x88\x92"
            "2");
  live_workflow_view(app, step("docs", kStepRunning), now);
  EXPECT_EQ(app.workflows.runs.runs[0].steps[1].state, kStepRunning);
  const auto texts = todo_texts(app);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "docs: Docs. [doing]"), texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "left: Left. (blocked: removed from the plan) [blocked]"),
            texts.end())
      << ::testing::PrintToString(texts);
}

TEST(WorkflowRuns, ARunEndsWithItsSummaryAndAStepWaitingAgainReopensIt) {
  App app = runs_app();
  const auto t0 = std::chrono::steady_clock::now();
  const wf::WorkflowPlan plan = plan_of("## a\nA.\n\n## b\nB.\n");
  live_workflow_view(app, started(plan), t0);
  live_workflow_view(app, step("a", kStepRunning), t0);
  live_workflow_view(app, step("b", kStepRunning), t0);
  live_workflow_view(app, step("b", kStepDone), t0 + 50s);
  live_workflow_view(app, step("a", kStepDone), t0 + 60s);
  WorkflowRun& run = app.workflows.runs.runs[0];
  ASSERT_TRUE(run.finished);
  // 60 s wall, 110 s of steps.
  EXPECT_EQ(run.summary, "done in 1m00s · 0 tokens · 50s saved by running side by side");
  live_workflow_view(app, ended(false), t0 + 61s);  // already over: no second summary
  EXPECT_EQ(run.summary, "done in 1m00s · 0 tokens · 50s saved by running side by side");
  live_workflow_view(app, step("b", kStepWaiting), t0 + 70s);
  EXPECT_FALSE(run.finished);
  EXPECT_TRUE(run.summary.empty());
  live_workflow_view(app, step("b", kStepRunning), t0 + 70s);
  live_workflow_view(app, ended(true), t0 + 75s);
  EXPECT_TRUE(run.summary.starts_with("stopped in 1m15s")) << run.summary;
  EXPECT_EQ(run.steps[1].state, kStepStopped);
}

TEST(WorkflowRuns, TheRunsWindowStopsARunOnceAndAsksTheRunnerToRunAStepAgain) {
  App app = runs_app();
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> calls;
  app.workflows.runs.control.stop = [&](const std::string& label,
                                        const std::optional<std::string>& s) {
    calls.push_back("stop " + label + (s ? " " + *s : std::string()));
    return true;
  };
  app.workflows.runs.control.again = [&](const std::string& label,
                                         const std::string& s) -> std::expected<void, std::string> {
    calls.push_back("again " + label + " " + s);
    return {};
  };
  live_workflow_view(app, started(plan_of("## a\nA.\n\n## b\nafter: a\nB.\n")), now);
  live_workflow_view(app, step("a", kStepRunning), now);
  open_runs_window(app, std::nullopt);
  ASSERT_TRUE(app.workflows.runs.window.open);
  std::vector<std::string> rows;
  ASSERT_TRUE(push_runs_window(app, rows));
  EXPECT_NE(rows.front().find("running · 0/2 done"), std::string::npos) << rows.front();
  (void)runs_window_key(app, char_key(U'X', kShift), now);
  (void)runs_window_key(app, char_key(U'X', kShift), now);
  (void)runs_window_key(app, char_key(U'r'), now);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop wf1", "again wf1 a"}));
  // The runner stops `a`, then walks `a` and `b` again: the run reopens and ends done.
  live_workflow_view(app, step("a", kStepStopped), now + 1s);
  WorkflowRun& run = app.workflows.runs.runs[0];
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(run.summary.starts_with("stopped")) << run.summary;
  for (const char* s : {"a", "b"}) live_workflow_view(app, step(s, kStepWaiting), now + 2s);
  EXPECT_FALSE(run.finished);
  for (const char* s : {"a", "b"}) {
    live_workflow_view(app, step(s, kStepRunning), now + 2s);
    live_workflow_view(app, step(s, kStepDone), now + 3s);
  }
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(run.summary.starts_with("done")) << run.summary;
}

TEST(WorkflowRuns, TheSidebarsWorkflowSectionFollowsTheRunAndEndsWithItsSummary) {
  App app = runs_app();
  const auto t0 = std::chrono::steady_clock::now();
  app.screen.clock = t0 + 5s;
  live_workflow_view(app, started(plan_of(kFan)), t0);
  live_workflow_view(app, step("scan", kStepRunning), t0);
  live_workflow_view(app, step("scan", kStepDone), t0 + 3s);
  live_workflow_view(app, step("left", kStepRunning), t0 + 3s);
  const auto section = [&] {
    SidebarModel m;
    build_sidebar_model(app, m);
    SidebarRows r;
    (void)render_sidebar(m, app.screen.theme, 40, 60, false, false, r);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < r.count; ++i)
      if (r.tags[i].kind == 11 || r.tags[i].kind == 12) rows.push_back(r.rows[i]);
    return rows;
  };
  EXPECT_EQ(section(),
            (std::vector<std::string>{"Workflow 1/4", "● scan · sonnet · off · 3s",
                                      "◐ ∥ left · sonnet · off · 2s", "○ ∥ right · sonnet · off",
                                      "○     gate · check"}));
  live_workflow_view(app, ended(true), t0 + 5s);
  EXPECT_EQ(section().back(), "stopped in 5s · 0 tokens · 0s saved by …");
}

TEST(WorkflowRuns, RunNumbersOutsideTheRunsAreRefusedWithTheTextTyped) {
  App app = runs_app();
  live_workflow_view(app, started(plan_of("## a\nA.\n")), std::chrono::steady_clock::now());
  auto second = started(plan_of("---\nname: other\n---\n## a\nA.\n"));
  second.label = "wf2";
  live_workflow_view(app, second, std::chrono::steady_clock::now());
  EXPECT_EQ(parse_run_number(app, "+2"), 1u);
  EXPECT_EQ(parse_run_number(app, "1"), 0u);
  for (const char* bad : {"0", "3", "-1", "+", "x", "99999999999999999999999"}) {
    app.transcript.pending_rows.clear();
    EXPECT_FALSE(parse_run_number(app, bad)) << bad;
    std::string text;
    for (const auto& row : app.transcript.pending_rows) text += row + "\n";
    EXPECT_NE(text.find(std::string("there is no run `") + bad + "`: `/workflow runs` — the list"),
              std::string::npos)
        << bad << ": " << text;
  }
}

TEST(WorkflowFiles, SavingNeverOverwritesAnotherWorkflowAndListsOnlyRuleNames) {
  test::TempDir project;
  wf::WorkflowPlan plan = plan_of("---\nname: demo\n---\n## a\nA.\n");
  auto first = save_workflow_file(project.path(), plan, "");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "demo.md");
  // The same ids: the same file again.
  EXPECT_EQ(save_workflow_file(project.path(), plan, "")->filename(), "demo.md");
  plan.steps[0].id = "b";
  EXPECT_EQ(save_workflow_file(project.path(), plan, "")->filename(), "demo-2.md");
  // Unnamed: a name from the task's first four words, never over a file.
  wf::WorkflowPlan unnamed = plan_of("## a\nA.\n");
  unnamed.name.clear();
  EXPECT_EQ(save_workflow_file(project.path(), unnamed, "Fix the flaky test now")->filename(),
            "fix-the-flaky-test.md");
  EXPECT_EQ(save_workflow_file(project.path(), unnamed, "Fix the flaky test now")->filename(),
            "fix-the-flaky-test-2.md");
  EXPECT_EQ(save_workflow_file(project.path(), unnamed, "!! ??")->filename(), "workflow.md");
  unnamed.steps.clear();
  EXPECT_EQ(save_workflow_file(project.path(), unnamed, "x").error(),
            "the workflow has no steps yet");
  EXPECT_EQ(workflow_file_path(project.path(), "my flow.beta").filename(), "my-flow-beta.md");
  EXPECT_EQ(workflow_file_path(project.path(), "--").filename(), "workflow.md");
  test::write_file(project.path() / ".vexmoor" / "workflows" / "My Flow.md", "## a\nA.\n");
  test::write_file(project.path() / ".vexmoor" / "workflows" / "a.b.md", "## a\nA.\n");
  EXPECT_EQ(list_workflow_files(project.path()),
            (std::vector<std::string>{"demo", "demo-2", "fix-the-flaky-test",
                                      "fix-the-flaky-test-2", "workflow"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
