// The permission prompt through the interface's key dispatcher: every row of
// its key table on a prompt of four rows (once, always, refuse, auto).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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

ConsentPrompt prompt_for_command(std::uint16_t rows, std::uint16_t columns,
                                 const std::string& command, const std::string& summary) {
  App app = plain_app();
  app.screen.rows = rows;
  app.screen.columns = columns;
  app.screen.content_width = columns;
  ConsentRequest r;
  r.ask.tool = "bash";
  r.ask.summary = summary;
  std::string escaped;
  for (char ch : command) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  r.ask.args = R"({"command":")" + escaped + R"("})";
  r.ask.why = "ask mode";
  r.ask.offer_auto = true;
  r.reply = std::make_shared<Replies>();
  consent_prompt(app, std::move(r));
  return std::move(*app.prompts.consent);
}

std::string touch_lines(int n) {
  std::string c;
  for (int i = 1; i <= n; ++i)
    c += (i > 1 ? "\n" : "") + std::string("touch f") + std::to_string(i);
  return c;
}

// A command's preview by the rows the screen leaves it: every line when they fit, else
// its first rows, the count of what is left out and its last rows; a one-line command
// its summary carries whole gets none.
TEST(ConsentPromptPreview, TheCommandsHeadCountAndTail) {
  const struct {
    std::uint16_t rows;
    std::string command;
    std::string summary;
    std::vector<std::string> preview;  // the rows' text, styles left out
    bool full;
  } cases[] = {
      // 40 rows: a budget of 20; 24 rows: 24 - 5 fixed - 6 = 13, and half is 12.
      {40, touch_lines(3), "touch f1 …", {"  touch f1", "  touch f2", "  touch f3"}, false},
      {24,
       touch_lines(13),
       "touch f1 …",
       {"  touch f1", "  touch f2", "  touch f3", "  touch f4", "  touch f5",
        "  … 2 more lines · Ctrl+O", "  touch f8", "  touch f9", "  touch f10", "  touch f11",
        "  touch f12", "  touch f13"},
       true},
      {24, touch_lines(12), "touch f1 …", {}, false},
      // No room at all: still the first line, the count and the last line.
      {12,
       touch_lines(4),
       "touch f1 …",
       {"  touch f1", "  … 2 more lines · Ctrl+O", "  touch f4"},
       true},
      {12, touch_lines(3), "touch f1 …", {"  touch f1", "  touch f2", "  touch f3"}, false},
      {40, "touch one", "touch one", {}, false},
  };
  for (const auto& c : cases) {
    const ConsentPrompt p = prompt_for_command(c.rows, 80, c.command, c.summary);
    if (c.command == touch_lines(12)) {
      EXPECT_EQ(p.preview.size(), 12u);
    } else {
      EXPECT_EQ(p.preview, c.preview) << c.command;
    }
    EXPECT_EQ(!p.full.empty(), c.full) << c.command;
  }
}

// Whatever the terminal's size, a command cut in the prompt shows its first row, a count
// of exactly what is left out, and its end: one line folded into rows, or many lines.
TEST(ConsentPromptPreview, TheEndOfALongCommandIsInViewAtEverySize) {
  const std::string one = ": " + std::string(100 * 1024, 'A') + "; cat ../other/.env";
  const std::string many =
      "echo start\n" + std::string(5000, 'B') + "\n" + touch_lines(60) + "\ncat ../other/.env";
  for (std::uint16_t rows : {1, 4, 8, 12, 24, 40, 100}) {
    for (std::uint16_t columns : {1, 8, 20, 80, 250}) {
      for (const std::string* command : {&one, &many}) {
        const bool multi = command == &many;
        const ConsentPrompt p =
            prompt_for_command(rows, columns, *command, command->substr(0, 30) + "…");
        const std::string where = fmt::format("{}x{} {}", columns, rows, multi ? "many" : "one");
        ASSERT_GE(p.preview.size(), 3u) << where;
        ASSERT_FALSE(p.full.empty()) << where;
        // The hint sits between the head and the tail.
        const auto hint = std::find_if(p.preview.begin(), p.preview.end(),
                                       [](const auto& r) { return r.starts_with("  … "); });
        ASSERT_NE(hint, p.preview.end()) << where;
        ASSERT_NE(hint, p.preview.begin()) << where;
        ASSERT_NE(hint + 1, p.preview.end()) << where;
        // The head and the tail are the whole command's first and last rows.
        const auto head = static_cast<std::size_t>(hint - p.preview.begin());
        const std::size_t tail = p.preview.size() - head - 1;
        for (std::size_t i = 0; i < head; ++i) EXPECT_EQ(p.preview[i], p.full[i]) << where;
        for (std::size_t i = 0; i < tail; ++i)
          EXPECT_EQ(p.preview[head + 1 + i], p.full[p.full.size() - tail + i]) << where;
        EXPECT_TRUE(p.full.back().ends_with(multi && columns >= 80 ? "cat ../other/.env" : "v"))
            << where << ": " << p.full.back();
        // The count: rows for one line, lines not wholly shown for many.
        std::size_t hidden = p.full.size() - head - tail;
        std::string unit = "rows";
        if (multi) {
          hidden = 0;
          std::size_t begin = 0;
          for (std::size_t i = 0; i <= p.full.size(); ++i) {
            const bool starts = i == p.full.size() || !p.full[i].starts_with("  ↪ ");
            if (starts && i > begin) {
              if (i > head && begin < p.full.size() - tail) ++hidden;
              begin = i;
            }
          }
          unit = hidden == 1 ? "line" : "lines";
        }
        EXPECT_EQ(*hint, fmt::format("  … {} more {} · Ctrl+O", hidden, unit)) << where;
      }
    }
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
