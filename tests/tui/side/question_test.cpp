// Side questions (/btw) on the App's side and on their thread's side: the
// window's entries and answers, the body a side question sends, the calls it
// may run, and the pace of its answer text; and the input box under a mouse
// selection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/permit/setup.h"
#include "core/turn/reply_markers.h"
#include "json/jsonw.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tools/context.h"
#include "tui/app/app.h"
#include "tui/input/editor.h"
#include "tui/app/keys.h"
#include "tui/side/question.h"
#include "tui/side/window.h"
#include "tui/input/submit.h"
#include "tui/app/screen.h"
#include "tui/render_theme.h"

namespace vx::tui {
namespace VX_UNITY_ID {

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app(std::uint16_t columns = 60, std::uint16_t rows = 30) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = columns;
  options.rows = rows;
  return new_app(options, lookup);
}

void draw(App& app) {
  const int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_TRUE(draw_frame(app, fd, t0).has_value());
  ::close(fd);
}

SideAnswer answer(SideAnswerKind kind, std::uint32_t number, std::string text = {}) {
  SideAnswer a;
  a.kind = kind;
  a.number = number;
  a.text = std::move(text);
  return a;
}

// The window's own part, the session's spend and the screen it is drawn on.
struct SidePart {
  SideWindow side;
  SessionSpend spend;
  ScreenState screen;
  SidePart() {
    screen.theme = render_test::no_colour_theme();
    screen.columns = screen.content_width = 140;
  }
  bool submit(std::string_view line) { return submit_side_question(side, line, false); }
  void apply(const SideAnswer& a) { apply_side_answer(side, spend, a); }
};

TEST(SideWindow, OneQuestionAtATimeAndItsAnswerInTheWindow) {
  SidePart part;
  SideWindow& side = part.side;
  auto requests = std::make_shared<SideRequests>();
  int made = 0;
  side.factory = [&] {
    ++made;
    return requests;
  };
  EXPECT_TRUE(part.submit("/btw what is here?"));
  ASSERT_TRUE(side.open);
  auto sent = requests->try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->question, "what is here?");
  EXPECT_TRUE(sent->history.empty());
  // Asked again while the first runs: nothing is sent, no entry is added.
  EXPECT_TRUE(part.submit("/btw and this?"));
  EXPECT_FALSE(requests->try_recv());
  EXPECT_EQ(side.entries.size(), 1u);

  // An older question's answer changes nothing; this one's streams in.
  part.apply(answer(SideAnswerKind::Text, sent->number + 5, "stale"));
  part.apply(answer(SideAnswerKind::Text, sent->number, "A small\r\nproject.\n\tits\x01 tests"));
  SideAnswer done = answer(SideAnswerKind::Done, sent->number);
  done.usage.input = 12'345;
  done.usage.cache_read = 10'000;
  done.usage.output = 234;
  done.elapsed_ms = 1'250;
  done.end = SideEnd::Tool;
  done.tool = "bash";
  part.apply(done);
  // The answer's lines are rows of their own; what is unsafe inside a line
  // is shown in a visible form.
  const std::size_t width = part.screen.content_width;
  auto row = [&](std::string text) {
    std::size_t columns = 0;  // the texts here are one column a character
    for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    text.append(width - 4 - columns, ' ');
    return "│ " + text + " │";
  };
  std::vector<std::string> rows;
  const auto cursor = push_side_window(side, part.screen, rows);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[1], row("› what is here?"));
  EXPECT_EQ(rows[2], row("A small"));
  EXPECT_EQ(rows[3], row("project."));
  EXPECT_EQ(rows[4], row("    its^A tests"));
  // The next question's line holds the cursor, after its lead.
  EXPECT_EQ(rows[7], row("btw › "));
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->row, 7u);
  EXPECT_EQ(cursor->column, 8u);
  EXPECT_EQ(rows[9].find("└"), 0u);
  EXPECT_EQ(rows[5].find("│ input 12.3k, 81% cached · answer 234 · 1.2 s · it wanted to run bash: "
                         "a side question only reads"),
            0u)
      << rows[5];

  // The next question carries the first with its answer; closing the window
  // cuts what is still coming.
  auto further = start_side_question(side, "and the tests?", false);
  ASSERT_TRUE(further);
  send_side_question(side, std::move(*further));
  auto next = requests->try_recv();
  ASSERT_TRUE(next);
  ASSERT_EQ(next->history.size(), 1u);
  EXPECT_EQ(next->history[0].second, "A small\r\nproject.\n\tits\x01 tests");
  EXPECT_EQ(made, 1);
  close_side_question(side);
  EXPECT_FALSE(side.open);
  EXPECT_TRUE(next->cancel.is_set());
  // The closed thread is gone: the next question starts a new one, and the
  // cut answer's late words land nowhere.
  EXPECT_TRUE(side.entries.empty());
  auto fresh = start_side_question(side, "what else?", false);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->history.empty());
  EXPECT_GT(fresh->number, next->number);
  part.apply(answer(SideAnswerKind::Text, next->number, "late words"));
  ASSERT_EQ(side.entries.size(), 1u);
  EXPECT_TRUE(side.entries[0].answer.empty());
}

