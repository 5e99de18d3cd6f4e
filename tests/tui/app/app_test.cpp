#include "tui/app/app.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/schedule/list.h"
#include "platform/env.h"
#include "tui/app/calls.h"
#include "tui/app/frame.h"
#include "tui/app/screen.h"
#include "tui/commands/calls.h"
#include "tui/input/editor.h"
#include "tui/prompts/consent.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/turn.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

// The fake clock every handler runs on.
const platform::MonoTime t0{std::chrono::seconds(1000)};

App make_app(bool colour = false, std::uint16_t columns = 100, std::uint16_t rows = 30) {
  std::vector<platform::EnvPair> env;
  if (!colour) env.push_back({"NO_COLOR", "1"});
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.columns = columns;
  options.rows = rows;
  options.account = "acme";
  options.provider = "openai";
  return new_app(options, lookup);
}

AppActionKind kind_of(const AppAction& a) {
  return app_action_kind(a);
}

AppAction type(App& app, std::string_view bytes, platform::MonoTime now = t0) {
  return handle_event(app, InputBytes{std::string(bytes)}, now);
}

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

core::TurnEvent text_event(std::string text) {
  return core::TurnEvent::notice(core::TurnEventKind::Text, std::move(text));
}

// Starts a turn with "go" and returns its request.
TurnRequest start_turn(App& app) {
  AppAction a = type(app, "go\r");
  EXPECT_EQ(kind_of(a), AppActionKind::StartTurn);
  return std::get<ActStartTurn>(std::move(a)).request;
}

TEST(AppInput, EnterThenMoreKeysInOneReadStartsTheTurnAndKeepsTheRest) {
  App app = make_app();
  AppAction a = type(app, "hi\r/");
  ASSERT_EQ(kind_of(a), AppActionKind::StartTurn);
  EXPECT_EQ(std::get<ActStartTurn>(a).request.text, "hi");
  EXPECT_EQ(app.turn.run_state, RunState::Working);
  EXPECT_EQ(app.line.input, "");
  ASSERT_TRUE(app_has_buffered_input(app));
  EXPECT_EQ(kind_of(decode_buffered_input(app, t0)), AppActionKind::Nothing);
  EXPECT_EQ(app.line.input, "/");
  EXPECT_FALSE(app_has_buffered_input(app));
  EXPECT_NE(rows_text(app).find("▌ hi"), std::string::npos);
  // A key after Enter whose own action would replace the turn's waits too.
  App other = make_app();
  ASSERT_EQ(kind_of(type(other, "hi\r\x03")), AppActionKind::StartTurn);
  EXPECT_EQ(kind_of(decode_buffered_input(other, t0)), AppActionKind::StopTurn);
}

TEST(AppInput, EndOfInputQuitsEvenAfterOtherKeys) {
  App app = make_app();
  EXPECT_EQ(kind_of(type(app, "")), AppActionKind::Quit);
  // Ctrl+D on an empty line ends the decoding of the rest of the read.
  App other = make_app();
  EXPECT_EQ(kind_of(type(other,
                         "\x04"
                         "abc")),
            AppActionKind::Quit);
  EXPECT_EQ(other.line.input, "");
}

TEST(AppInput, CtrlCTwiceAtRestQuitsAndAnyOtherKeyDisarmsIt) {
  App app = make_app();
  EXPECT_EQ(kind_of(type(app, "\x03")), AppActionKind::Nothing);
  EXPECT_TRUE(app.furniture.quit_asked_once);
  EXPECT_EQ(kind_of(type(app, "x")), AppActionKind::Nothing);
  EXPECT_FALSE(app.furniture.quit_asked_once);
  // Ctrl+C with words wipes them; on the empty line it arms; the second quits.
  EXPECT_EQ(kind_of(type(app, "\x03")), AppActionKind::Nothing);
  EXPECT_EQ(app.line.input, "");
  EXPECT_EQ(kind_of(type(app, "\x03")), AppActionKind::Nothing);
  EXPECT_EQ(kind_of(type(app, "\x03")), AppActionKind::Quit);
}

