// Workflow files: the reader's and the plan check's messages with their lines, the heading
// ids, the rewrites of the check, the writer's round trip, the step graph and the ask lists.
#include <gtest/gtest.h>

#include "core/workflow/ask.h"
#include "core/workflow/check.h"
#include "core/workflow/file.h"
#include "core/workflow/graph.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

struct Refusal {
  std::string_view name;
  std::string_view text;
  std::string_view message;
  size_t line;
};

TEST(WorkflowCheck, RefusesWithTheMessageAndLine) {
  const Refusal cases[] = {
      {"header never closed", "\n\n---\nname: x\n## a\ndo", "the header's `---` is never closed", 1},
      {"bad dynamic", "---\ndynamic: maybe\n---\n## a\ndo", "`dynamic` is on or off, not `maybe`",
       2},
      {"bad effort", "## a\neffort: huge\n\ndo", "unknown effort `huge`", 2},
      {"bad number", "## a\nkind: loop\nmax:\nsteps: b", "`max` wants a number, not ``", 3},
      {"bad kind before a field", "## a\nkind: run the tests\ncommand: make\n\ndo",
       "unknown kind `run the tests`", 2},
      {"swapped key", "## a\naftre: b\n\ndo",
       "unknown key `aftre` (a blank line after the fields starts the prompt)", 2},
      {"heading with spaces then a field", "## a\ndo\n## Fix the tests\nagent: general\n",
       "bad step id `Fix the tests`: letters, digits, - and _ (the first `## ` line starts a "
       "step; use `###` for a heading inside a prompt)",
       3},
      {"todo line", "## a\ndo\n## todo\nfinish it", "a todo line reads `- [ID] text` or `- text`",
       4},
      {"todo without text", "## a\ndo\n## todo\n- [x] [a]", "a todo item without text", 4},
      {"only a check box", "## a\ndo\n## todo\n- [x]", "a todo item without text", 4},
      {"words and no step", "\nsome words\nmore", "text before the first `## ` step belongs to no step",
       2},
      {"no steps", "", "the workflow has no steps (`## ID` starts one)", 0},
      {"twice", "## build\ndo\n\n## Build\ndo", "step `Build` is there twice", 4},
      {"names no step", "## a\nafter: zz\n\ndo", "`a` names no step `zz`", 1},
      {"required off ask", "## a\nrequired: on\n\ndo", "`required` is for an ask step", 1},
      {"choice list", "## a\nkind: ask\nrequired: on\n\nWhich?\n- One", "an ask choice list needs 2-4 options",
       1},
      {"loop without steps", "## l\nkind: loop", "a `loop` step wants `steps`", 1},
      {"loop last not check", "## fix\ndo\n## test\ndo\n## l\nkind: loop\nsteps: fix, test",
       "a `loop`'s last step must be a `check`", 5},
      {"check without command", "## c\nkind: check", "a `check` step wants `command`", 1},
      {"each without each", "## e\nkind: each\n\ndo {{item}}", "an `each` step wants `each`", 1},
      {"max outside loop", "## a\nmax: 3\n\ndo", "`max` is a `loop`'s rounds", 1},
      {"isolate on check", "## c\nkind: check\ncommand: true\nisolate: on",
       "`isolate` is for an agent step", 1},
      {"always on pick", "## a\ndo\n## b\ndo\n## p\nkind: pick\nafter: a, b\nalways: on\n\nchoose",
       "`always` is for an agent, check or ask step: a loop, each or pick cannot run on a failure",
       5},
      {"pick twice the same", "## a\ndo\n## p\nkind: pick\nafter: a, a\n\nchoose",
       "a `pick` step wants two or more in `after`", 3},
      {"no prompt", "## a\nagent: general", "the step has no prompt", 1},
      {"circle", "## a\nafter: b\n\ndo\n## b\nafter: a\n\ndo", "the steps' `after` go round in a circle",
       0},
      {"own answer", "## a\nuse {{a}}", "`a` uses `{{a}}`: a step cannot read its own answer", 1},
      {"missing reference", "## a\nuse {{zz}}", "`a` uses `{{zz}}`, which names no step", 1},
      {"later in a loop",
       "## review\nafter: fix\n\nlook\n## fix\nuse {{review}}\n## gate\nkind: check\ncommand: true\n"
       "## l\nkind: loop\nsteps: review, fix, gate",
       "`fix` uses `{{review}}`, but `review` runs after it (a loop's step reads a later step's "
       "round before only when `steps` lists `review` after `fix`)",
       5},
      {"two gates", "## a\nkind: check\ncommand: cargo xtask budgets\n## b\nkind: check\n"
                    "command: cargo xtask budgets",
       "one `cargo xtask ci` per workflow: the final gate; use `cargo xtask check` or `quick "
       "test` between steps (`a` and `b` both run one)",
       4},
      {"todo names no step", "## a\ndo\n## todo\n- [zz] finish", "the todo item names `zz`, which is no step",
       4},
  };
  for (const auto& c : cases) {
    auto plan = check_workflow_plan(c.text, "wf");
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().message, c.message) << c.name;
    EXPECT_EQ(plan.error().line, c.line) << c.name;
  }
  EXPECT_EQ(kCancelText.size(), 82u);
}

