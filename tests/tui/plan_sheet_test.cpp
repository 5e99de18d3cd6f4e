// The plan sheet drawn at a fixed width: the planner and `dynamic` rows, a step's cells with
// the session's model and effort standing in for what the step leaves unset, the small form
// of a narrow frame, and Enter handing the plan to the starter.
#include "tui/app/plan_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workflow/check.h"
#include "platform/env.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App plan_app(std::uint16_t width) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.content_width = width;
  app.rows = 30;
  app.model = "claude-x";
  app.effort = ai::EffortLevel::High;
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
            "│ ↑↓ row · s save · Enter run · Esc cancel                                     │");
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

TEST(PlanSheet, EnterHandsThePlanAndTheSessionsChoiceToTheStarter) {
  App app = plan_app(80);
  app.account = "anthropic";
  core::workflow::WorkflowPlan plan;
  plan.name = "demo";
  plan.steps.push_back(core::workflow::WorkflowStep{});
  plan.steps.back().id = "a";
  std::string seen;
  app.start_workflow =
      [&](core::workflow::WorkflowPlan p, std::string task, std::string model,
          std::optional<ai::EffortLevel> effort) -> std::expected<std::string, std::string> {
    seen = p.name + "|" + task + "|" + model + "|" + std::string(ai::effort_word(*effort));
    return std::string("wf1");
  };
  open_plan_sheet(app, plan, "fix it");
  (void)plan_sheet_key(app, make_key(KeyKind::Down));
  EXPECT_EQ(app.plan_view.selected, 1u);
  (void)plan_sheet_key(app, make_key(KeyKind::Enter));
  EXPECT_FALSE(app.plan_view.open);
  EXPECT_EQ(seen, "demo|fix it|claude-x@anthropic|high");

  // A plan without steps is the planner's to write; it is not started as it stands.
  seen.clear();
  open_plan_sheet(app, core::workflow::WorkflowPlan{}, "fix it");
  (void)plan_sheet_key(app, make_key(KeyKind::Enter));
  EXPECT_EQ(seen, "");
  EXPECT_FALSE(app.plan_view.open);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