TEST(AppInput, CtrlCDuringATurnGivesBackTheQueueAndEndsInterrupted) {
  App app = make_app();
  start_turn(app);
  EXPECT_EQ(kind_of(type(app, "first\r")), AppActionKind::Nothing);
  EXPECT_EQ(kind_of(type(app, "second\r")), AppActionKind::Nothing);
  ASSERT_EQ(app.turn.queue.size(), 2u);
  EXPECT_EQ(kind_of(type(app, "\x03")), AppActionKind::StopTurn);
  EXPECT_EQ(app.turn.run_state, RunState::Stopping);
  EXPECT_EQ(app.line.input, "first\nsecond");
  EXPECT_TRUE(app.turn.queue.empty());
  render_frame(app);
  ASSERT_GE(app.screen.frame_rows.size(), app.screen.rows_above_input + 2);
  EXPECT_EQ(app.screen.frame_rows[app.screen.rows_above_input], "› first");
  EXPECT_EQ(app.screen.frame_rows[app.screen.rows_above_input + 1], "  second");
  EXPECT_EQ(app.screen.cursor_row, app.screen.rows_above_input + 1);
  EXPECT_EQ(app.screen.cursor_column, 2u + 6u);
  // Even a failure that names a rate limit arms no retry once interrupted.
  AppAction end = handle_event(app, TurnFailed{std::string("rate limit"), {}}, t0 + 1s);
  EXPECT_EQ(kind_of(end), AppActionKind::Nothing);
  EXPECT_EQ(app.turn.run_state, RunState::Idle);
  EXPECT_FALSE(app.turn.retry);
  EXPECT_NE(rows_text(app).find("⨯ interrupted"), std::string::npos);
}

TEST(AppInput, AQueuedMessageStartsWhenTheTurnEnds) {
  App app = make_app();
  start_turn(app);
  (void)type(app, "next\r");
  AppAction a = handle_event(app, TurnCompleted{}, t0 + 1s);
  ASSERT_EQ(kind_of(a), AppActionKind::StartTurn);
  EXPECT_EQ(std::get<ActStartTurn>(a).request.text, "next");
  EXPECT_EQ(app.turn.run_state, RunState::Working);
}

TEST(AppInput, ALoneEscWaitsForItsDeadlineThenInterrupts) {
  App app = make_app();
  start_turn(app);
  EXPECT_EQ(kind_of(type(app, "\x1b", t0)), AppActionKind::Nothing);
  ASSERT_TRUE(app.line.esc_deadline);
  EXPECT_EQ(*app.line.esc_deadline, t0 + 50ms);
  EXPECT_EQ(kind_of(app_timer_step(app, t0 + 49ms)), AppActionKind::NothingDue);
  EXPECT_EQ(kind_of(app_timer_step(app, t0 + 50ms)), AppActionKind::StopTurn);
  // The rest of an arrow key that arrives in time is the arrow, not Esc.
  App other = make_app();
  (void)type(other, "ab");
  (void)type(other, "\x1b");
  (void)type(other, "[D");
  EXPECT_FALSE(other.line.esc_deadline);
  EXPECT_EQ(other.line.cursor, 1u);
}

TEST(AppInput, AHugePasteIsFoldedAndSentWhole) {
  App app = make_app();
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "line of a large paste " + std::to_string(i) + "\n";
  ASSERT_GT(big.size(), 2'000'000u);
  (void)type(app, "\x1b[200~" + big + "\x1b[201~");
  EXPECT_EQ(app.line.input, "[paste #1 · 100000 lines]");
  AppAction a = type(app, "\r");
  ASSERT_EQ(kind_of(a), AppActionKind::StartTurn);
  EXPECT_EQ(std::get<ActStartTurn>(a).request.text, big);
}

