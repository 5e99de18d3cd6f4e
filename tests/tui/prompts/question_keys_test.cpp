// The model's question dialog through the interface's key dispatcher: every
// row of its key table on a dialog of two questions (a single choice and a
// multi choice), and pastes into each field that takes typed text.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tui/app/app.h"
#include "tui/app/calls.h"
#include "tui/books/window.h"
#include "tui/keys/palette.h"
#include "tui/memory/window.h"
#include "tui/plain_app.h"
#include "tui/prompts/consent.h"
#include "tui/prompts/inquiry.h"
#include "tui/text/pager.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using plain_fixture::plain_app;

const platform::MonoTime t0{std::chrono::seconds(1000)};

using Replies = platform::Channel<core::AskOutcome>;

// "Base" (thin, deep; one answer) and "Toppings" (cheese, olives; several).
std::shared_ptr<Replies> open_two(App& app) {
  auto reply = std::make_shared<Replies>();
  QuestionRequest r;
  r.questions.push_back({"Which base?", "Base", {{"thin", ""}, {"deep", ""}}, false});
  r.questions.push_back({"Which toppings?", "Toppings", {{"cheese", ""}, {"olives", ""}}, true});
  r.reply = reply;
  open_question(app, std::move(r));
  return reply;
}

void press(App& app, const std::vector<KeyEvent>& keys) {
  for (const KeyEvent& k : keys) (void)dispatch_key_event(app, k, t0);
}

const KeyEvent kTab = make_key(KeyKind::Tab);
const KeyEvent kBackTab = make_key(KeyKind::Tab, kShift);
const KeyEvent kUp = make_key(KeyKind::Up);
const KeyEvent kDown = make_key(KeyKind::Down);
const KeyEvent kLeft = make_key(KeyKind::Left);
const KeyEvent kRight = make_key(KeyKind::Right);
const KeyEvent kEnter = make_key(KeyKind::Enter);
const KeyEvent kEsc = make_key(KeyKind::Esc);
const KeyEvent kHome = make_key(KeyKind::Home);
const KeyEvent kDelete = make_key(KeyKind::Delete);
const KeyEvent kBackspace = make_key(KeyKind::Backspace);
KeyEvent ch(char32_t c) {
  return char_key(c);
}

struct KeyCase {
  const char* name;
  std::vector<KeyEvent> keys;
  // Where the dialog stands after the keys; unused once it has answered.
  std::size_t current = 0;
  std::size_t row = 0;
  std::string typed_first;  // the first question's typed words
  std::uint8_t chosen_first = 0;
  std::uint8_t chosen_second = 0;
  std::optional<core::AskOutcomeKind> outcome;  // none: the dialog is still open
};

