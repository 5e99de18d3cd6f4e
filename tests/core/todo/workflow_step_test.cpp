// A workflow step's row in the session's todo list: which row a step is, and the step
// subagent's own list mirrored under it as sub-steps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/todo/list.h"

namespace vx::core::todo {
namespace VX_UNITY_ID {

TodoItem item(uint32_t id, std::string text, TodoState state = TodoState::Todo,
              uint32_t under = 0) {
  TodoItem t;
  t.id = id;
  t.text = std::move(text);
  t.state = state;
  t.under = under;
  return t;
}

TodoList list_of(std::vector<TodoItem> items) {
  TodoList list;
  list.items = std::move(items);
  list.marks.assign(list.items.size(), 0);
  list.next_id = 100;
  return list;
}

// (id, text, under) of every step, in list order.
std::vector<std::tuple<uint32_t, std::string, uint32_t>> shape(const TodoList& list) {
  std::vector<std::tuple<uint32_t, std::string, uint32_t>> out;
  for (const TodoItem& t : list.items) out.emplace_back(t.id, t.text, t.under);
  return out;
}

TEST(WorkflowStepRow, TheLatestOpenTopLevelRowNamedByTheStep) {
  const TodoList list = list_of({item(3, "fix: the parser", TodoState::Done), item(5, "fix"),
                                 item(7, "fix: the lexer"), item(8, "fixture"),
                                 item(9, "fix: nested", TodoState::Todo, 5)});
  EXPECT_EQ(find_workflow_step_row(list, "fix"), std::optional<uint32_t>(7));
  EXPECT_EQ(find_workflow_step_row(list, "fixt"), std::nullopt);
  EXPECT_EQ(find_workflow_step_row(list_of({item(2, "fix: x", TodoState::Done)}), "fix"),
            std::nullopt);
}

TEST(WorkflowStepRow, TheSubagentsListIsMirroredUnderTheStep) {
  TodoList list = list_of({item(1, "build"), item(2, "test"), item(3, "ship")});
  std::vector<std::pair<uint32_t, uint32_t>> map;
  // Sub-items 1 and 2 go under #2, before the next top-level step; one without words or
  // with id 0 is passed over.
  ASSERT_TRUE(mirror_workflow_substeps(
      list, 2, {item(1, "unit"), item(2, "e2e"), item(3, "   "), item(0, "zero")}, map));
  using Row = std::tuple<uint32_t, std::string, uint32_t>;
  EXPECT_EQ(
      shape(list),
      (std::vector<Row>{
          {1, "build", 0}, {2, "test", 0}, {100, "unit", 2}, {101, "e2e", 2}, {3, "ship", 0}}));
  const uint32_t generation = list.generation;
  // Renamed and in progress: the paired row follows; the same list again changes nothing.
  ASSERT_TRUE(mirror_workflow_substeps(
      list, 2, {item(1, "unit"), item(2, "e2e tests", TodoState::Doing)}, map));
  EXPECT_EQ(list.items[3].text, "e2e tests");
  EXPECT_EQ(list.items[3].state, TodoState::Doing);
  EXPECT_FALSE(mirror_workflow_substeps(
      list, 2, {item(1, "unit"), item(2, "e2e tests", TodoState::Doing)}, map));
  EXPECT_EQ(list.generation, generation + 1);
  // Item 1 dropped: its row goes; a new one comes after the last sub-step.
  ASSERT_TRUE(mirror_workflow_substeps(
      list, 2, {item(2, "e2e tests", TodoState::Doing), item(4, "docs")}, map));
  EXPECT_EQ(shape(list), (std::vector<Row>{{1, "build", 0},
                                           {2, "test", 0},
                                           {101, "e2e tests", 2},
                                           {102, "docs", 2},
                                           {3, "ship", 0}}));
  // A nested or missing step gets no sub-steps.
  EXPECT_FALSE(mirror_workflow_substeps(list, 101, {item(1, "x")}, map));
  EXPECT_FALSE(mirror_workflow_substeps(list, 55, {item(1, "x")}, map));
}

TEST(WorkflowStepRow, AFullListTakesNewSubStepsOnceThereIsRoom) {
  std::vector<TodoItem> items;
  for (uint32_t id = 1; id <= kMaxSteps; ++id)
    items.push_back(item(id, "step " + std::to_string(id)));
  TodoList list = list_of(std::move(items));
  std::vector<std::pair<uint32_t, uint32_t>> map;
  EXPECT_FALSE(mirror_workflow_substeps(list, 1, {item(1, "sub")}, map));
  EXPECT_EQ(list.items.size(), kMaxSteps);
  list.items.pop_back();
  list.marks.pop_back();
  ASSERT_TRUE(mirror_workflow_substeps(list, 1, {item(1, "sub")}, map));
  EXPECT_EQ(list.items[1].text, "sub");
  EXPECT_EQ(list.items[1].under, 1u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::todo