TEST(AppEditor, HistoryAndLineKeys) {
  App app = make_app();
  start_turn(app);
  (void)handle_event(app, TurnCompleted{}, t0);
  (void)type(app, "abc def");
  (void)type(app, "\x17");  // Ctrl+W
  EXPECT_EQ(app.line.input, "abc ");
  (void)type(app, "\x15");  // Ctrl+U
  EXPECT_EQ(app.line.input, "");
  (void)type(app, "\x1b[A");  // Up: the last request
  EXPECT_EQ(app.line.input, "go");
  (void)type(app, "\x1b[B");  // Down: back to the draft
  EXPECT_EQ(app.line.input, "");
  // A backslash before Enter makes a line break instead of sending.
  (void)type(app, "one\\");
  EXPECT_EQ(kind_of(type(app, "\r")), AppActionKind::Nothing);
  EXPECT_EQ(app.line.input, "one\n");
}

ConsentRequest consent(std::string tool, std::string args,
                       std::shared_ptr<platform::Channel<core::permit::PermissionAnswer>> reply) {
  ConsentRequest r;
  r.ask.tool = std::move(tool);
  r.ask.summary = "touch made";
  r.ask.args = std::move(args);
  r.ask.rule = "bash(touch *)";
  r.ask.why = "not allowed yet";
  r.reply = std::move(reply);
  return r;
}

TEST(AppConsent, KeysAnswerTheAskerAndTheNextRequestOpens) {
  using K = core::permit::PermissionAnswer::Kind;
  App app = make_app();
  start_turn(app);
  auto first = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  auto second = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  auto third = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  (void)handle_event(app, Consent{consent("bash", R"({"command":"touch made"})", first)}, t0);
  (void)handle_event(app, Relay{RelayKind::ConsentRun, consent("bash", "{}", second), {}, {}}, t0);
  (void)handle_event(app, Consent{consent("bash", "{}", third)}, t0);
  ASSERT_TRUE(app.prompts.consent);
  EXPECT_EQ(app.prompts.consent->choices.size(), 3u);
  render_frame(app);
  const WorkingState ws = working_state_text(app);
  EXPECT_NE(ws.kind, 0);
  // "1": allow; Esc: refuse; typed words and Enter: refused with them.
  (void)type(app, "1");
  EXPECT_EQ(first->recv()->kind, K::AllowOnce);
  ASSERT_TRUE(app.prompts.consent);
  (void)type(app, "\x1b");
  (void)app_timer_step(app, t0 + 1s);
  EXPECT_EQ(second->recv()->kind, K::Refuse);
  EXPECT_EQ(app.turn.run_state, RunState::Working);  // Esc refused, it did not interrupt
  (void)type(app, "not now\r");
  auto answer = third->recv();
  EXPECT_EQ(answer->kind, K::Refuse);
  EXPECT_EQ(answer->reason, "not now");
  EXPECT_FALSE(app.prompts.consent);
  EXPECT_EQ(app.line.input, "");
}

TEST(AppConsent, AnEditShowsItsDiffAndTheEndOfTheTurnRefusesWhatWaits) {
  App app = make_app();
  start_turn(app);
  auto reply = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  auto waiting = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  (void)handle_event(
      app, Consent{consent("edit", R"({"path":"a.txt","old":"alpha\n","new":"beta\n"})", reply)},
      t0);
  (void)handle_event(app, Consent{consent("bash", "{}", waiting)}, t0);
  ASSERT_TRUE(app.prompts.consent);
  std::string preview;
  for (const auto& r : app.prompts.consent->preview) preview += r + "\n";
  EXPECT_NE(preview.find("- alpha"), std::string::npos) << preview;
  EXPECT_NE(preview.find("+ beta"), std::string::npos) << preview;
  (void)handle_event(app, TurnCompleted{}, t0 + 1s);
  EXPECT_FALSE(app.prompts.consent);
  EXPECT_FALSE(reply->recv());  // closed unanswered: the asker refuses
  EXPECT_FALSE(waiting->recv());
}

