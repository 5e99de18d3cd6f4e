// The permission prompt through the interface's key dispatcher: every row of
// its key table on a prompt of four rows (once, always, refuse, auto).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tui/app/app.h"
#include "tui/app/calls.h"
#include "tui/input/editor.h"
#include "tui/plain_app.h"
#include "tui/prompts/consent.h"
#include "tui/text/pager.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using plain_fixture::plain_app;
using Answer = core::permit::PermissionAnswer;
using Replies = platform::Channel<Answer>;

const platform::MonoTime t0{std::chrono::seconds(1000)};

std::shared_ptr<Replies> open_prompt(App& app) {
  auto reply = std::make_shared<Replies>();
  ConsentRequest r;
  r.ask.tool = "bash";
  r.ask.summary = "touch out.txt";
  r.ask.args = R"({"command":"touch out.txt"})";
  r.ask.rule = "bash(touch *)";
  r.ask.why = "ask mode";
  r.ask.offer_auto = true;
  r.reply = reply;
  consent_prompt(app, std::move(r));
  return reply;
}

KeyEvent ch(char32_t c) {
  return char_key(c);
}

struct KeyCase {
  const char* name;
  std::vector<KeyEvent> keys;
  std::size_t row = 0;                 // the highlighted row while the prompt stays open
  std::optional<Answer::Kind> answer;  // none: the prompt is still open
  std::string reason;
};

// A command's preview by the rows the screen leaves it: every line when they
// fit, else the first rows and the lines left out counted, else the hint alone;
// a one-line command its summary carries whole gets none.
TEST(ConsentPromptPreview, TheCommandsRowsByItsBudget) {
  auto lines = [](int n) {
    std::string c;
    for (int i = 1; i <= n; ++i)
      c += (i > 1 ? "\n" : "") + std::string("touch f") + std::to_string(i);
    return c;
  };
  const struct {
    std::uint16_t rows;
    std::string command;
    std::string summary;
    std::vector<std::string> preview;  // the rows' text, styles left out
    bool full;
  } cases[] = {
      // 40 rows: a budget of 20; 24 rows: 24 - 5 fixed - 6 = 13, and half is 12.
      {40, lines(3), "touch f1 …", {"  touch f1", "  touch f2", "  touch f3"}, false},
      {24, lines(13), "touch f1 …", {}, true},
      {24, lines(12), "touch f1 …", {}, false},
      {12, lines(3), "touch f1 …", {"  … the command whole · Ctrl+O"}, true},
      {40, "touch one", "touch one", {}, false},
      {40, ": " + std::string(200, 'a'), ": aaa…", {"  … the command whole · Ctrl+O"}, true},
  };
  for (const auto& c : cases) {
    App app = plain_app();
    app.screen.rows = c.rows;
    app.screen.columns = 80;
    app.screen.content_width = 80;
    ConsentRequest r;
    r.ask.tool = "bash";
    r.ask.summary = c.summary;
    std::string escaped;
    for (char ch : c.command) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    r.ask.args = R"({"command":")" + escaped + R"("})";
    r.ask.why = "ask mode";
    r.ask.offer_auto = true;
    r.reply = std::make_shared<Replies>();
    consent_prompt(app, std::move(r));
    ASSERT_TRUE(app.prompts.consent);
    const ConsentPrompt& p = *app.prompts.consent;
    std::vector<std::string> shown;
    for (const std::string& row : p.preview) shown.push_back(row);
    if (c.command == lines(13)) {
      ASSERT_EQ(shown.size(), 12u);
      EXPECT_EQ(shown[10], "  touch f11");
      EXPECT_EQ(shown[11], "  … 2 more lines · Ctrl+O");
    } else if (c.command == lines(12)) {
      EXPECT_EQ(shown.size(), 12u);
    } else {
      EXPECT_EQ(shown, c.preview) << c.command;
    }
    EXPECT_EQ(!p.full.empty(), c.full) << c.command;
  }
}

TEST(ConsentPromptKeys, EveryRowOfTheKeyTable) {
  using K = Answer::Kind;
  const KeyEvent up = make_key(KeyKind::Up);
  const KeyEvent down = make_key(KeyKind::Down);
  const KeyEvent enter = make_key(KeyKind::Enter);
  const std::vector<KeyCase> cases = {
      {"Down moves to the next row", {down}, 1, {}, ""},
      {"Up on the first row wraps to the last", {up}, 3, {}, ""},
      {"Down on the last row wraps to the first", {up, down}, 0, {}, ""},
      {"the arrows move the rows while a reason is being typed", {ch('n'), down, down}, 2, {}, ""},
      {"a digit answers with its row", {ch('2')}, 0, K::AllowAlways, ""},
      {"digit 4 is the auto row", {ch('4')}, 0, K::AllowAuto, ""},
      {"a digit past the rows is taken and does nothing", {ch('5')}, 0, {}, ""},
      {"Enter answers with the selected row", {down, down, enter}, 0, K::Refuse, ""},
      {"Enter with blank words answers with the selected row",
       {ch(' '), enter},
       0,
       K::AllowOnce,
       ""},
      {"Enter with words refuses with them as the reason",
       {ch('n'), ch('o'), ch(' '), enter},
       0,
       K::Refuse,
       "no"},
      {"Esc refuses", {make_key(KeyKind::Esc)}, 0, K::Refuse, ""},
      {"Ctrl+Y answers yolo even when its row is not offered",
       {char_key('y', kCtrl)},
       0,
       K::AllowYolo,
       ""},
      {"Ctrl+C refuses", {char_key('c', kCtrl)}, 0, K::Refuse, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    App app = plain_app();
    auto reply = open_prompt(app);
    ASSERT_TRUE(app.prompts.consent);
    ASSERT_EQ(app.prompts.consent->choices.size(), 4u);
    for (const KeyEvent& k : c.keys) (void)dispatch_key_event(app, k, t0);
    auto got = reply->try_recv();
    if (!c.answer) {
      EXPECT_FALSE(got);
      ASSERT_TRUE(app.prompts.consent);
      EXPECT_EQ(app.prompts.consent->selected, c.row);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, *c.answer);
    EXPECT_EQ(got->reason, c.reason);
    EXPECT_FALSE(app.prompts.consent);
  }
}

// "/permissions" typed into the line shows the rules and leaves the call's
// question open, instead of refusing with the command as the reason.
TEST(ConsentPromptKeys, PermissionsCommandKeepsThePromptOpen) {
  App app = plain_app();
  auto reply = open_prompt(app);
  set_input_text(app, " /permissions ");
  (void)dispatch_key_event(app, make_key(KeyKind::Enter), t0);
  EXPECT_FALSE(reply->try_recv());
  EXPECT_TRUE(app.prompts.consent);
  EXPECT_TRUE(app.line.input.empty());
  EXPECT_TRUE(app.text.pager.open);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
