// The todo list: the model's arguments, its merged update, the person's
// edits, the records read back and repaired, the notes, and the step clock.
#include <gtest/gtest.h>

#include <chrono>

#include "core/todo/list.h"
#include "core/todo/record.h"
#include "core/todo/update.h"

namespace vx::core::todo {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

platform::MonoTime at(int64_t ms) {
  return platform::MonoTime(std::chrono::milliseconds(ms));
}

std::string update(TodoList& list, std::string_view args, platform::MonoTime now = at(1000)) {
  auto items = parse_todo_tool_args(args);
  if (!items) return "parse: " + items.error();
  auto answer = apply_todo_update(list, std::move(*items), now);
  return answer ? *answer : "refused: " + answer.error();
}

TEST(TodoArgs, ReadsTheFormsModelsSend) {
  auto one = [](std::string_view args) { return parse_todo_tool_args(args); };
  auto a = one(R"({"items":"[{\"text\":\"a\",\"state\":\"In-Progress\"}]"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->at(0).state, TodoState::Doing);
  auto b = one(R"({"x":1,"items":[{"id":"7","text":"  a \t\n b  "},{"text":"c","after":"#2, #5"},{"text":"d","after":[2,"5"]},{"text":"e","after":null},{"text":"f","after":[]},],})");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->at(0).id, 7u);
  EXPECT_EQ(b->at(0).text, "a b");
  EXPECT_EQ(*b->at(1).after, (std::vector<uint32_t>{2, 5}));
  EXPECT_EQ(*b->at(2).after, (std::vector<uint32_t>{2, 5}));
  EXPECT_FALSE(b->at(3).after);
  EXPECT_TRUE(b->at(4).after && b->at(4).after->empty());
  auto c = one(R"({"items":[{"id":3}]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->at(0).id, 3u);
  EXPECT_EQ(tidy_step_text(std::string(300, 'x')).size(), 200u);
}

TEST(TodoArgs, RefusesWithTheirSentence) {
  std::string fifty_one = R"({"items":[)";
  for (int i = 0; i < 51; ++i) fifty_one += i == 50 ? "{}" : R"({"text":"s"},)";
  fifty_one += "]}";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"todo":[]})", R"(no items array: send {"items":[{"text":…,"state":"todo"}]})"},
      {"[]", R"(no items array: send {"items":[{"text":…,"state":"todo"}]})"},
      {fifty_one, "50 steps at most: fold the small ones into their headings"},
      {R"({"items":[{"text":"a","id":"7 8"}]})", "step 1: its id is a number from 1 to 9999"},
      {R"({"items":[{"text":"a","id":0}]})", "step 1: its id is a number from 1 to 9999"},
      {R"({"items":[{"text":"a","id":10000}]})", "step 1: its id is a number from 1 to 9999"},
      {R"({"items":[{"text":"a","id":true}]})", "step 1: its id is a number from 1 to 9999"},
      {R"({"items":[{"state":"done"}]})", "step 1 has no text"},
      {R"({"items":[{"text":"a"},3]})", "step 2 is not an object with text and state"},
      {R"({"items":[{"text":"a","state":"later"}]})",
       "state «later» is not one of todo, doing, done, blocked"},
  };
  for (const auto& [args, sentence] : cases) {
    auto r = parse_todo_tool_args(args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), sentence) << args;
  }
}

TEST(TodoUpdate, AnswersWhatTheListHolds) {
  TodoList list;
  EXPECT_EQ(update(list, R"({"items":[{"text":"a","state":"doing"},{"text":"b","state":"doing"},{"text":"c","after":"1"}]})"),
            "ok: 3 steps, doing #1 «a»; ready: #2; the new steps are #1-#3; set back to todo, "
            "one step is doing at a time: «b»");
  EXPECT_EQ(list.generation, 1u);
  // The same list again changes nothing.
  EXPECT_EQ(update(list, R"({"items":[{"id":1,"text":"a","state":"doing"},{"id":2,"text":"b"},{"id":3,"text":"c","after":[1]}]})"),
            "ok: 3 steps, doing #1 «a»; ready: #2");
  EXPECT_EQ(list.generation, 1u);
  EXPECT_EQ(update(list, R"({"items":[{"id":1,"state":"done"},{"id":2,"state":"done"},{"id":3,"state":"doing"},{"id":10,"text":"x"},{"text":"y"}]})"),
            "ok: 5 steps, 2 done, doing #3 «c»; ready: #10, #11; the new steps are #11");
  EXPECT_EQ(update(list, R"({"items":[]})"), "ok: the list is cleared");
  EXPECT_EQ(update(list, R"({"items":[{"text":"again"}]})"), "ok: 1 step; the new steps are #1");
}

TEST(TodoUpdate, RefusalsChangeNothing) {
  TodoList list;
  ASSERT_EQ(update(list, R"({"items":[{"text":"a"},{"text":"b"},{"text":"c"}]})").substr(0, 2), "ok");
  const TodoList before = list;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"items":[{"id":6,"text":"x"},{"id":6,"text":"y"}]})",
       "#6 is sent twice: a number is one step's"},
      {R"({"items":[{"id":12}]})", "step 1: there is no #12 in the list; a new step needs its text"},
      {R"({"items":[{"id":3,"text":"c","after":"3"}]})", "#3 cannot be after itself"},
      {R"({"items":[{"id":3,"text":"c","after":[9]}]})", "#3 is after #9, and the list has no #9"},
      {R"({"items":[{"id":1,"text":"a"},{"id":3,"text":"c","after":[5]},{"id":5,"text":"e","after":[3]}]})",
       "after makes a loop, no step of it could start: #3 after #5 after #3"},
  };
  for (const auto& [args, sentence] : cases) {
    EXPECT_EQ(update(list, args), "refused: " + sentence) << args;
    EXPECT_EQ(list.items, before.items);
    EXPECT_EQ(list.next_id, before.next_id);
    EXPECT_EQ(list.generation, before.generation);
  }
  // The person's additions may carry a model update past 50: refused whole.
  TodoList full;
  for (int i = 0; i < 50; ++i)
    ASSERT_FALSE(todo_merge(full, {TodoEdit::Add{99, "p" + std::to_string(i)}}, at(0)));
  EXPECT_EQ(update(full, R"({"items":[{"text":"new"}]})"),
            "refused: 50 steps at most: fold the small ones into their headings");
  EXPECT_EQ(full.items.size(), 50u);
}

