// The plan sheet drawn at a fixed width: the planner and `dynamic` rows, a step's cells with
// the session's model and effort standing in for what the step leaves unset, the small form
// of a narrow frame, and Enter handing the plan to the starter.
#include "tui/workflow/plan_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workflow/check.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/temp_home.h"
#include "tui/app/state.h"
#include "tui/commands/workflow_command.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App plan_app(std::uint16_t width) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.screen.content_width = width;
  app.screen.rows = 30;
  app.session.model = "claude-x";
  app.session.effort = ai::EffortLevel::High;
  return app;
}

std::vector<std::string> drawn(App& app) {
  std::vector<std::string> rows;
  EXPECT_TRUE(push_plan_sheet(app, rows));
  return rows;
}

TEST(PlanSheet, ShowsEachStepWithTheSessionsModelAndEffortWhereItSetsNone) {
  App app = plan_app(80);
  auto plan = core::workflow::check_workflow_plan(
      "---\nname: demo\n---\n## a\nmodel: opus-9\neffort: low\nWrite.\n\n## b\nWrite beta.\n\n"
      "## gate\nkind: check\nafter: a, b\ncommand: make   test\n",
      "demo");
  ASSERT_TRUE(plan) << plan.error().message;
  open_plan_sheet(app, std::move(*plan), "the task");
  const std::vector<std::string> rows = drawn(app);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_TRUE(rows[0].starts_with("┌ demo ")) << rows[0];
  EXPECT_EQ(rows[1],
            "│ › planner                        [current] claude-x                  high    │");
  EXPECT_EQ(rows[2],
            "│   dynamic      [ ] off                                                       │");
  EXPECT_EQ(rows[3],
            "│   a            agent  general    opus-9                              low     │");
  EXPECT_EQ(rows[4],
            "│   b            agent  general    [current] claude-x                  high    │");
  EXPECT_EQ(rows[5],
            "│   gate         check  $ make test                                            │");
  EXPECT_EQ(rows[7],
            "│ ↑↓ row · m/M model · e/E effort · d dynamic · s save · Enter run · F no cac… │");
}

// A model name as wide as its cell keeps a blank before the step's words and the effort.
TEST(PlanSheet, AModelAsWideAsItsCellStaysApartFromTheNoteAndTheEffort) {
  App app = plan_app(80);
  app.session.model = "deepseek-flash";
  auto plan = core::workflow::check_workflow_plan(
      "---\nname: demo\n---\n## s3\nWrite.\n\n## s4\nmodel: a-model-named-at-length-to-fill-itxy\n"
      "Write.\n",
      "demo");
  ASSERT_TRUE(plan) << plan.error().message;
  plan->steps[0].note = "step two";
  open_plan_sheet(app, std::move(*plan), "the task");
  const std::vector<std::string> rows = drawn(app);
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[1],
            "│ › planner                        [current] deepseek-flash            high    │");
  EXPECT_EQ(rows[3],
            "│   s3           agent  general    [current] deepseek-fla… step two    high    │");
  EXPECT_EQ(rows[4],
            "│   s4           agent  general    a-model-named-at-length-to-fill-it… high    │");
}

TEST(PlanSheet, ANarrowFrameShowsOneRowAndAnEmptyPlanSaysThePlannerWritesIt) {
  App narrow = plan_app(39);
  open_plan_sheet(narrow, core::workflow::WorkflowPlan{}, "");
  const std::vector<std::string> rows = drawn(narrow);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "workflow: make the window larger; Esc …");
  App wide = plan_app(80);
  open_plan_sheet(wide, core::workflow::WorkflowPlan{}, "");
  EXPECT_NE(drawn(wide)[0].find("the planner writes the steps"), std::string::npos);
}

TEST(PlanSheet, EnterAndFHandThePlanAndTheSessionsChoiceToTheStarter) {
  App app = plan_app(80);
  app.session.account = "anthropic";
  core::workflow::WorkflowPlan plan;
  plan.name = "demo";
  plan.steps.push_back(core::workflow::WorkflowStep{});
  plan.steps.back().id = "a";
  std::string seen;
  app.workflows.start = [&](core::workflow::WorkflowPlan p, std::string task, std::string model,
                            std::optional<ai::EffortLevel> effort,
                            bool no_cache) -> std::expected<std::string, std::string> {
    seen = p.name + "|" + task + "|" + model + "|" + std::string(ai::effort_word(*effort)) +
           (no_cache ? "|no cache" : "");
    return std::string("wf1");
  };
  const struct {
    KeyEvent key;
    std::string_view seen;
  } runs[] = {
      {make_key(KeyKind::Enter), "demo|fix it|claude-x@anthropic|high"},
      {make_key(KeyKind::Enter, kAlt), "demo|fix it|claude-x@anthropic|high"},
      {char_key(U'F', kShift), "demo|fix it|claude-x@anthropic|high|no cache"},
      {char_key(U'F'), "demo|fix it|claude-x@anthropic|high|no cache"},
  };
  for (const auto& r : runs) {
    seen.clear();
    open_plan_sheet(app, plan, "fix it");
    (void)workflow_wizard_keys(app, r.key);
    EXPECT_FALSE(app.workflows.plan.open);
    EXPECT_EQ(seen, r.seen);
  }

  // A plan without steps is the planner's to write; it is not started as it stands.
  seen.clear();
  open_plan_sheet(app, core::workflow::WorkflowPlan{}, "fix it");
  (void)workflow_wizard_keys(app, make_key(KeyKind::Enter));
  EXPECT_EQ(seen, "");
  EXPECT_FALSE(app.workflows.plan.open);
}