TEST(QuestionDialogKeys, EveryRowOfTheKeyTable) {
  using K = core::AskOutcomeKind;
  const std::vector<KeyCase> cases = {
      {"Tab goes to the next tab", {kTab}, 1, 0, "", 0, 0, {}},
      {"Shift+Tab wraps to the review tab", {kBackTab}, 2, 0, "", 0, 0, {}},
      {"Tab from the review tab wraps to the first", {kTab, kTab, kTab}, 0, 0, "", 0, 0, {}},
      {"Right and Left change the tab on an option row", {kRight}, 1, 0, "", 0, 0, {}},
      {"Left from the first tab wraps", {kLeft}, 2, 0, "", 0, 0, {}},
      {"a tab keeps its row", {kDown, kTab, kBackTab}, 0, 1, "", 0, 0, {}},
      {"Up on the first row wraps to the typed answer", {kUp}, 0, 2, "", 0, 0, {}},
      {"Down on the typed answer wraps to the first row",
       {kDown, kDown, kDown},
       0,
       0,
       "",
       0,
       0,
       {}},
      {"a digit picks a single option and goes on", {ch('2')}, 1, 0, "", 2, 0, {}},
      {"the digit after the options is the typed answer", {ch('3')}, 0, 2, "", 0, 0, {}},
      {"a digit past the rows does nothing", {ch('4')}, 0, 0, "", 0, 0, {}},
      {"digits from six are typed", {ch('6')}, 0, 2, "6", 0, 0, {}},
      {"a letter moves to the typed answer", {ch('x'), ch('Y')}, 0, 2, "xY", 0, 0, {}},
      {"Space on a single choice is typed", {ch(' '), ch('a')}, 0, 2, " a", 0, 0, {}},
      {"Enter picks the highlighted option", {kDown, kEnter}, 1, 0, "", 2, 0, {}},
      {"Esc on an option row answers in the chat", {kEsc}, 0, 0, "", 0, 0, K::Closed},
      {"another key on an option row does nothing",
       {char_key('x', kCtrl), make_key(KeyKind::PageDown)},
       0,
       0,
       "",
       0,
       0,
       {}},
      {"Esc clears typed words first", {ch('a'), ch('b'), kEsc}, 0, 2, "", 0, 0, {}},
      {"a second Esc cancels", {ch('a'), kEsc, kEsc}, 0, 0, "", 0, 0, K::Closed},
      {"Enter on typed words forgets a single choice",
       {ch('2'), kBackTab, ch('w'), kEnter},
       1,
       0,
       "w",
       0,
       0,
       {}},
      {"Enter on blank typed words stays", {ch(' '), kEnter}, 0, 2, " ", 0, 0, {}},
      {"Up from the typed answer is the last option", {kUp, kUp}, 0, 1, "", 0, 0, {}},
      {"Down from the typed answer is the first option", {ch('a'), kDown}, 0, 0, "a", 0, 0, {}},
      {"Left on an empty typed answer changes the tab", {kUp, kLeft}, 2, 0, "", 0, 0, {}},
      {"Right on an empty typed answer changes the tab", {kUp, kRight}, 1, 0, "", 0, 0, {}},
      {"Left and Right move in typed words",
       {ch('a'), ch('c'), kLeft, ch('b'), kRight, ch('d')},
       0,
       2,
       "abcd",
       0,
       0,
       {}},
      {"Home, Delete, Ctrl+E and Backspace edit",
       {ch('a'), ch('b'), ch('c'), kHome, kDelete, char_key('e', kCtrl), kBackspace},
       0,
       2,
       "b",
       0,
       0,
       {}},
      {"Ctrl+U deletes to the start",
       {ch('a'), ch('b'), kLeft, char_key('u', kCtrl)},
       0,
       2,
       "b",
       0,
       0,
       {}},
      {"Space ticks on a multi choice", {kTab, ch(' '), kDown, ch(' ')}, 1, 1, "", 0, 3, {}},
      {"a digit ticks on a multi choice and stays",
       {kTab, ch('2'), ch('1'), ch('2')},
       1,
       1,
       "",
       0,
       1,
       {}},
      {"Enter on a multi choice with none ticked ticks the highlighted one",
       {kTab, kDown, kEnter},
       2,
       2,
       "",
       0,
       2,
       {}},
      {"Enter on a multi choice keeps what is ticked",
       {kTab, ch('1'), kDown, kEnter},
       2,
       2,
       "",
       0,
       1,
       {}},
      {"Up and Down wrap on the review tab", {kBackTab, kUp}, 2, 2, "", 0, 0, {}},
      {"a digit on the review tab shows its question", {kBackTab, ch('2')}, 1, 0, "", 0, 0, {}},
      {"Enter on a review row shows that question", {kBackTab, kDown, kEnter}, 1, 0, "", 0, 0, {}},
      {"Right on the review tab wraps to the first", {kBackTab, kRight}, 0, 0, "", 0, 0, {}},
      {"Enter on Submit answers", {ch('1'), ch('1'), kEnter, kEnter}, 0, 0, "", 1, 1, K::Answered},
      {"Esc on the review tab answers in the chat", {kBackTab, kEsc}, 0, 0, "", 0, 0, K::Closed},
      {"Ctrl+C interrupts without answers",
       {ch('1'), char_key('c', kCtrl)},
       0,
       0,
       "",
       0,
       0,
       K::Cancelled},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    App app = plain_app();
    app.line.input = "my draft";
    app.line.cursor = app.line.input.size();
    auto reply = open_two(app);
    press(app, c.keys);
    // Nothing of the keys reaches the input line under the dialog.
    EXPECT_EQ(app.line.input, "my draft");
    if (c.outcome) {
      EXPECT_FALSE(app.prompts.question);
      auto out = reply->try_recv();
      ASSERT_TRUE(out);
      EXPECT_EQ(out->kind, *c.outcome);
      if (out->kind == K::Cancelled) {
        EXPECT_TRUE(out->answers.empty());
        continue;
      }
      ASSERT_EQ(out->answers.size(), 2u);
      EXPECT_EQ(out->answers[0].marked, c.chosen_first);
      EXPECT_EQ(out->answers[1].marked, c.chosen_second);
      continue;
    }
    ASSERT_TRUE(app.prompts.question);
    const QuestionDialog& d = *app.prompts.question;
    EXPECT_EQ(d.current, c.current);
    EXPECT_EQ(d.selected, c.row);
    EXPECT_EQ(d.typed[0].text, c.typed_first);
    EXPECT_EQ(d.answers[0].marked, c.chosen_first);
    EXPECT_EQ(d.answers[1].marked, c.chosen_second);
  }
}