// The session's own model is priced by its list price, cached input at a
// tenth, and the money joins the session's total; another model shows only
// the money its reply reported.
TEST(SideWindow, TheFooterTellsTheCostAndTheTotalTakesIt) {
  struct Case {
    std::string backend;
    std::optional<std::uint64_t> reported;
    std::string money;  // empty: none shown
    std::uint64_t total;
  };
  const Case cases[] = {
      {"m@a", std::nullopt, " · ~$0.01 · ", 13'545'000'000},
      {"m@a", 1'000'000'000'000, " · ~$1.01 · ", 1'013'545'000'000},
      {"other@a", 2'000'000'000, " · <$0.01 · ", 2'000'000'000},
      {"other@a", std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    SidePart part;
    part.spend.current.model = "m";
    part.spend.current.account = "a";
    part.spend.current.price = ModelPrice{3'000'000, 15'000'000};
    auto requests = std::make_shared<SideRequests>();
    part.side.factory = [&] { return requests; };
    ASSERT_TRUE(part.submit("/btw what is here?"));
    auto sent = requests->try_recv();
    ASSERT_TRUE(sent);
    SideAnswer done = answer(SideAnswerKind::Done, sent->number);
    done.backend_key = c.backend;
    done.usage.input = 12'345;
    done.usage.cache_read = 10'000;
    done.usage.output = 234;
    done.usage.cost = c.reported;
    done.elapsed_ms = 1'250;
    part.apply(done);
    const std::string& footer = part.side.entries.back().footer;
    EXPECT_TRUE(footer.starts_with("input 12.3k, 81% cached · answer 234")) << footer;
    if (c.money.empty())
      EXPECT_EQ(footer, "input 12.3k, 81% cached · answer 234 · 1.2 s") << c.backend;
    else
      EXPECT_NE(footer.find(c.money), std::string::npos) << footer;
    EXPECT_EQ(part.spend.total, c.total) << c.backend;
  }
}

TEST(SideWindow, TabTakesTheTrimmedAnswerWhichThenGoesAsAMessage) {
  const struct {
    std::string_view line_before;
    std::string_view line_after;
  } cases[] = {{"", "/help x"}, {"  ", "/help x"}, {"see ", "see /help x"}};
  for (const auto& c : cases) {
    App app = plain_app();
    auto requests = std::make_shared<SideRequests>();
    app.side.factory = [&] { return requests; };
    (void)submit_input(app, "/btw which command?", t0);
    auto sent = requests->try_recv();
    ASSERT_TRUE(sent);
    app.line.input = std::string(c.line_before);
    app.line.cursor = app.line.input.size();
    // No whole answer yet: Tab keeps the window and says so.
    (void)dispatch_key_event(app, make_key(KeyKind::Tab), t0);
    EXPECT_TRUE(app.side.open);
    EXPECT_EQ(app.side.status, "nothing to keep yet: no whole answer");
    (void)handle_event(app, answer(SideAnswerKind::Text, sent->number, "  /help x\n"), t0);
    (void)handle_event(app, answer(SideAnswerKind::Done, sent->number), t0);
    (void)dispatch_key_event(app, make_key(KeyKind::Tab, kShift), t0);
    EXPECT_FALSE(app.side.open);
    EXPECT_EQ(app.line.input, c.line_after);
    // Enter on the model's words, untouched, sends them to the model; they
    // never run as the command they look like.
    const AppAction sent_line = dispatch_key_event(app, make_key(KeyKind::Enter), t0);
    EXPECT_TRUE(std::holds_alternative<ActStartTurn>(sent_line)) << c.line_before;
  }
  // Once the person edits the line, a command in it runs as typed.
  App app = plain_app();
  app.line.model_line = "/help";
  app.line.input = "/help";
  app.line.cursor = 5;
  (void)dispatch_key_event(app, char_key(' '), t0);
  (void)dispatch_key_event(app, make_key(KeyKind::Backspace), t0);
  EXPECT_FALSE(std::holds_alternative<ActStartTurn>(dispatch_key_event(app, make_key(KeyKind::Enter), t0)));
}

std::string notices_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

void type_text(App& app, std::string_view text) {
  for (char c : text) (void)dispatch_key_event(app, char_key(static_cast<unsigned char>(c)), t0);
}

// The window takes every key but Ctrl+D while it is open: its own line for the
// next question (the main input keeps its words), a follow-up typed while an
// answer streams kept with a status, pastes, scrolling, Ctrl+K's note, and the
// keys that close it without touching the turn or arming the quit.
TEST(SideWindow, TheWindowsKeys) {
  App app = plain_app(60, 40);
  auto requests = std::make_shared<SideRequests>();
  app.side.factory = [&] { return requests; };
  app.line.input = "mine";
  app.line.cursor = 4;
  (void)submit_input(app, "/btw first?", t0);
  auto first = requests->try_recv();
  ASSERT_TRUE(first);

  type_text(app, "next?");
  EXPECT_EQ(app.side.field.text, "next?");
  EXPECT_EQ(app.line.input, "mine");
  // Asked while the answer still comes: nothing is sent, the words stay.
  (void)dispatch_key_event(app, make_key(KeyKind::Enter), t0);
  EXPECT_FALSE(requests->try_recv());
  EXPECT_EQ(app.side.field.text, "next?");
  EXPECT_EQ(app.side.status, "the answer is still coming: wait for it, or Esc");
  (void)dispatch_key_event(app, char_key('k', kCtrl), t0);
  EXPECT_TRUE(app.side.open);
  EXPECT_EQ(app.side.status, "nothing to keep yet: no whole answer");

  std::string long_answer = "one\r\ntwo";
  for (int i = 0; i < 30; ++i) long_answer += "\nline " + std::to_string(i);
  (void)handle_event(app, answer(SideAnswerKind::Text, first->number, long_answer), t0);
  (void)handle_event(app, answer(SideAnswerKind::Done, first->number), t0);
  (void)dispatch_key_event(app, make_key(KeyKind::Enter), t0);
  auto second = requests->try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->question, "next?");
  EXPECT_TRUE(app.side.field.text.empty());
  (void)handle_event(app, answer(SideAnswerKind::Text, second->number, "three"), t0);
  (void)handle_event(app, answer(SideAnswerKind::Done, second->number), t0);

  // The page keys and the wheel scroll the window's text; reaching its end
  // follows it again.
  draw(app);
  ASSERT_GT(app.side.content_rows, app.side.view_rows);
  const std::size_t end = app.side.content_rows - app.side.view_rows;
  EXPECT_EQ(app.side.scroll, end);
  const struct {
    KeyKind key;
    std::size_t scroll;
    bool follow;
  } scrolls[] = {{KeyKind::PageUp, end - app.side.view_rows, false},
                 {KeyKind::Down, end - app.side.view_rows + 1, false},
                 {KeyKind::WheelForward, end - app.side.view_rows + 4, false},
                 {KeyKind::PageDown, end, true},
                 {KeyKind::Up, end - 1, false},
                 {KeyKind::WheelBack, end - 4, false}};
  for (const auto& c : scrolls) {
    (void)dispatch_key_event(app, make_key(c.key), t0);
    EXPECT_EQ(app.side.scroll, c.scroll) << static_cast<int>(c.key);
    EXPECT_EQ(app.side.follow, c.follow) << static_cast<int>(c.key);
  }

  // A paste goes into the question's line, its lines joined by blanks.
  (void)handle_event(app, InputBytes{"\x1b[200~pasted\x01 words\nsecond\tline\x1b[201~"}, t0);
  EXPECT_EQ(app.side.field.text, "pasted words second line");
  (void)dispatch_key_event(app, char_key('u', kCtrl), t0);
  EXPECT_TRUE(app.side.field.text.empty());

  // Ctrl+K: every finished question and its answer, as one note.
  (void)dispatch_key_event(app, char_key('k', kCtrl), t0);
  EXPECT_FALSE(app.side.open);
  const std::string notes = notices_text(app);
  EXPECT_NE(notes.find("btw › first?\n  one\n  two\n  line 0\n"), std::string::npos) << notes;
  EXPECT_NE(notes.find("  line 29\nbtw › next?\n  three\n"), std::string::npos) << notes;
  EXPECT_EQ(app.line.input, "mine");

  // Esc, Ctrl+C and Enter on an empty line close the window; the quit is not armed.
  for (KeyEvent key : {make_key(KeyKind::Esc), char_key('c', kCtrl), make_key(KeyKind::Enter)}) {
    (void)submit_input(app, "/btw", t0);
    ASSERT_TRUE(app.side.open);
    type_text(app, "  ");
    const AppAction a = dispatch_key_event(app, key, t0);
    EXPECT_FALSE(app.side.open) << static_cast<int>(key.kind());
    EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
    EXPECT_FALSE(app.furniture.quit_asked_once);
  }
  // Ctrl+D goes on to the main screen, which asks to quit.
  (void)submit_input(app, "/btw", t0);
  app.line.input.clear();
  app.line.cursor = 0;
  EXPECT_EQ(app_action_kind(dispatch_key_event(app, char_key('d', kCtrl), t0)),
            AppActionKind::Quit);
}

TEST(SideWindow, AQuestionWithNoWayToTheModelFailsAtOnce) {
  SideWindow side;
  EXPECT_TRUE(submit_side_question(side, "/btw anyone there?", false));
  ASSERT_EQ(side.entries.size(), 1u);
  EXPECT_EQ(side.entries[0].state, 4);
  EXPECT_EQ(side.entries[0].footer,
            "no answer: there is no way to reach the model for a side question here");
  // "/btw" alone opens the window and sends nothing; a word that only starts
  // with it is no side question.
  SideWindow other;
  EXPECT_TRUE(submit_side_question(other, "/btw", false));
  EXPECT_TRUE(other.open);
  EXPECT_TRUE(other.entries.empty());
  SideWindow third;
  EXPECT_FALSE(submit_side_question(third, "/btwx", false));
  EXPECT_FALSE(third.open);
}

TEST(SideBody, TheQuestionGoesAfterTheConversationWithoutTheFollowUpsRule) {
  std::string rule;
  json::json_escape_append(rule, core::kFollowUpsInstruction);
  struct Case {
    ai::Wire wire;
    std::string body;
    std::string after;  // the body with the rule removed
    std::size_t insert;
  };
  const std::string anthropic = R"({"model":"m","system":"Be brief.)" + rule +
                                R"(","messages":[{"role":"user","content":"hi"}]})";
  const std::string chat_no_system =
      R"({"messages":[{"role":"user","content":"x)" + rule + R"("}]})";
  const std::string gemini_empty = R"({"contents":[]})";
  const Case cases[] = {
      {ai::Wire::Anthropic, anthropic,
       R"({"model":"m","system":"Be brief.","messages":[{"role":"user","content":"hi"}]})",
       anthropic.size() - 2},
      // Chat Completions: the rule counts only in a first message of the system.
      {ai::Wire::ChatCompletions, chat_no_system, chat_no_system, chat_no_system.size() - 2},
      {ai::Wire::Gemini, gemini_empty, gemini_empty, gemini_empty.size() - 2},
  };
  for (const Case& c : cases) {
    std::string body = c.body;
    remove_follow_ups_rule(body, c.wire);
    EXPECT_EQ(body, c.after);
    EXPECT_EQ(side_insertion_point(c.body, c.wire), c.insert) << c.body;
  }
  EXPECT_FALSE(side_insertion_point(R"({"messages":{}})", ai::Wire::Anthropic));
}