core::workflow::WorkflowPlan models_plan() {
  auto plan = core::workflow::check_workflow_plan(
      "---\nname: demo\n---\n## a\nmodel: saffrine-1-flash\neffort: max\nA.\n\n"
      "## b\nmodel: gpt-4o-mini\nB.\n\n## c\nmodel: haiku\nC.\n\n"
      "## gate\nkind: check\nafter: a, b, c\ncommand: make test\n",
      "demo");
  EXPECT_TRUE(plan) << plan.error().message;
  return plan ? std::move(*plan) : core::workflow::WorkflowPlan{};
}

std::string efforts(const App& app) {
  std::string out = std::string(ai::effort_word(app.workflows.plan.plan.planner_effort)) + ":";
  for (const auto& s : app.workflows.plan.plan.steps)
    out += " " + std::string(ai::effort_word(s.effort));
  return out;
}

TEST(PlanSheet, TheWizardsKeysMoveAndChangeTheRowsEffortsAndDynamicSwitch) {
  App app = plan_app(80);
  app.session.effort = ai::EffortLevel::Medium;
  open_plan_sheet(app, models_plan(), "");
  PlanView& v = app.workflows.plan;
  // Up at the top and Down at the last step stay; Ctrl keeps the moves.
  (void)workflow_wizard_keys(app, make_key(KeyKind::Up));
  EXPECT_EQ(v.selected, 0u);
  for (int i = 0; i < 8; ++i) (void)workflow_wizard_keys(app, make_key(KeyKind::Down, kCtrl));
  EXPECT_EQ(v.selected, 5u);
  // Space flips `dynamic` only on its own row; d on any row; Alt+d changes nothing.
  (void)workflow_wizard_keys(app, char_key(U' '));
  EXPECT_FALSE(v.plan.dynamic);
  (void)workflow_wizard_keys(app, char_key(U'd'));
  EXPECT_TRUE(v.plan.dynamic);
  (void)workflow_wizard_keys(app, char_key(U'd', kAlt));
  EXPECT_TRUE(v.plan.dynamic);
  v.selected = 1;
  (void)workflow_wizard_keys(app, char_key(U' '));
  EXPECT_FALSE(v.plan.dynamic);
  // e on the dynamic row and on the check changes nothing.
  (void)workflow_wizard_keys(app, char_key(U'e'));
  v.selected = 5;
  (void)workflow_wizard_keys(app, char_key(U'e'));
  EXPECT_EQ(efforts(app), ": max   ");
  // e wraps from the model's highest level to its lowest (this model takes low, high, max).
  v.selected = 2;
  (void)workflow_wizard_keys(app, char_key(U'e'));
  EXPECT_EQ(efforts(app), ": low   ");
  // A row as the session starts from the session's level: haiku after medium is high; the
  // planner follows the session's model (every level).
  v.selected = 4;
  (void)workflow_wizard_keys(app, char_key(U'e'));
  v.selected = 0;
  (void)workflow_wizard_keys(app, char_key(U'e'));
  EXPECT_EQ(efforts(app), "high: low  high ");
  // E from the planner row: the level after the planner's (xhigh) for every step, fitted to
  // what its model takes (the highest level below it); the planner keeps its own.
  (void)workflow_wizard_keys(app, char_key(U'E', kShift));
  EXPECT_EQ(efforts(app), "high: high off high ");
}