// On a short screen the call's text keeps its head (the tool and the start of the call) in
// view above the choices; its tail gives way.
TEST(AppConsent, OnAShortScreenTheCallsHeadStaysInView) {
  for (const std::uint16_t rows : {9, 30}) {
    App app = make_app(false, 50, rows);
    start_turn(app);
    const std::string command =
        "touch a-file-with-a-long-name-that-goes-on-and-on-past-the-width-of-the-window-and-"
        "further-still-to-make-many-rows-of-the-call";
    auto reply = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
    ConsentRequest ask = consent("bash", R"({"command":")" + command + R"("})", reply);
    ask.ask.summary = command;
    (void)handle_event(app, Consent{std::move(ask)}, t0);
    render_frame(app);
    // What the painter shows: the last rows, one row left for the transcript.
    const std::size_t used = app.screen.frame_rows_used;
    const std::size_t shown = std::min<std::size_t>(used, rows - 1u);
    std::string screen;
    for (std::size_t i = used - shown; i < used; ++i) screen += app.screen.frame_rows[i] + "\n";
    // The command's end is never out of sight; with room, its tool and head are in view too.
    EXPECT_NE(screen.find("-rows-of-the-call"), std::string::npos) << rows << "\n" << screen;
    if (rows >= 30) {
      EXPECT_NE(screen.find("bash"), std::string::npos) << rows << "\n" << screen;
      EXPECT_NE(screen.find("touch"), std::string::npos) << rows << "\n" << screen;
    }
    EXPECT_NE(screen.find("1. "), std::string::npos) << screen;
  }
}

// Ctrl+O opens a cut command whole, a page at a time; its last row stays in view under the
// count of the rows between, on the first page and after PgDn alike.
TEST(AppConsent, TheWholeCommandOnCtrlOKeepsItsEndInView) {
  App app = make_app(false, 80, 24);
  start_turn(app);
  std::string command = ": " + std::string(20000, 'A') + "; cat ../other/.env";
  auto reply = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  ConsentRequest ask = consent("bash", R"({"command":")" + command + R"("})", reply);
  ask.ask.summary = command.substr(0, 30);
  (void)handle_event(app, Consent{std::move(ask)}, t0);
  (void)dispatch_key_event(app, char_key('o', kCtrl), t0);
  ASSERT_TRUE(app.prompts.consent && app.prompts.consent->expanded);
  for (int page = 0; page < 3; ++page) {
    render_frame(app);
    std::string screen;
    for (std::size_t i = 0; i < app.screen.frame_rows_used; ++i)
      screen += app.screen.frame_rows[i] + "\n";
    EXPECT_NE(screen.find("cat ../other/"), std::string::npos) << page << "\n" << screen;
    EXPECT_NE(screen.find("rows below"), std::string::npos) << page << "\n" << screen;
    (void)dispatch_key_event(app, make_key(KeyKind::PageDown), t0);
  }
}

// A window too large for a short screen says so in one row, and that row stays in view
// whatever else the frame holds: the window takes the keys.
TEST(AppFrame, AWindowTooLargeForTheScreenKeepsItsOneRow) {
  for (const std::uint16_t rows : {3, 4, 5, 6}) {
    App app = make_app(false, 60, rows);
    app.schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
    ASSERT_TRUE(run_slash_command(app, "/schedule", t0));
    ASSERT_TRUE(app.schedules.view.open);
    render_frame(app);
    const std::size_t used = app.screen.frame_rows_used;
    const std::size_t shown = std::min<std::size_t>(used, rows - 1u);
    std::string screen;
    for (std::size_t i = used - shown; i < used; ++i) screen += app.screen.frame_rows[i] + "\n";
    EXPECT_NE(screen.find("schedule: make the window larger; Esc closes"), std::string::npos)
        << rows << "\n"
        << screen;
  }
}