TEST(WorkflowFile, HeadingIds) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"## 3. Build", "Build"},       {"## Step 2: test", "test"},
      {"## review (the diff)", "review"}, {"## build.fast", "build-fast"},
      {"## Step 1", std::nullopt},     {"## Fix the tests", std::nullopt},
      {"## `gate`", "gate"},           {"## **fix**", "fix"},
  };
  for (const auto& [line, id] : cases) EXPECT_EQ(heading_id(line), id) << line;
}

TEST(WorkflowFile, ForgivingFieldsAndFences) {
  auto plan = check_workflow_plan(
      "\xEF\xBB\xBF\n---\nName: ignored\nnothing here\nname: demo\n---\nintro above the steps\n"
      "## a\nkind: check — the gate\ncommand: `make test`\n\n"
      "## b\nkind: run it twice\n\nDo it.\n```\n## not a step\nagent: x\n```\n"
      "## c\nstep: run everything\nKind: loud\n\n## todo\n- [x] [a] gate\n- [ ] [Goal] all\n",
      "wf");
  ASSERT_TRUE(plan) << plan.error().message << " at " << plan.error().line;
  EXPECT_EQ(plan->name, "demo");
  ASSERT_EQ(plan->steps.size(), 3u);
  EXPECT_EQ(plan->steps[0].kind, StepKind::Check);
  EXPECT_EQ(plan->steps[0].command, "make test");
  EXPECT_EQ(plan->steps[1].kind, StepKind::Agent);
  EXPECT_EQ(plan->steps[1].prompt,
            "kind: run it twice\n\nDo it.\n```\n## not a step\nagent: x\n```");
  EXPECT_EQ(plan->steps[2].prompt, "step: run everything\nKind: loud");
  ASSERT_EQ(plan->todo.size(), 2u);
  EXPECT_TRUE(plan->todo[0].done);
  EXPECT_EQ(plan->todo[0].step, "a");
  EXPECT_EQ(plan->todo[1].step, std::nullopt);
}

TEST(WorkflowCheck, RewritesWaitsAndCommands) {
  auto plan = check_workflow_plan(
      "## build\ndo\n## test\nafter: none\n\nafter: build\nrun {{Build}} and {{task}}\n"
      "## fenced\n```\nafter: build\n```\n## fix\nuse {{gate}}\n"
      "## gate\nkind: check\ncommand: cargo xtask ci && cargo xtask ci --wait\n"
      "## l\nkind: loop\nsteps: fix, gate\n",
      "wf");
  ASSERT_TRUE(plan) << plan.error().message;
  const auto& s = plan->steps;
  EXPECT_EQ(s[1].after, std::vector<std::string>{"build"});
  EXPECT_EQ(s[1].prompt, "run {{Build}} and {{task}}");
  EXPECT_TRUE(s[2].after.empty());
  EXPECT_TRUE(s[3].after.empty());  // a loop's step reads the later step's round before
  EXPECT_EQ(s[4].command, "cargo xtask ci --wait && cargo xtask ci --wait");
}

TEST(WorkflowFile, WriterRoundTrips) {
  WorkflowPlan plan;
  plan.name = "demo";
  plan.dynamic = true;
  plan.planner_effort = ai::EffortLevel::High;
  WorkflowStep a;
  a.id = "a";
  a.prompt = "note: this reads like a field\nthen more";
  WorkflowStep gate;
  gate.id = "gate";
  gate.kind = StepKind::Check;
  gate.after = {"a"};
  gate.command = "make test";
  gate.minutes = 5;
  gate.always = true;
  plan.steps = {a, gate};
  plan.todo = {{"finish", std::string("a"), true, 0}};
  const std::string text = write_workflow_file(plan);
  EXPECT_NE(text.find("## a\nkind: agent\n\nnote: this"), std::string::npos) << text;
  auto back = check_workflow_plan(text, "other");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, plan) << text;
}

TEST(WorkflowGraph, OrderReadinessAndSkips) {
  auto plan = check_workflow_plan(
      "## a\ndo\n## b\nafter: a\n\ndo\n## c\ndo\n## d\nafter: b\n\ndo\n"
      "## e\nafter: d\nalways: on\n\ndo",
      "wf");
  ASSERT_TRUE(plan);
  const auto order = topological_order(plan->steps);
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, (std::vector<size_t>{0, 1, 3, 4, 2}));
  StepGraphRun run{plan->steps, std::vector<StepSlot>(5)};
  EXPECT_EQ(ready_steps(run.slots, run.steps), (std::vector<size_t>{0, 2}));
  record_step_result(run, 0, true, "boom \n");
  EXPECT_EQ(run.slots[1].state, StepState::Skipped);
  EXPECT_EQ(run.slots[3].state, StepState::Skipped);
  EXPECT_EQ(run.slots[4].state, StepState::Waiting);  // always: spared, and ready
  EXPECT_EQ(ready_steps(run.slots, run.steps), (std::vector<size_t>{2, 4}));
  EXPECT_EQ(outcome_text(run.slots[0]), "failed: boom");
  cancel_step(run, 2);
  EXPECT_EQ(run.slots[2].text, kCancelText);
}