// The typed words go back trimmed, with each question's own words, and a
// cancel sends what was answered on every question, not only those before
// the one shown.
TEST(QuestionDialogKeys, AnswersCarryEachQuestionsTypedWordsTrimmed) {
  App app = plain_app();
  auto reply = open_two(app);
  press(app, {kTab, ch(' '), kBackTab, ch(' '), ch('m'), ch('e'), ch(' ')});
  press(app, {kEnter});
  ASSERT_TRUE(app.prompts.question);
  EXPECT_EQ(app.prompts.question->current, 1u);
  press(app, {ch('w'), kBackTab});
  // Back on the first question's typed words: Down leaves them, Esc cancels.
  ASSERT_EQ(app.prompts.question->current, 0u);
  press(app, {kDown, kEsc});
  auto out = reply->try_recv();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->kind, core::AskOutcomeKind::Closed);
  ASSERT_EQ(out->answers.size(), 2u);
  EXPECT_EQ(out->answers[0].own_text, "me");
  EXPECT_EQ(out->answers[1].own_text, "w");
  EXPECT_EQ(out->answers[1].marked, 1);
}

struct PasteCase {
  const char* name;
  const char* text;
  const char* expected;
};

// A terminal sends a pasted line break as CR, LF or CRLF; one-line fields
// keep the first line and never show "^M".
const std::vector<PasteCase> kLineBreaks = {
    {"CR", "first\rsecond", "first"},
    {"LF", "first\nsecond", "first"},
    {"CRLF", "first\r\nsecond", "first"},
    {"a tab inside the line", "a\tb", "a    b"},
};

TEST(Pastes, TheQuestionsTypedAnswerTakesTheFirstLine) {
  for (const PasteCase& c : kLineBreaks) {
    SCOPED_TRACE(c.name);
    App app = plain_app();
    auto reply = open_two(app);
    (void)dispatch_key_event(app, PasteText{c.text}, t0);
    ASSERT_TRUE(app.prompts.question);
    EXPECT_EQ(app.prompts.question->selected, 2u);  // the typed-answer row
    EXPECT_EQ(app.prompts.question->typed[0].text, c.expected);
    EXPECT_TRUE(app.line.input.empty());
  }
}

// Each field that takes typed text takes a paste where it is, by its own
// rule for line breaks and tabs; the input line under it gets nothing.
TEST(Pastes, EachOpenFieldTakesThePasteInsteadOfTheInputLine) {
  struct Field {
    const char* name;
    void (*open)(App&);
    std::string (*read)(const App&);
    std::vector<std::string> want;  // one per row of kLineBreaks
  };
  const std::vector<std::string> first_line = {"first", "first", "first", "a    b"};
  // The filters drop what typing cannot send; a side question keeps every
  // line, each break one blank.
  const std::vector<std::string> filter = {"first", "first", "first", "ab"};
  const std::vector<Field> fields = {
      {"memory filter", [](App& a) { open_memory_window(a.memory); },
       [](const App& a) { return a.memory.window.filter; }, filter},
      {"memory form",
       [](App& a) {
         open_memory_window(a.memory);
         (void)dispatch_key_event(a, char_key('n', kCtrl), t0);
       },
       [](const App& a) { return a.memory.window.form ? a.memory.window.form->key.text : "-"; },
       first_line},
      {"palette filter", [](App& a) { (void)dispatch_key_event(a, char_key('p', kCtrl), t0); },
       [](const App& a) { return a.furniture.palette.open ? a.furniture.palette.filter : "-"; },
       filter},
      {"pager search", [](App& a) { open_pager(a.text.pager, 0, "notes", "one\ntwo"); },
       [](const App& a) { return a.text.pager.finding ? a.text.pager.query : "-"; }, filter},
      {"books shelf prompt",
       [](App& a) {
         a.books = new_books_window("library");
         a.books->open = true;
         (void)dispatch_key_event(a, char_key('s'), t0);
       },
       [](const App& a) { return a.books->prompt.value_or("-"); }, filter},
      {"side question",
       [](App& a) { a.side.open = true; },
       [](const App& a) { return a.side.field.text; },
       {"first second", "first second", "first second", "a b"}},
  };
  for (const Field& f : fields) {
    for (std::size_t i = 0; i < kLineBreaks.size(); ++i) {
      SCOPED_TRACE(std::string(f.name) + ", " + kLineBreaks[i].name);
      App app = plain_app();
      f.open(app);
      (void)dispatch_key_event(app, PasteText{kLineBreaks[i].text}, t0);
      EXPECT_EQ(f.read(app), f.want[i]);
      EXPECT_TRUE(app.line.input.empty()) << app.line.input;
    }
  }
}

// The start-up question takes no paste, and the paste does not wait in the
// input line under it either.
TEST(Pastes, TheStartupQuestionTakesNone) {
  App app = plain_app();
  (void)open_startup_question(app, "Another session works here.", true);
  (void)dispatch_key_event(app, PasteText{"wt-name"}, t0);
  ASSERT_TRUE(app.prompts.inquiry);
  EXPECT_TRUE(app.prompts.inquiry->questions[0].answer.empty());
  EXPECT_TRUE(app.line.input.empty());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