// Beside the sidebar the diff has the transcript's columns only: a side-by-side view as wide
// as the screen would lose its right half under the sidebar. Once the edit ran, its result
// names the line it began at and the rows are numbered from there.
TEST(AppConsent, AnEditsDiffKeepsBesideTheSidebarAndIsNumberedOnceItRan) {
  App app = make_app(false, 160, 40);
  start_turn(app);
  render_frame(app);
  const std::size_t columns = app.screen.content_width;
  ASSERT_LT(columns, 150u);  // the sidebar is on the screen
  const std::string args =
      R"({"path":"a.txt","old":"l4\nl5\ncount = total1;\nl7","new":"l4\nl5\ncount = total2;\nl7"})";
  auto reply = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  (void)handle_event(app, Consent{consent("edit", args, reply)}, t0);
  ASSERT_TRUE(app.prompts.consent);
  std::string preview;
  for (const auto& r : app.prompts.consent->preview) {
    EXPECT_LE(styled_width(r), columns) << r;
    preview += r + "\n";
  }
  // Both halves stand whole within the box; no line numbers before the edit ran.
  EXPECT_NE(preview.find("- count = total1;"), std::string::npos) << preview;
  EXPECT_NE(preview.find("+ count = total2;"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("4   l4"), std::string::npos) << preview;
  (void)type(app, "1");

  app.transcript.pending_rows.clear();
  core::TurnEvent start;
  start.kind = core::TurnEventKind::ToolStart;
  start.id = "e1";
  start.name = "edit";
  start.text = args;
  (void)handle_event(app, TurnProgress{start}, t0);
  core::TurnEvent done;
  done.kind = core::TurnEventKind::ToolDone;
  done.id = "e1";
  done.name = "edit";
  done.detail = "a.txt: replacements: 1, from line 4";
  done.preview = done.detail;
  (void)handle_event(app, TurnProgress{done}, t0);
  std::string rows;
  for (const auto& r : app.transcript.pending_rows) {
    EXPECT_LE(styled_width(r), columns) << r;
    rows += r + "\n";
  }
  EXPECT_NE(rows.find("4   l4"), std::string::npos) << rows;
  EXPECT_NE(rows.find("6 - count = total1;"), std::string::npos) << rows;
  EXPECT_NE(rows.find("6 + count = total2;"), std::string::npos) << rows;
}

TEST(AppQuestion, OptionKeysAnswerEachQuestion) {
  App app = make_app();
  start_turn(app);
  QuestionRequest q;
  q.questions.push_back({"Which one?", "Q1", {{"red", ""}, {"blue", "the sea"}}, false});
  q.questions.push_back({"Why?", "Q2", {{"a", ""}, {"b", ""}}, false});
  q.reply = std::make_shared<platform::Channel<core::AskOutcome>>();
  auto reply = q.reply;
  (void)handle_event(app, QuestionAsked{std::move(q)}, t0);
  ASSERT_TRUE(app.prompts.question);
  (void)type(app, "2");
  (void)type(app, "because\r");
  // Two questions end on the review, "Submit" highlighted: Enter sends.
  ASSERT_TRUE(app.prompts.question);
  (void)type(app, "\r");
  auto out = reply->recv();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->kind, core::AskOutcomeKind::Answered);
  ASSERT_EQ(out->answers.size(), 2u);
  EXPECT_EQ(out->answers[0].marked, 2);
  EXPECT_EQ(out->answers[1].own_text, "because");
}

TEST(AppTurn, LimitFailureArmsARetryThatRunsItself) {
  App app = make_app();
  start_turn(app);
  AppAction a = handle_event(
      app,
      TurnFailed{
          std::string(
              R"(the provider answered 429: {"error":{"message":"rate limit","resets_in_seconds": 2}})"),
          {}},
      t0 + 1s);
  EXPECT_EQ(kind_of(a), AppActionKind::Nothing);
  ASSERT_TRUE(app.turn.retry);
  EXPECT_EQ(app.turn.retry->due, t0 + 1s + 7s);
  EXPECT_NE(rows_text(app).find("↻ limit resets in"), std::string::npos) << rows_text(app);
  EXPECT_EQ(kind_of(app_timer_step(app, t0 + 7s)), AppActionKind::NothingDue);
  AppAction again = app_timer_step(app, t0 + 8s);
  ASSERT_EQ(kind_of(again), AppActionKind::StartTurn);
  EXPECT_EQ(std::get<ActStartTurn>(again).request.text, "");  // a continuation
  EXPECT_EQ(app.turn.run_state, RunState::Working);
}

TEST(AppTurn, RefusedKeyShowsOneErrorAndTheSignInRow) {
  App app = make_app();
  start_turn(app);
  (void)handle_event(
      app, TurnFailed{std::string("the provider answered 401: bad key\nsecond line"), {}}, t0 + 1s);
  const std::string rows = rows_text(app);
  EXPECT_EQ(rows.find("error: "), rows.rfind("error: ")) << rows;
  EXPECT_NE(rows.find("Enter (or Ctrl+L) sign in to acme"), std::string::npos) << rows;
  EXPECT_FALSE(app.turn.retry);
}

