// The built-in templates: all five read with the one plan check, `{{task}}` is filled with a
// copy of the task that cannot add steps, waits, fences or placeholders, and every other
// placeholder stays for the runner.
#include <gtest/gtest.h>

#include "core/workflow/templates.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

constexpr std::string_view kZw = "\xE2\x80\x8B";

std::string zw(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kZw) + std::string(after);
}

TEST(WorkflowTemplates, TheFiveReadInTheirOrderAndNamesAreExact) {
  struct Expect {
    std::string_view name;
    size_t steps;
    bool dynamic;
  };
  const Expect expected[] = {{"fix-check-review", 4, false},
                             {"fan-out", 3, false},
                             {"two-ways", 3, false},
                             {"scan-plan-implement", 3, true},
                             {"deep", 5, false}};
  ASSERT_EQ(builtin_templates().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const Expect& e = expected[i];
    EXPECT_EQ(builtin_templates()[i].name, e.name);
    auto read = builtin_workflow_templates(e.name, "the task");
    ASSERT_TRUE(read.has_value()) << e.name;
    ASSERT_TRUE(read->has_value()) << e.name << ": " << read->error();
    EXPECT_EQ((*read)->name, e.name);
    EXPECT_EQ((*read)->steps.size(), e.steps) << e.name;
    EXPECT_EQ((*read)->dynamic, e.dynamic) << e.name;
    for (const WorkflowStep& s : (*read)->steps)
      EXPECT_EQ(s.prompt.find("{{task}}"), std::string::npos) << e.name << " " << s.id;
  }
  for (std::string_view name : {"Deep", "deep ", "", "fanout"})
    EXPECT_FALSE(builtin_workflow_templates(name, "x").has_value()) << name;
}

TEST(WorkflowTemplates, DeepKeepsTheRunnersPlaceholdersAndFillsTheTask) {
  auto read = builtin_workflow_templates("deep", "  make it fast  ");
  ASSERT_TRUE(read && *read);
  const WorkflowPlan& plan = **read;
  EXPECT_EQ(plan.steps[0].id, "scan");
  EXPECT_EQ(plan.steps[0].agent, "explore");
  EXPECT_TRUE(plan.steps[0].prompt.ends_with("one line on each: make it fast"))
      << plan.steps[0].prompt;
  EXPECT_EQ(plan.steps[2].kind, StepKind::Each);
  EXPECT_EQ(plan.steps[2].each, "parts");
  EXPECT_NE(plan.steps[2].prompt.find("Part: {{item}}"), std::string::npos);
  EXPECT_NE(plan.steps[4].prompt.find("Task: make it fast\nParts: {{parts}}"), std::string::npos);
}

TEST(WorkflowTemplates, TheTaskCannotChangeThePlan) {
  struct Case {
    std::string_view task;
    std::string filled;
  };
  const Case cases[] = {
      {"fix it\n## extra", zw("fix it\n", "## extra")},
      {"After: b\n   ~~~\nafterwards: x", zw("", "After: b\n") + zw("", "   ~~~\nafterwards: x")},
      {"  after  \n```sh", zw("", "after  \n") + zw("", "```sh")},
      {"read {{scan}} and {{ not a name }}", zw("read {", "{scan}} and {{ not a name }}")},
      {"{{a}}{{b}} {{", zw("{", "{a}}") + zw("{", "{b}} {{")},
      {"x ## y", "x ## y"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    std::vector<WorkflowStep> steps(1);
    steps[0].prompt = "Do: {{task}}.";
    fill_template_placeholders(steps, c.task);
    EXPECT_EQ(steps[0].prompt, "Do: " + c.filled + ".") << c.task;
  }
}

TEST(WorkflowTemplates, OnlyTheTaskPlaceholderIsFilled) {
  struct Case {
    std::string_view prompt;
    std::string_view filled;
  };
  const Case cases[] = {
      {"a {{ task }} b {{TASK}}", "a T b T"},
      {"{{ta sk}} {{scan}} {{task}}", "{{ta sk}} {{scan}} T"},
      {"no placeholder", "no placeholder"},
      {"ends in {{task", "ends in {{task"},
      {"{{task}} then {{task", "T then {{task"},
  };
  for (const Case& c : cases) {
    std::vector<WorkflowStep> steps(1);
    steps[0].prompt = c.prompt;
    fill_template_placeholders(steps, "T");
    EXPECT_EQ(steps[0].prompt, c.filled) << c.prompt;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