TEST(TodoUpdate, ThePersonsRecentEditsStand) {
  TodoList list;
  ASSERT_EQ(update(list, R"({"items":[{"text":"one"},{"text":"two"},{"text":"three"},{"text":"four"}]})").substr(0, 2), "ok");
  ASSERT_FALSE(todo_merge(list, {TodoEdit::SetState{1, TodoState::Done}}, at(2000)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Reword{3, "FOUR"}}, at(2000)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Remove{2}}, at(2000)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Add{1, "mine"}}, at(2000)));
  EXPECT_EQ(update(list, R"({"items":[{"id":1,"text":"one","state":"doing"},{"id":2,"text":"two","state":"doing"},{"text":"three"},{"id":4,"text":"four"}]})"),
            "ok: 4 steps, 1 done, doing #1 «one»; kept the person's words of #4; kept the "
            "person's steps you did not list: «mine»; kept done, as the person checked them: "
            "«two»; not re-added, as the person removed them: «three»");
  ASSERT_EQ(list.items.size(), 4u);
  EXPECT_EQ(list.items[1].text, "mine");
  EXPECT_EQ(list.items[3].text, "FOUR");
  EXPECT_EQ(list.marks, std::vector<uint8_t>(4, 0));
  EXPECT_TRUE(list.history.empty());

  // A step the model ticked is the model's to reopen; the one the person ticked stays done.
  TodoList own;
  ASSERT_EQ(update(own, R"({"items":[{"text":"a","state":"done"},{"text":"b"}]})").substr(0, 2),
            "ok");
  ASSERT_FALSE(todo_merge(own, {TodoEdit::SetState{1, TodoState::Done}}, at(2000)));
  EXPECT_EQ(update(own, R"({"items":[{"id":1,"state":"doing"},{"id":2,"state":"todo"}]})"),
            "ok: 2 steps, 1 done, doing #1 «a»; kept done, as the person checked them: «b»");
  EXPECT_EQ(own.items[0].state, TodoState::Doing);
}