TEST(PlanSheet, TheModelListRunsWorkflowModelLinesThatSetTheRowsModels) {
  App app = plan_app(80);
  open_plan_sheet(app, models_plan(), "");
  PlanView& v = app.workflows.plan;
  v.selected = 1;
  (void)workflow_wizard_keys(app, char_key(U'm'));
  EXPECT_FALSE(app.furniture.palette.open);
  v.selected = 3;
  (void)workflow_wizard_keys(app, char_key(U'm'));
  ASSERT_TRUE(app.furniture.palette.open);
  EXPECT_EQ(app.furniture.palette.title, "workflow · the step's model");
  ASSERT_FALSE(app.furniture.palette.entries.empty());
  EXPECT_EQ(app.furniture.palette.entries[0].text, "/workflow model 3 current");
  EXPECT_EQ(app.furniture.palette.entries[0].description, "follow the session's model");
  v.selected = 1;
  (void)workflow_wizard_keys(app, char_key(U'M', kShift));
  EXPECT_EQ(app.furniture.palette.entries[0].text, "/workflow model all current");
  app.furniture.palette.open = false;
  EXPECT_TRUE(v.open);

  // A row's own level is fitted to the new model (gpt-5-pro takes high only); "as the
  // session" stays so; a row that takes no model is left alone.
  const auto model = [&](std::string_view line) { (void)workflow_command(app, line); };
  model("model 2 gpt-5-pro@openai");
  model("model +3 gpt-5-pro@openai");
  model("model 5 gpt-5-pro@openai");
  EXPECT_EQ(v.plan.steps[0].model, "gpt-5-pro@openai");
  EXPECT_EQ(v.plan.steps[0].effort, ai::EffortLevel::High);
  EXPECT_EQ(v.plan.steps[1].model, "gpt-5-pro@openai");
  EXPECT_EQ(v.plan.steps[1].effort, ai::EffortLevel::None);
  EXPECT_FALSE(v.plan.steps[3].model);
  model("model 0 haiku");
  EXPECT_EQ(v.plan.planner_model, "haiku");
  model("model all current");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(v.plan.steps[i].model) << i;
  EXPECT_EQ(v.plan.planner_model, "haiku");

  // s with nowhere to save keeps the wizard and its plan; with a project folder it saves
  // and closes; with the wizard closed the line only says what it answers.
  (void)workflow_wizard_keys(app, char_key(U's'));
  EXPECT_TRUE(v.open);
  ASSERT_FALSE(app.transcript.pending_rows.empty());
  EXPECT_NE(app.transcript.pending_rows.back().find("workflow not saved: "), std::string::npos);
  const test::TempDir project;
  app.session.project_dir = project.path();
  (void)workflow_wizard_keys(app, char_key(U's'));
  EXPECT_FALSE(v.open);
  EXPECT_TRUE(std::filesystem::exists(project.path() / ".vexmoor" / "workflows"));
  app.transcript.pending_rows.clear();
  model("model 2 haiku");
  ASSERT_FALSE(app.transcript.pending_rows.empty());
  EXPECT_NE(app.transcript.pending_rows[0].find("`/workflow model` answers an open wizard's `m`"),
            std::string::npos);
}

// `/workflow NAME TASK`: a saved workflow of that name first, else a built-in template of that
// name with the words after it as its task, else the planner's empty plan for all the words.
TEST(WorkflowNameAndTask, ASavedFileThenATemplateThenThePlanner) {
  App app = plan_app(80);
  const test::TempDir project;
  app.session.project_dir = project.path();
  const PlanView& v = app.workflows.plan;
  ASSERT_TRUE(workflow_command(app, "deep speed up the reader"));
  ASSERT_TRUE(v.open);
  EXPECT_EQ(v.plan.name, "deep");
  EXPECT_EQ(v.task, "speed up the reader");
  EXPECT_TRUE(v.plan.steps[0].prompt.ends_with("speed up the reader"));

  ASSERT_TRUE(workflow_command(app, "tidy speed up the reader"));
  EXPECT_TRUE(v.plan.steps.empty());
  EXPECT_EQ(v.task, "tidy speed up the reader");

  std::filesystem::create_directories(project.path() / ".vexmoor" / "workflows");
  ASSERT_TRUE(platform::write_atomically(project.path() / ".vexmoor" / "workflows" / "deep.md",
                                         "## only\nWork on {{task}}.\n", false));
  ASSERT_TRUE(workflow_command(app, "deep speed up the reader"));
  ASSERT_EQ(v.plan.steps.size(), 1u);
  EXPECT_EQ(v.plan.steps[0].id, "only");
  EXPECT_EQ(v.task, "speed up the reader");

  // A saved workflow that cannot be read is refused with its path and the reason: its name
  // and the words after it are no task for the planner or a template.
  const auto workflows = project.path() / ".vexmoor" / "workflows";
  std::filesystem::create_directories(workflows / "dirx.md");
  std::filesystem::create_directories(workflows / "fan-out.md");
  for (const char* name : {"dirx", "fan-out"}) {
    app.workflows.plan.open = false;
    app.transcript.pending_rows.clear();
    ASSERT_TRUE(workflow_command(app, std::string(name) + " do it"));
    EXPECT_FALSE(v.open) << name;
    ASSERT_EQ(app.transcript.pending_rows.size(), 1u) << name;
    EXPECT_NE(app.transcript.pending_rows[0].find(
                  (workflows / (std::string(name) + ".md")).string() + ": Is a directory"),
              std::string::npos)
        << app.transcript.pending_rows[0];
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
