// The todo window's keys: marks, the remove prompt, edits through its field,
// orders the merge refuses, and the field's limits.
#include "tui/todo/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/todo/service.h"
#include "platform/env.h"
#include "tui/commands/dispatch.h"
#include "tui/app/event.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App todo_app(std::initializer_list<std::string_view> steps) {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  App app = new_app(AppOptions{}, lookup);
  app.todo.list = std::make_shared<core::todo::TodoListService>();
  for (std::string_view t : steps) {
    (void)run_slash_command(app, "/todo add " + std::string(t), platform::MonoTime{});
  }
  (void)run_slash_command(app, "/todo", platform::MonoTime{});
  EXPECT_TRUE(app.todo.window.open);
  return app;
}

void press(App& app, std::initializer_list<KeyEvent> keys) {
  for (KeyEvent k : keys) {
    KeyOutcome out = handle_key(app, k, platform::MonoTime{});
    EXPECT_TRUE(out) << "the window left a key to the next handler";
  }
}

void type(App& app, std::string_view text) {
  for (char c : text) press(app, {char_key(static_cast<char32_t>(c))});
}

std::string texts(App& app) {
  std::string out;
  for (const auto& step : app.todo.list->snapshot_items()) {
    out += step.text + ":" + std::string(core::todo::todo_state_word(step.state)) + " ";
  }
  return out;
}

const KeyEvent kEnter = make_key(KeyKind::Enter);
const KeyEvent kEsc = make_key(KeyKind::Esc);
const KeyEvent kDown = make_key(KeyKind::Down);
const KeyEvent kCtrlX = char_key('x', kCtrl);

TEST(TodoWindow, SpaceAndRightSetTheStateOfTheSelectedStep) {
  App app = todo_app({"one", "two"});
  press(app, {char_key(' ')});
  EXPECT_EQ(texts(app), "one:done two:todo ");
  press(app, {char_key(' ')});
  EXPECT_EQ(texts(app), "one:todo two:todo ");
  press(app, {kDown, make_key(KeyKind::Right)});
  EXPECT_EQ(texts(app), "one:todo two:doing ");
  press(app, {make_key(KeyKind::Right)});
  EXPECT_EQ(texts(app), "one:todo two:todo ");
  // A blocked step is made done by Space, and "b" unblocks it.
  press(app, {char_key('b')});
  type(app, "no key");
  press(app, {kEnter});
  EXPECT_EQ(app.todo.view.rows[1].state, TodoMark::Blocked);
  press(app, {char_key('b')});
  EXPECT_NE(app.todo.view.rows[1].state, TodoMark::Blocked);
  press(app, {char_key('c', kCtrl)});  // the window takes Ctrl+C and does nothing
  EXPECT_TRUE(app.todo.window.open);
  press(app, {kEsc});
  EXPECT_FALSE(app.todo.window.open);
}

TEST(TodoWindow, TheRemovePromptStartsOnKeep) {
  const struct {
    std::initializer_list<KeyEvent> keys;
    bool removed;
  } cases[] = {
      {{kCtrlX, kEnter}, false},
      {{kCtrlX, make_key(KeyKind::Tab), kEnter}, true},
      {{kCtrlX, kCtrlX}, true},
      {{kCtrlX, char_key('n')}, false},
      {{kCtrlX, char_key('Y', kShift)}, true},
      {{kCtrlX, kDown}, false},
  };
  for (const auto& c : cases) {
    App app = todo_app({"one", "two"});
    press(app, c.keys);
    EXPECT_EQ(app.todo.list->snapshot_items().size(), c.removed ? 1u : 2u) << texts(app);
    EXPECT_FALSE(app.todo.view.pending_confirmation);
    EXPECT_TRUE(app.todo.window.open);
  }
}