TEST(AppTurn, FailureClasses) {
  const struct {
    const char* text;
    std::uint8_t cls;
  } cases[] = {
      {"HTTP 429 Rate Limit", 1},
      {"api error: 401 and rate limit", 2},
      {"network: ", 0},
      {"network:", 2},
      {"Network: down", 2},
      {"the provider is unreachable: refused", 0},
      {"something else entirely", 2},
      {"the recorded answers have run out: there were 3 requests", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_class(c.text, false), c.cls) << c.text;
  EXPECT_EQ(limit_wait_seconds_of(R"({"resets_in_seconds": 30})", 100), 35u);
  EXPECT_EQ(limit_wait_seconds_of(R"({"resets_at": 50})", 100), 5u);
  EXPECT_EQ(limit_wait_seconds_of("no time", 100), 60u);
}

TEST(AppTurn, StreamedTextToolRowsAndNoticesKeepTheirOrder) {
  App app = make_app();
  start_turn(app);
  app.transcript.pending_rows.clear();
  (void)handle_event(app, TurnProgress{text_event("The answer is ")}, t0);
  (void)handle_event(app, Notice{"a notice"}, t0);
  (void)handle_event(app, TurnProgress{text_event("42.\nMore")}, t0);
  core::TurnEvent start;
  start.kind = core::TurnEventKind::ToolStart;
  start.id = "c1";
  start.name = "bash";
  start.text = R"({"command":"touch made"})";
  (void)handle_event(app, TurnProgress{start}, t0);
  EXPECT_EQ(app.turn.tools.size(), 1u);
  core::TurnEvent done;
  done.kind = core::TurnEventKind::ToolDone;
  done.id = "c1";
  done.name = "bash";
  (void)handle_event(app, TurnProgress{done}, t0);
  EXPECT_TRUE(app.turn.tools.empty());
  (void)handle_event(app, TurnCompleted{}, t0);
  const std::string rows = rows_text(app);
  const auto answer = rows.find("The answer is 42.");
  const auto more = rows.find("More");
  const auto tool = rows.find("touch made");
  const auto notice = rows.find("a notice");
  ASSERT_NE(answer, std::string::npos) << rows;
  EXPECT_LT(answer, more);
  EXPECT_LT(more, tool);
  EXPECT_NE(notice, std::string::npos);
  EXPECT_LT(more, notice) << rows;  // the notice waited for the answer
}

TEST(AppTurn, TheAnswerIsRenderedAsMarkdownLineByLine) {
  App app = make_app(true);
  start_turn(app);
  app.transcript.pending_rows.clear();
  (void)handle_event(app, TurnProgress{text_event("It is **4")}, t0);
  EXPECT_TRUE(app.transcript.pending_rows.empty());  // the line still arrives
  render_frame(app);
  (void)handle_event(
      app, TurnProgress{text_event("2** and $x^{10}$.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")}, t0);
  (void)handle_event(app, TurnCompleted{}, t0);
  const std::string rows = rows_text(app);
  EXPECT_EQ(rows.find("**"), std::string::npos) << rows;
  EXPECT_NE(rows.find("42"), std::string::npos) << rows;
  EXPECT_NE(rows.find("x¹⁰"), std::string::npos) << rows;
  EXPECT_NE(rows.find("┌"), std::string::npos) << rows;
}

TEST(AppTurn, EscapesAndMarksFromTheModelAreShownInert) {
  App app = make_app();  // NO_COLOR: the program writes no escape either
  start_turn(app);
  (void)handle_event(app, TurnProgress{text_event("\x1b[2Jevil\u202e\x07 tail\n")}, t0);
  core::TurnEvent start;
  start.kind = core::TurnEventKind::ToolStart;
  start.id = "c";
  start.name = "bash";
  start.text = "{\"command\":\"echo \\u001b]0;pwn\\u0007\"}";
  (void)handle_event(app, TurnProgress{start}, t0);
  render_frame(app);
  (void)handle_event(app, Notice{"note \x1b[31m"}, t0);
  (void)handle_event(app, TurnCompleted{}, t0);
  for (const auto& r : app.transcript.pending_rows)
    EXPECT_EQ(r.find('\x1b'), std::string::npos) << r;
  for (const auto& r : app.screen.frame_rows) EXPECT_EQ(r.find('\x1b'), std::string::npos) << r;
  EXPECT_NE(rows_text(app).find("<U+202E>"), std::string::npos);
}

TEST(AppRows, NoticesRepeatOnceAndWarnSplitsAtTheDash) {
  App app = make_app(true);
  push_notice(app, "same");
  push_notice(app, "same");
  EXPECT_EQ(app.transcript.pending_rows.size(), 1u);
  push_styled_row(app, "between", StyleSlot::dim);
  push_notice(app, "same");
  EXPECT_EQ(app.transcript.pending_rows.size(), 3u);
  // A command's answer shows even when it repeats the notice before it.
  begin_command_answer(app);
  push_notice(app, "same");
  EXPECT_EQ(app.transcript.pending_rows.size(), 4u);
  push_notice(app, "same");
  EXPECT_EQ(app.transcript.pending_rows.size(), 4u);
  push_notice(app, "head — tail\nsecond", StyleSlot::warn);
  const std::string& warn = app.screen.theme.style(StyleSlot::warn);
  const std::string& dim = app.screen.theme.style(StyleSlot::dim);
  EXPECT_EQ(app.transcript.pending_rows[4],
            warn + "head" + app.screen.theme.reset + dim + " — tail" + app.screen.theme.reset);
  EXPECT_EQ(app.transcript.pending_rows[5], warn + "second" + app.screen.theme.reset);
}

struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  std::string drain() const {
    std::string out;
    char buf[65536];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

TEST(AppFrame, IdleFramesWriteNothingAndTinyWindowsStayInside) {
  Pty pty;
  App app = make_app(true, 1, 1);
  start_turn(app);
  (void)handle_event(
      app, TurnProgress{text_event("a long answer line that is wider than the window\n")}, t0);
  ASSERT_TRUE(draw_frame(app, pty.slave, t0));
  EXPECT_FALSE(pty.drain().empty());
  EXPECT_TRUE(app.transcript.pending_rows.empty());
  for (const auto& r : app.screen.frame_rows) EXPECT_LE(styled_width(r), 2u);
  (void)handle_event(app, TurnCompleted{}, t0);
  ASSERT_TRUE(draw_frame(app, pty.slave, t0 + 1s));
  (void)pty.drain();
  ASSERT_TRUE(draw_frame(app, pty.slave, t0 + 2s));
  EXPECT_EQ(pty.drain(), "");
  (void)handle_event(app, Resize{90, 20}, t0);
  EXPECT_EQ(app.screen.columns, 90);
  ASSERT_TRUE(draw_frame(app, pty.slave, t0 + 3s));
  EXPECT_FALSE(pty.drain().empty());
}

TEST(AppFrame, LeavingPrintsTheTranscriptOnceAndTheGuardDoesNotLeaveAgain) {
  Pty pty;
  auto guard = terminal_enter_on(pty.slave, true);
  ASSERT_TRUE(guard) << guard.error().message;
  (void)pty.drain();
  App app = make_app();
  start_turn(app);
  (void)handle_event(app, TurnProgress{text_event("the answer\n")}, t0);
  (void)handle_event(app, TurnCompleted{}, t0);
  ASSERT_TRUE(draw_frame(app, guard->fd(), t0));
  (void)pty.drain();
  ASSERT_TRUE(flush_transcript_to_scrollback(app, *guard, true));
  terminal_leave(*guard);
  const std::string out = pty.drain();
  const auto leave = out.find("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos);
  EXPECT_EQ(leave, out.rfind("\x1b[?1049l")) << "the alternate screen is left once";
  const auto answer = out.find("the answer\r\n");
  EXPECT_GT(answer, leave);
  EXPECT_NE(out.find("▌ go\r\n"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