TEST(TodoEdits, FailWithTheirTextAndLeaveTheList) {
  TodoList list;
  for (auto t : {"a", "b", "c"}) ASSERT_FALSE(todo_merge(list, {TodoEdit::Add{9, t}}, at(0)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::SetWaits{1, {1}}}, at(0)));
  EXPECT_EQ(todo_merge(list, {TodoEdit::SetWaits{0, {1, 77}}}, at(0)), "a step cannot wait for itself");
  EXPECT_EQ(todo_merge(list, {TodoEdit::SetWaits{0, {2}}}, at(0)), "that makes a loop of waits");
  EXPECT_TRUE(list.items[0].after.empty());
  EXPECT_EQ(todo_merge(list, {TodoEdit::Move{0, true}}, at(0)), "there is no such step");
  EXPECT_EQ(todo_merge(list, {TodoEdit::Reword{0, " \t "}}, at(0)), "a step needs words");
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Block{2, "needs a key"}}, at(0)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Block{2, "still"}}, at(0)));
  EXPECT_EQ(list.items[2].text, "c (blocked: still)");
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Unblock{2}}, at(0)));
  EXPECT_EQ(list.items[2].text, "c");
  EXPECT_EQ(list.marks[2] & kStateMarks, kMarkUnblocked);
}

TEST(TodoRecord, WritesReadsAndRepairs) {
  TodoList list;
  ASSERT_EQ(update(list, R"({"items":[{"text":"plain"},{"text":"deep","after":[1],"kind":"bash","effort":"high","state":"doing"}]})").substr(0, 2), "ok");
  list.items[1].under = 1;
  list.items[1].usage.input = 5;
  const std::string json = todo_record_json(list.items, at(1000));
  EXPECT_TRUE(json.starts_with(R"([{"id":1,"text":"plain","state":"todo","by":"model"},{)")) << json;
  json::JsonCursor c(json);
  auto back = read_todo_record(c);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].after, (std::vector<uint32_t>{1}));
  EXPECT_EQ((*back)[1].under, 1u);
  EXPECT_EQ((*back)[1].effort, ai::EffortLevel::High);
  EXPECT_EQ((*back)[1].usage.input, 5u);

  // Damage repaired: a repeated id, a dangling wait, a loop, no words, unknown words.
  json::JsonCursor d(
      R"([,{"id":3,"text":"x","after":[3,9,4]}{"id":3,"text":"y","state":"IN_PROGRESS"},{"id":4,"text":"z","after":[3]},{"text":"  "},{"id":5,"text":"w","state":"later","zz":1},])");
  auto fixed = read_todo_record(d);
  ASSERT_TRUE(fixed) << json::json_error_text(fixed.error());
  ASSERT_EQ(fixed->size(), 4u);
  EXPECT_EQ((*fixed)[1].id, 6u);
  EXPECT_EQ((*fixed)[1].state, TodoState::Doing);
  EXPECT_EQ((*fixed)[3].state, TodoState::Todo);
  EXPECT_FALSE(find_wait_loop(*fixed));
  json::JsonCursor bad(R"([{"id":"3","text":"x"}])");
  EXPECT_FALSE(read_todo_record(bad));
}

TEST(TodoNotes, TellThePersonsChangesOnceAndARestoredListOnce) {
  TodoList list;
  ASSERT_EQ(update(list, R"({"items":[{"text":"a"},{"text":"b"},{"text":"c"},{"text":"d"}]})").substr(0, 2), "ok");
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Remove{0}}, at(0)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Remove{0}}, at(0)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::SetState{0, TodoState::Done}}, at(0)));
  EXPECT_EQ(take_todo_note(list),
            "<todo>The person changed the list. It is now:\n#3 [x] c — marked done by the "
            "person\n#4 [ ] d\nRemoved by the person: «a», «b»\n</todo>");
  EXPECT_FALSE(take_todo_note(list));
  TodoList restored;
  restore_todo_list(restored, list.items, at(0));
  EXPECT_EQ(take_todo_note(restored), "<todo>The list of steps as it stands:\n#3 [x] c\n#4 [ ] d\n</todo>");
  auto open = render_todo_for_model(restored.items);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->first, 1u);
  EXPECT_TRUE(open->second.starts_with("<todo>The turn ended with 1 step of your list open:\n#4 [ ] d\n"));
  EXPECT_TRUE(is_open_steps_note(open->second));
}