TEST(SideCalls, OnlyReadsInsideTheDirectoryThatThePermissionsAllow) {
  test::TempDir project;
  test::TempDir config;
  std::ofstream(project.path() / "notes.txt") << "notes\n";
  std::ofstream(project.path() / "ask.txt") << "ask\n";
  std::ofstream(project.path() / ".env") << "TOKEN=1\n";
  std::ofstream(config.path() / "permissions.toml")
      << "deny = [\"read(.env)\"]\nask = [\"read(ask.txt)\"]\n";
  SideThreadState state;
  state.tools = std::make_shared<tools::ToolContext>();
  state.tools->root = project.path().string();
  state.permit = std::make_shared<core::permit::PermitState>(core::permit::new_permit_state(
      core::PermissionMode::Ask, project.path().string(), config.path().string()));
  struct Case {
    std::string tool;
    std::string args;
    std::string refusal;  // a part of it; empty: the call runs
  };
  const Case cases[] = {
      {"read", R"({"path":"notes.txt"})", ""},
      {"grep", R"({"pattern":"x"})", ""},
      {"bash", R"({"command":"ls"})", "`bash` does not run in a side question"},
      {"read", R"({"path":"../x"})", "`../x` is not inside the working directory"},
      {"read", R"({"path":"missing.txt"})", "is not inside the working directory"},
      // A deny rule holds here as for the session's own calls; a call that
      // would be asked about does not run, as nobody is asked.
      {"read", R"({"path":".env"})", "call not permitted"},
      {"read", R"({"path":"ask.txt"})", "a side question asks nothing"},
  };
  for (const Case& c : cases) {
    const auto refused = side_call_refusal(state, "id", c.tool, c.args);
    if (c.refusal.empty()) {
      EXPECT_FALSE(refused) << c.tool << " " << c.args << ": " << *refused;
    } else {
      ASSERT_TRUE(refused) << c.tool << " " << c.args;
      EXPECT_NE(refused->find(c.refusal), std::string::npos) << *refused;
    }
  }
}