TEST(WorkflowGraph, LoopRoundsKeepTheCheckFailure) {
  auto plan = check_workflow_plan(
      "## fix\nmend {{gate}}\n## gate\nkind: check\ncommand: false\n## l\nkind: loop\n"
      "steps: fix, gate\n## report\nafter: fix\n\nreport",
      "wf");
  ASSERT_TRUE(plan) << plan.error().message;
  StepGraphRun run{plan->steps, std::vector<StepSlot>(4)};
  EXPECT_EQ(step_dependencies(run.steps, 3), (std::vector<size_t>{0, 2}));  // implicit wait on l
  record_step_result(run, 0, false, "mended");
  // The loop takes a failed check before it is recorded, so nothing is skipped.
  ASSERT_EQ(loop_ending_with(run, 1), 2u);
  run.slots[1] = {StepState::Failed, "exit 1", std::nullopt};
  reset_loop_round(run, 2);
  EXPECT_EQ(run.slots[1].state, StepState::Waiting);
  ASSERT_TRUE(run.slots[1].previous);
  EXPECT_EQ(run.slots[1].previous->text, "failed: exit 1");
  EXPECT_TRUE(run.slots[1].previous->failed);
}

TEST(WorkflowAsk, ChoiceLists) {
  auto ok = parse_ask_choices(
      "May external requests be made?\n  - Allow — fetch what\n    the task needs\n\n  - Deny — "
      "stay offline");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->question, "May external requests be made?");
  ASSERT_EQ(ok->options.size(), 2u);
  EXPECT_EQ(ok->options[0].description, "fetch what\nthe task needs\n");
  EXPECT_EQ(ok->options[1].label, "Deny");
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"- A — a\n- B — b", "an ask choice list needs question text before it"},
      {"Q?\n- A\n- A", "ask choice labels must be non-empty and unique"},
      {"Q?\n- — no label\n- B", "ask choice labels must be non-empty and unique"},
      {"Q?\n- A\n- B\n- C\n- D\n- E", "an ask choice list needs 2-4 options"},
      {"Q?\n- A\n- B\nA closing paragraph.", "an ask choice list needs 2-4 options"},
  };
  for (const auto& [prompt, message] : bad) {
    auto r = parse_ask_choices(prompt);
    ASSERT_FALSE(r) << prompt;
    EXPECT_EQ(r.error(), message) << prompt;
  }
}

// The person's reply to an ask step, as the step's answer or its failure.
TEST(WorkflowAsk, RepliesBecomeAnswersOrFailures) {
  const AskChoices q = *parse_ask_choices("Ship it?\n- Yes — now\n- No\n- Later");
  struct Case {
    bool required;
    AskReply reply;
    std::string_view answer;  // empty: the failure below
    std::string_view failure;
  };
  constexpr std::string_view kInvalid = "the question needs a valid explicit answer";
  const Case cases[] = {
      {false, {0b010, ""}, "No", ""},
      {false, {0b001, "  after lunch \n"}, "Yes\nafter lunch", ""},
      {false, {0, "only words"}, "only words", ""},
      {true, {0b100, ""}, "Later", ""},
      {true, {0, "only words"}, "", kInvalid},
      {true, {0b001, "and words"}, "", kInvalid},
      {false, {0b011, ""}, "", kInvalid},   // two options on a one-choice question
      {false, {0b1000, ""}, "", kInvalid},  // past the last option
      {false, {0, "   "}, "", kInvalid},
  };
  for (const Case& c : cases) {
    const auto got = ask_step_answer(q, c.required, c.reply);
    if (c.answer.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), c.failure);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.answer);
    }
  }
  // A prompt without a choice list: a required step fails with the parser's words; any
  // other asks the whole prompt with one way on.
  EXPECT_EQ(ask_step_question("Anything to add?", true).error(),
            "an ask choice list needs 2-4 options");
  const auto open = ask_step_question("  Anything to add?\n", false);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->question, "Anything to add?");
  ASSERT_EQ(open->options.size(), 1u);
  EXPECT_EQ(open->options[0].label, "Go on");
  EXPECT_EQ(open->options[0].description, "nothing to add: the workflow goes on");
}

TEST(WorkflowCheck, UnwrapsTheFencedFile) {
  EXPECT_EQ(unwrap_workflow_answer("Here it is:\n```markdown\n---\nname: x\n---\n## a\ndo\n```\nDone."),
            "---\nname: x\n---\n## a\ndo");
  EXPECT_EQ(unwrap_workflow_answer("Run this:\n```sh\nmake\n```\nok"),
            "Run this:\n```sh\nmake\n```\nok");
  EXPECT_EQ(unwrap_workflow_answer("```\n## a\ndo\n```"), "## a\ndo");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