TEST(TodoWindow, OrderEditsAndRefusals) {
  App app = todo_app({"one", "two", "three"});
  // The merge refuses moving the first step up: its words show, nothing moves.
  press(app, {make_key(KeyKind::Up, kCtrl)});
  EXPECT_EQ(app.todo.window.error, "there is no such step");
  EXPECT_EQ(app.todo.view.selected, 0u);
  press(app, {kDown});
  EXPECT_TRUE(app.todo.window.error.empty());
  press(app, {make_key(KeyKind::Down, kCtrl)});
  EXPECT_EQ(texts(app), "one:todo three:todo two:todo ");
  EXPECT_EQ(app.todo.view.selected, 2u);
  // Enter rewords; Enter with the words unchanged hands nothing on.
  const std::uint32_t generation = app.todo.view.generation;
  press(app, {kEnter, kEnter});
  EXPECT_EQ(app.todo.view.generation, generation);
  press(app, {kEnter, make_key(KeyKind::Backspace), make_key(KeyKind::Backspace)});
  type(app, "ee");
  press(app, {kEnter});
  EXPECT_EQ(texts(app), "one:todo three:todo tee:todo ");
  // "a" shows what the step waits for; Enter without a change keeps it.
  press(app, {char_key('a')});
  type(app, "1 3");
  press(app, {kEnter, char_key('a')});
  EXPECT_EQ(app.todo.window.field.text, "1 3");
  press(app, {kEnter});
  EXPECT_EQ(app.todo.list->snapshot_items()[2].after, (std::vector<std::uint32_t>{1, 3}));
  // Ctrl+N writes a step after the selected one; Esc puts the selection back.
  press(app, {make_key(KeyKind::Home), char_key('n', kCtrl)});
  EXPECT_EQ(app.todo.view.selected, 1u);
  press(app, {kEsc});
  EXPECT_EQ(app.todo.view.selected, 0u);
  EXPECT_TRUE(app.todo.window.open);
  press(app, {char_key('n', kCtrl)});
  type(app, "new");
  press(app, {kEnter});
  EXPECT_EQ(texts(app), "one:todo new:todo three:todo tee:todo ");
  EXPECT_EQ(app.todo.view.selected, 1u);
}

TEST(TodoWindow, TheFieldRefusesControlsAndTheTwoHundredFirstCharacter) {
  App app = todo_app({});
  press(app, {char_key('n', kCtrl)});
  for (int i = 0; i < 201; ++i) press(app, {char_key(U'é')});
  press(app, {char_key(U'\x85'), make_key(KeyKind::Tab)});
  EXPECT_EQ(app.todo.window.field.text.size(), 400u);
  (void)dispatch_key_event(app, PasteText{"\tx\ny"}, platform::MonoTime{});
  EXPECT_EQ(app.todo.window.field.text.size(), 400u);
  press(app, {char_key('u', kCtrl)});
  (void)dispatch_key_event(app, PasteText{"a\tb\nsecond"}, platform::MonoTime{});
  EXPECT_EQ(app.todo.window.field.text.find("second"), std::string::npos);
  EXPECT_EQ(app.todo.window.field.text.find('\t'), std::string::npos);
  press(app, {kEnter});
  ASSERT_EQ(app.todo.list->snapshot_items().size(), 1u);  // an empty list takes its first step

  // A terminal's paste may break its lines with a carriage return alone: the
  // step keeps the first line, with no "^M" in it.
  press(app, {char_key('n', kCtrl)});
  (void)dispatch_key_event(app, PasteText{"first line\rsecond line\r"}, platform::MonoTime{});
  EXPECT_EQ(app.todo.window.field.text, "first line");
}

// /todo opens on the first step ready to do; with none, on the first not
// done; with every step done, on the top.
TEST(TodoWindow, OpensOnTheFirstReadyStep) {
  App app = todo_app({"one", "two", "three"});
  press(app, {char_key(' '), kDown, make_key(KeyKind::Right), kEsc});  // one done, two doing
  (void)run_slash_command(app, "/todo", platform::MonoTime{});
  EXPECT_EQ(app.todo.view.selected, 2u);
  press(app, {kDown, char_key(' '), kEsc});  // three done: only two is open
  (void)run_slash_command(app, "/todo", platform::MonoTime{});
  EXPECT_EQ(app.todo.view.selected, 1u);
  press(app, {char_key(' '), kEsc});
  (void)run_slash_command(app, "/todo", platform::MonoTime{});
  EXPECT_EQ(texts(app), "one:done two:done three:done ");
  EXPECT_EQ(app.todo.view.selected, 0u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui

namespace vx::tui {
namespace VX_UNITY_ID {

// The window draws from its own part and the screen's geometry alone.
TEST(TodoWindow, DrawsFromItsOwnPartAndTheScreen) {
  TodoPart todo;
  todo.list = std::make_shared<core::todo::TodoListService>();
  ASSERT_FALSE(todo.list->merge(core::todo::TodoEdit{core::todo::TodoEdit::Add{0, "write the parser"}}, platform::MonoTime{}));
  ASSERT_FALSE(todo.list->merge(core::todo::TodoEdit{core::todo::TodoEdit::Add{1, "test it"}}, platform::MonoTime{}));
  ScreenState screen;
  screen.columns = screen.content_width = 40;
  screen.rows = 20;
  std::vector<std::string> rows;
  EXPECT_FALSE(push_todo_window(todo, screen, rows)) << "a closed window draws nothing";
  todo.window.open = true;
  relayout_todo(todo);
  ASSERT_TRUE(push_todo_window(todo, screen, rows));
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  EXPECT_NE(all.find("write the parser"), std::string::npos) << all;
  EXPECT_NE(all.find("test it"), std::string::npos) << all;
  EXPECT_LT(all.find("write the parser"), all.find("test it")) << all;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