TEST(SideSinkPace, TextGoesAtMostEveryFortyMillisecondsAndNothingIsLost) {
  auto ui = std::make_shared<UiSender>();
  SideSink sink{ui, 7, {}, t0, true};
  std::string all;
  for (int ms = 1; ms <= 200; ++ms) {
    side_sink_text(sink, "ab", t0 + std::chrono::milliseconds(ms));
    all += "ab";
  }
  side_sink_activity(sink);
  side_sink_flush(sink);
  std::string got;
  int texts = 0, activity = 0;
  while (auto e = ui->try_recv()) {
    const auto& a = std::get<SideAnswer>(*e);
    EXPECT_EQ(a.number, 7u);
    if (a.kind == SideAnswerKind::Text) {
      ++texts;
      got += a.text;
    } else {
      ++activity;
    }
  }
  EXPECT_EQ(got, all);
  EXPECT_EQ(activity, 1);
  EXPECT_LE(texts, 6);  // five forwards in 200 ms, and the remainder
}

TEST(InputSelection, BackspaceOverASelectionInTheInputDeletesIt) {
  App app = plain_app();
  app.furniture.sidebar_mode = 0;
  set_input_text(app, "hello world again");
  draw(app);
  const ScreenPainter& p = screen_painter(app);
  const int row = static_cast<int>(p.transcript_height + app.screen.rows_above_input - p.bottom_skipped);
  auto cell = [](int col, int r, char end = 'M', int button = 0) {
    return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
           std::to_string(r + 1) + end;
  };
  // "world" is at columns 8 to 12: two columns of "› " come first.
  (void)handle_event(app, InputBytes{cell(8, row) + cell(12, row, 'M', 32) + cell(12, row, 'm')}, t0);
  (void)handle_event(app, InputBytes{"\x7f"}, t0);
  EXPECT_EQ(app.line.input, "hello  again");
  EXPECT_EQ(app.line.cursor, 6u);
  EXPECT_EQ(screen_painter(app).selection_state, 0u);
  // Without a selection Backspace edits as always.
  (void)handle_event(app, InputBytes{"\x7f"}, t0);
  EXPECT_EQ(app.line.input, "hello again");
}

