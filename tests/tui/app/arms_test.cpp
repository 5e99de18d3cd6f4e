// The arms for work done away from the interface thread: a `!` command from
// its submission to its follow-up turn, and a fallback to another model.
#include "tui/app/arms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/screen.h"
#include "tui/host/turn_sink.h"
#include "tui/input/calls.h"
#include "tui/main/usage.h"
#include "tui/services/peer_gate.h"
#include "tui/term/fullscreen.h"
#include "tui/text/window.h"
#include "tui/transcript/shell_rows.h"

namespace vx::tui {
namespace VX_UNITY_ID {

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 80;
  options.rows = 20;
  return new_app(options, lookup);
}

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

TEST(ShellEscape, RunsBetweenTurnsOneAtATime) {
  App app = plain_app();
  AppAction a = handle_event(app, InputBytes{"!echo hi\r"}, t0);
  ASSERT_EQ(app_action_kind(a), AppActionKind::RunShellEscape);
  EXPECT_EQ(std::get<ActShellCommand>(a).command, "echo hi");
  ASSERT_EQ(app.turn.shell_running, "echo hi");

  a = handle_event(app, InputBytes{"!ls\r"}, t0);
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
  EXPECT_EQ(app.screen.flash, "one `!` at a time: the last one still runs");
  // The line refused comes back whole, to be sent when it can run.
  EXPECT_EQ(app.line.input, "!ls");
  EXPECT_EQ(app.line.cursor, 3u);
  replace_input_text(app, "");
  // Ctrl+C stops the command (the worker sees the cancel flag); it does not
  // arm the quit.
  a = handle_event(app, InputBytes{"\x03"}, t0);
  EXPECT_EQ(app_action_kind(a), AppActionKind::StopTurn);
  EXPECT_FALSE(app.furniture.quit_asked_once);

  // The worker keeps the output as a note for the next message: no turn
  // starts until the person sends one.
  a = handle_event(app, ShellDone{"hi\n", ""}, t0);
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
  EXPECT_EQ(app.turn.run_state, RunState::Idle);
  EXPECT_NE(rows_text(app).find("$ echo hi"), std::string::npos) << rows_text(app);
  EXPECT_NE(rows_text(app).find("  ⎿ hi"), std::string::npos) << rows_text(app);
  EXPECT_FALSE(app.turn.shell_running);

  a = handle_event(app, InputBytes{"what did it say?\r"}, t0);
  ASSERT_EQ(app_action_kind(a), AppActionKind::StartTurn);
  EXPECT_EQ(std::get<ActStartTurn>(a).request.text, "what did it say?");
  // While that turn works: refused.
  a = handle_event(app, InputBytes{"!ls\r"}, t0);
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
  EXPECT_EQ(app.screen.flash, "`!` runs between turns: this one is still going");
  EXPECT_EQ(app.line.input, "!ls");

  App empty = plain_app();
  a = handle_event(empty, InputBytes{"!  \r"}, t0);
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
  EXPECT_NE(rows_text(empty).find("type the command after `!`"), std::string::npos);
}

// The row is marked as a model's command is: a non-zero exit the mild "! " with its code, a
// command that could not end on its own the error's "× "; the transcript window keeps the
// status after what it printed, output or none.
TEST(ShellEscape, StatusDecidesTheRowAndNeverStartsATurn) {
  struct Case {
    std::string output;
    std::string status;
    std::uint8_t kind;
    std::string row;     // the command's row as the transcript shows it
    std::string window;  // what the transcript window shows under "› !x"
  };
  const Case cases[] = {
      {"out", "", 0, "$ x\n", "  out\n"},
      {"out1\nout2\n", "exit code 4", 1, "! $ x — exit code 4\n",
       "  out1\n  out2\n  \n  exit code 4\n"},
      {"", "exit code 1", 1, "! $ x — exit code 1\n", "  exit code 1\n"},
      {"out", "killed by a signal", 2, "× $ x — killed by a signal\n",
       "  out\n  \n  killed by a signal\n"},
      {"", "taken off by Ctrl+C", 2, "× $ x — taken off by Ctrl+C\n", "  taken off by Ctrl+C\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(shell_row_kind(c.status), c.kind);
    App app = plain_app();
    AppAction a = handle_event(app, InputBytes{"!x\r"}, t0);
    ASSERT_EQ(app_action_kind(a), AppActionKind::RunShellEscape);
    a = handle_event(app, ShellDone{c.output, c.status}, t0);
    EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
    const std::string rows = "\n" + rows_text(app);
    EXPECT_NE(rows.find("\n" + c.row), std::string::npos) << rows;
    open_transcript_pager(app.text, app.screen);
    std::string window;
    for (const auto& l : app.text.pager.lines) window += l.text + "\n";
    EXPECT_NE(window.find("› !x\n" + c.window), std::string::npos) << window;
  }
}

// Ctrl+C on the empty line between turns stops the work that runs then and
// says what it took off; with nothing running it arms the quit.
TEST(ShellEscape, CtrlCBetweenTurnsTakesOffWhatRuns) {
  struct Case {
    bool shell, advisor, fold;
    AppActionKind action;
    const char* said;  // empty: nothing is said
  };
  const Case cases[] = {
      {true, false, false, AppActionKind::StopTurn, "the command has been taken off"},
      {false, true, false, AppActionKind::StopTurn, "the advisor has been taken off"},
      {true, true, false, AppActionKind::StopTurn, "the command has been taken off"},
      {false, true, true, AppActionKind::StopTurn, ""},
      {false, false, false, AppActionKind::Nothing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shell << c.advisor << c.fold);
    App app = plain_app();
    if (c.shell) app.turn.shell_running = "sleep 30";
    if (c.advisor) app.agents.advisor_calls.push_back({});
    app.furniture.key_services.fold_running = c.fold;
    const AppAction a = handle_event(app, InputBytes{"\x03"}, t0);
    EXPECT_EQ(app_action_kind(a), c.action);
    EXPECT_EQ(app.furniture.quit_asked_once, c.action == AppActionKind::Nothing);
    // The flash line in the full screen, a notice below the transcript otherwise.
    const std::string rows = rows_text(app) + app.screen.flash;
    for (const char* text : {"the command has been taken off", "the advisor has been taken off"})
      EXPECT_EQ(rows.find(text) != std::string::npos, std::string_view(c.said) == text) << rows;
  }
}

TEST(ShellEscape, ALongOutputShowsItsTailAfterAFailure) {
  App app = plain_app();
  app.turn.shell_running = "seq 30; false";
  std::string out;
  for (int i = 1; i <= 30; ++i) out += std::to_string(i) + "\n";
  (void)handle_event(app, ShellDone{out, "exit code 1"}, t0);
  const std::string rows = rows_text(app);
  EXPECT_NE(rows.find("! $ seq 30; false — exit code 1"), std::string::npos) << rows;
  EXPECT_NE(rows.find("… 10 lines before"), std::string::npos) << rows;
  EXPECT_NE(rows.find("  ⎿ 11\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("    30\n"), std::string::npos) << rows;
}

TEST(ModelSwitchArms, AFallbackIsAWarningAndNamesTheNewModel) {
  App app = plain_app();
  app.session.model = "first";
  const std::string note = "↻ fallback: first@acme → second@spare — the model was not found (404)";
  const ModelSwitch r = fallback_record(note);
  EXPECT_EQ(r.model, "second");
  EXPECT_EQ(r.account, "spare");
  (void)handle_event(app, ModelFallback{r}, t0);
  EXPECT_EQ(app.session.model, "second");
  EXPECT_EQ(app.session.account, "spare");
  EXPECT_NE(rows_text(app).find(note), std::string::npos);
  ASSERT_FALSE(whole_text_log(app).entries.empty());
  EXPECT_EQ(whole_text_log(app).entries.back().kind, kWholeWarning);
}

TEST(ModelSwitchArms, TheWorkersSwitchNamesTheModelAndARefusalIsANotice) {
  App app = plain_app();
  app.session.model = "first";
  core::UiEvent switched;
  switched.kind = core::UiEvent::Kind::ModelSwitched;
  switched.text = "second@custom/spare";
  auto mapped = ui_event_of(std::move(switched), 0);
  ASSERT_TRUE(mapped);
  (void)handle_event(app, std::move(*mapped), t0);
  EXPECT_EQ(app.session.model, "second");
  EXPECT_EQ(app.session.account, "custom/spare");
  EXPECT_NE(rows_text(app).find("the model is now second@custom/spare"), std::string::npos)
      << rows_text(app);
  auto refused = ui_event_of(
      core::UiEvent::notice(core::UiEvent::Kind::ModelError, "no account named `x`"), 0);
  ASSERT_TRUE(refused);
  (void)handle_event(app, std::move(*refused), t0);
  EXPECT_EQ(app.session.model, "second");
  EXPECT_NE(rows_text(app).find("no account named `x`"), std::string::npos);
}

// After a long history every switch the person made, and one after an error,
// says that the first turn on the new model has no cache; the rotation's keys
// say it in their own line, a fallback does not, and one figure is said once.
TEST(ModelSwitchArms, ASwitchAfterALongHistoryNamesTheColdCache) {
  const std::string note =
      "the history is ≈ 25 thousand input tokens: the first turn on a new model will run with no "
      "cache — /compact will shorten the input";
  struct Case {
    const char* what;
    std::uint8_t kind;  // 0 the person's, 1 after an error, 2 a fallback
    bool awaited;       // F2 asked for it
    bool along;         // F2 along the rotation list, which keeps a record to tell it by
    std::uint64_t history;
    bool noted;
  };
  const Case cases[] = {
      {"/model or the window", 0, false, false, 25'400, true},
      {"F2 back to the model before", 0, true, false, 25'400, true},
      {"a switch after an error", 1, false, false, 25'400, true},
      {"a fallback", 2, false, false, 25'400, false},
      {"a step along the rotation", 0, true, true, 25'400, false},
      {"a short history", 0, false, false, 19'999, false},
  };
  for (const Case& c : cases) {
    App app = plain_app();
    app.session.model = "first";
    app.session.account = "custom/main";
    app.session.last_request_in = c.history;
    if (c.awaited) app.furniture.rotation.awaited = "second@custom/spare";
    if (c.along)
      app.furniture.rotation.record = RotationRecord{"first", "custom/main", std::nullopt, t0};
    const ModelSwitch r{"second", "custom/spare", {}, std::nullopt};
    if (c.kind == 0)
      (void)handle_event(app, ModelSwitched{r}, t0);
    else
      (void)handle_event(app, ModelFallback{r, c.kind}, t0);
    EXPECT_EQ(rows_text(app).find(note) != std::string::npos, c.noted) << c.what << "\n"
                                                                       << rows_text(app);
    if (c.kind == 0 && !c.along)
      EXPECT_NE(rows_text(app).find("the model is now second@custom/spare"), std::string::npos)
          << c.what;
  }
  // One figure is said once: switching back on the same history says the model only.
  App app = plain_app();
  app.session.model = "first";
  app.session.account = "custom/main";
  app.session.last_request_in = 25'400;
  (void)handle_event(app, ModelSwitched{ModelSwitch{"second", "custom/spare", {}, std::nullopt}},
                     t0);
  app.transcript.pending_rows.clear();
  (void)handle_event(app, ModelSwitched{ModelSwitch{"first", "custom/main", {}, std::nullopt}}, t0);
  EXPECT_NE(rows_text(app).find("the model is now first@custom/main"), std::string::npos);
  EXPECT_EQ(rows_text(app).find("the history is"), std::string::npos) << rows_text(app);
}

TEST(ThemeArm, ANewThemeRecoloursRowsAlreadyShown) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"COLORTERM", "truecolor"}});
  AppOptions options;
  options.theme_setting = "dark";
  App app = new_app(options, lookup);
  const std::string dark_prompt = app.screen.theme.style(StyleSlot::prompt);
  std::string shown = dark_prompt + "▌ " + app.screen.theme.reset + "hi";
  screen_take_rows(app, std::vector<std::string>{shown});
  app.transcript.pending_rows.push_back(shown);
  ThemeChoice light = app.screen.theme_choice;
  light.name = ThemeName::Light;
  (void)handle_event(app, SettingsChanged{light, std::nullopt, {}}, t0);
  const std::string light_prompt = app.screen.theme.style(StyleSlot::prompt);
  ASSERT_NE(light_prompt, dark_prompt);
  const std::string expected = light_prompt + "▌ " + app.screen.theme.reset + "hi";
  EXPECT_EQ(screen_painter(app).scrollback.lines.back(), expected);
  EXPECT_EQ(app.transcript.pending_rows.back(), expected);

  // NO_COLOR keeps a colourless screen whatever the settings say.
  App plain = plain_app();
  (void)handle_event(plain, SettingsChanged{light, std::nullopt, {}}, t0);
  EXPECT_FALSE(plain.screen.theme.colours());
}

// /theme and the terminal's background answer take the same road as a
// settings change: the rows shown and the answer still to stream take the new
// colours, not only the furniture drawn from the App's theme.
TEST(ThemeArm, ThemeCommandAndBackgroundAnswerRecolourTheTranscript) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"COLORTERM", "truecolor"}});
  AppOptions options;
  options.columns = 80;
  options.rows = 20;
  App app = new_app(options, lookup);
  ASSERT_EQ(app.screen.theme_choice.name, ThemeName::Auto);
  ThemeChoice want = app.screen.theme_choice;
  // Whether an answer streamed now wears the App's heading colour.
  const auto answer_in_theme = [&app] {
    answer_push(app, "# Head\n");
    answer_finish(app);
    std::string lines;
    for (const auto& l : take_answer_lines(app)) lines += l;
    return lines.find(app.screen.theme.style(StyleSlot::heading) + "Head") != std::string::npos;
  };
  const std::string dark_heading = app.screen.theme.style(StyleSlot::heading);
  screen_take_rows(app, std::vector<std::string>{dark_heading + "Title" + app.screen.theme.reset});

  // A light terminal without COLORFGBG: theme auto follows its answer.
  (void)handle_event(app, InputBytes{"\x1b]11;rgb:ffff/ffff/ffff\x1b\\"}, t0);
  want.light = true;
  EXPECT_TRUE(themes_equal(app.screen.theme, build_theme(want)));
  EXPECT_TRUE(answer_in_theme());
  const std::string light_heading = app.screen.theme.style(StyleSlot::heading);
  ASSERT_NE(light_heading, dark_heading);
  EXPECT_EQ(screen_painter(app).scrollback.lines.back(),
            light_heading + "Title" + app.screen.theme.reset);

  (void)handle_event(app, InputBytes{"/theme nord\r"}, t0);
  want.name = ThemeName::Nord;
  EXPECT_TRUE(themes_equal(app.screen.theme, build_theme(want)));
  EXPECT_TRUE(answer_in_theme());
  EXPECT_EQ(screen_painter(app).scrollback.lines.back(),
            app.screen.theme.style(StyleSlot::heading) + "Title" + app.screen.theme.reset);
  // A dark answer later changes nothing under a named theme.
  (void)handle_event(app, InputBytes{"\x1b]11;rgb:0000/0000/0000\x1b\\"}, t0);
  EXPECT_TRUE(themes_equal(app.screen.theme, build_theme(want)));
}

TEST(CacheWarning, RoundsToTheNearestThousand) {
  EXPECT_FALSE(cache_warning(19'999));
  struct Case {
    std::uint64_t tokens;
    std::string n;
  };
  for (const Case& c : {Case{20'000, "20"}, Case{20'499, "20"}, Case{20'500, "21"}}) {
    auto text = cache_warning(c.tokens);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "the history is ≈ " + c.n +
                         " thousand input tokens: the first turn on another model will run with "
                         "no cache — /compact before the change will shorten the input");
  }
}

TEST(SubagentArm, ABackgroundSubagentIsAnnouncedByNumberAndName) {
  App app = plain_app();
  app.agents.list = {{"a1", "", 1}, {"a2", "reviewer", 1}, {"a3", "", 1}};
  // The numbers are those of the rows, one of which fell off the front.
  SubagentList& rows = app.session.status_facts.subagents;
  rows.dropped = 1;
  for (const char* id : {"a1", "a2", "a3"}) {
    SubagentEntry e;
    e.id = id;
    rows.entries.push_back(std::move(e));
  }
  (void)handle_event(app, SubagentFinished{"a2", "all good", 2}, t0);
  EXPECT_NE(rows_text(app).find("subagent 3 (reviewer) finished in the background"),
            std::string::npos)
      << rows_text(app);
  (void)handle_event(app, SubagentFinished{"a3", "", 4}, t0);
  EXPECT_NE(rows_text(app).find("subagent 4 was stopped in the background"), std::string::npos);
  (void)handle_event(app, SubagentFinished{"a1", "", 5}, t0);
  EXPECT_NE(rows_text(app).find("subagent 2 failed in the background"), std::string::npos);
  const std::string before = rows_text(app);
  (void)handle_event(app, SubagentFinished{"zz", "", 2}, t0);
  EXPECT_EQ(rows_text(app), before);
}

TEST(PeerGate, LettersStartAtMostTwentyTurnsInARowByDefault) {
  struct Case {
    std::optional<std::uint32_t> limit;
    std::uint32_t used;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, 19, std::nullopt},
      {std::nullopt, 20,
       "peer_turns = 20: 20 turns in a row were started by letters — your message lets them go on"},
      {0, 0, "peer_turns = 0"},
      {3, 2, std::nullopt},
      {3, 3,
       "peer_turns = 3: 3 turns in a row were started by letters — your message lets them go on"},
  };
  for (const Case& c : cases) EXPECT_EQ(peer_turn_refusal(c.limit, c.used), c.refusal) << c.used;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
