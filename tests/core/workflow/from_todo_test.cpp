// The todo list as a workflow for `/todo run`: which steps go, and the waits they keep.
#include "core/workflow/from_todo.h"

#include <gtest/gtest.h>

namespace vx::core::workflow {
namespace VX_UNITY_ID {

todo::TodoItem item(std::uint32_t id, std::string text, todo::TodoState state,
                    std::vector<std::uint32_t> after = {}, std::uint32_t under = 0) {
  todo::TodoItem i;
  i.id = id;
  i.text = std::move(text);
  i.state = state;
  i.after = std::move(after);
  i.under = under;
  return i;
}

TEST(TodoWorkflowTemplate, OpenTopStepsGoWithTheWaitsAmongThem) {
  todo::TodoList list;
  EXPECT_FALSE(todo_workflow_template(list));
  list.items.push_back(item(1, "read the design notes", todo::TodoState::Done));
  list.items.push_back(item(2, "write the parser", todo::TodoState::Doing, {1}));
  list.items.push_back(item(3, "the lexer part", todo::TodoState::Todo, {}, 2));
  list.items.push_back(item(4, "test the parser", todo::TodoState::Todo, {2, 3}));
  list.items.push_back(item(5, "ask about CI", todo::TodoState::Blocked));
  list.items.push_back(item(6, "test -f notes.txt", todo::TodoState::Todo, {4, 5}));
  list.items[1].model = "claude-x@anthropic";
  list.items[1].agent = "review";
  list.items[3].effort = ai::EffortLevel::High;
  list.items[5].kind = "bash";
  const auto plan = todo_workflow_template(list);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->name, "todo");
  EXPECT_EQ(plan->description, "");
  ASSERT_EQ(plan->steps.size(), 3u);
  EXPECT_EQ(plan->steps[0].id, "s2");
  EXPECT_EQ(plan->steps[0].kind, StepKind::Agent);
  EXPECT_EQ(plan->steps[0].agent, "review");
  EXPECT_EQ(plan->steps[0].prompt, "write the parser");
  EXPECT_EQ(plan->steps[0].note, "write the parser");
  EXPECT_EQ(plan->steps[0].model, "claude-x@anthropic");
  EXPECT_TRUE(plan->steps[0].after.empty());
  EXPECT_EQ(plan->steps[1].id, "s4");
  // A step that names no agent is worked by the general one, as the wizard shows and saves it.
  EXPECT_EQ(plan->steps[1].agent, "general");
  EXPECT_EQ(plan->steps[1].effort, ai::EffortLevel::High);
  EXPECT_EQ(plan->steps[1].after, std::vector<std::string>{"s2"});
  // A shell step checks its words: a command, no prompt, and no agent to work it.
  EXPECT_EQ(plan->steps[2].id, "s6");
  EXPECT_EQ(plan->steps[2].kind, StepKind::Check);
  EXPECT_EQ(plan->steps[2].command, "test -f notes.txt");
  EXPECT_EQ(plan->steps[2].prompt, "");
  EXPECT_EQ(plan->steps[2].agent, "");
  EXPECT_EQ(plan->steps[2].note, "test -f notes.txt");
  EXPECT_EQ(plan->steps[2].after, std::vector<std::string>{"s4"});

  todo::TodoList done;
  done.items.push_back(item(1, "all done", todo::TodoState::Done));
  EXPECT_FALSE(todo_workflow_template(done));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