TEST(SidebarWheel, TheWheelOverTheSidebarScrollsItWithinItsRows) {
  // A short screen: the sidebar's rows run past its foot.
  App app = plain_app(140, 3);
  app.furniture.sidebar_mode = 2;
  draw(app);
  const std::size_t count = app.furniture.sidebar.rows.count;
  ASSERT_GT(count, app.screen.rows);
  auto wheel = [&](int button) {
    (void)handle_event(app, InputBytes{"\x1b[<" + std::to_string(button) + ";136;2M"}, t0);
    draw(app);
  };
  const std::size_t most = count - app.screen.rows;
  wheel(65);  // down
  EXPECT_EQ(app.furniture.sidebar.scroll, std::min<std::size_t>(3, most));
  const ScreenPainter& p = screen_painter(app);
  ASSERT_GT(p.sidebar_count, 0u);
  EXPECT_NE(p.sidebar_rows[0].find(app.furniture.sidebar.rows.rows[app.furniture.sidebar.scroll].substr(0, 4)),
            std::string::npos);
  for (int i = 0; i < 50; ++i) wheel(65);
  EXPECT_EQ(app.furniture.sidebar.scroll, most);
  for (int i = 0; i < 50; ++i) wheel(64);  // up, never past the top
  EXPECT_EQ(app.furniture.sidebar.scroll, 0u);
  EXPECT_EQ(screen_painter(app).scrollback.scroll_offset, 0u);  // the transcript stays
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