// The note names who changed the list: the harness's rows (a workflow's)
// carry no marks of the person, and the person's edits keep theirs.
TEST(TodoNotes, SayWhetherThePersonOrTheHarnessChangedTheList) {
  TodoList list;
  ASSERT_EQ(update(list, R"({"items":[{"text":"a"}]})").substr(0, 2), "ok");
  ASSERT_FALSE(take_todo_note(list));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Add{1, "step of the run"}}, at(0), TodoEditBy::Harness));
  EXPECT_EQ(
      take_todo_note(list),
      "<todo>The harness changed the list. It is now:\n#1 [ ] a\n#2 [ ] step of the run\n</todo>");
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Add{2, "mine"}}, at(0)));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Remove{0}}, at(0), TodoEditBy::Harness));
  EXPECT_EQ(take_todo_note(list),
            "<todo>The person and the harness changed the list. It is now:\n#2 [ ] step of the "
            "run\n#3 [ ] mine — added by the person\n</todo>");
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Remove{0}}, at(0), TodoEditBy::Harness));
  ASSERT_FALSE(todo_merge(list, {TodoEdit::Remove{0}}, at(0), TodoEditBy::Harness));
  EXPECT_EQ(take_todo_note(list), "<todo>The harness cleared the list.\n</todo>");
}

TEST(TodoClock, ChargesTheStepInProgressAndSharesThePool) {
  TodoList list;
  ASSERT_EQ(update(list, R"({"items":[{"text":"a"},{"text":"b"}]})").substr(0, 2), "ok");
  start_todo_clock(list, at(0));
  ai::Usage u;
  u.input = 7;
  charge_todo_usage(list, u);
  ASSERT_EQ(update(list, R"({"items":[{"id":1,"text":"a","state":"done"},{"id":2,"text":"b","state":"done"}]})", at(1001)).substr(0, 2), "ok");
  EXPECT_EQ(list.items[0].spent_ms, 501u);
  EXPECT_EQ(list.items[0].usage.input, 4u);
  EXPECT_EQ(list.items[1].spent_ms, 500u);
  EXPECT_EQ(list.items[1].usage.input, 3u);
  ASSERT_EQ(update(list, R"({"items":[{"id":1,"text":"a","state":"done"},{"id":2,"text":"b","state":"done"},{"text":"c","state":"doing"}]})", at(2000)).substr(0, 2), "ok");
  charge_todo_time(list, at(2500));
  EXPECT_EQ(list.items[2].spent_ms, 500u);
  EXPECT_FALSE(list.items[2].started);
}

TEST(TodoHelpers, IdsFingerprintAndContinueWords) {
  std::string s;
  format_step_ids({1, 2, 3, 5, 6, 9}, s);
  EXPECT_EQ(s, "#1-#3, #5, #6, #9");
  StepIdAllocator a{{1, 2, 3}, 10000};
  EXPECT_EQ(allocate_step_id(a), 4u);
  EXPECT_EQ(todo_list_fingerprint({}), 0x4d25767f9dce13f5ull);
  TodoItem one;
  one.id = 1;
  EXPECT_EQ(todo_list_fingerprint({one}), 0xf59679517e4ca87dull);
  EXPECT_TRUE(is_continue_word("  CONTINUE \n"));
  EXPECT_TRUE(is_continue_word("Продолжай"));
  EXPECT_FALSE(is_continue_word("continue."));
  EXPECT_EQ(parse_step_numbers("#4-#6 99999999999"), (std::vector<uint32_t>{4, 6, 4294967295u}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::todo
