// The end of a turn on the App: the usage line with every figure, the rows
// of a wait inside the turn, and the warnings a quit gives once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/schedule/list.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/frame.h"
#include "tui/app/quit_warnings.h"
#include "tui/app/screen.h"
#include "tui/text/window.h"
#include "tui/transcript/turn.h"
#include "tui/transcript/turn_lines.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 120;
  options.rows = 30;
  options.account = "acme";
  options.model = "model-a";
  return new_app(options, lookup);
}

std::string rows_of(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

AppAction key(App& app, std::string_view bytes, platform::MonoTime now = t0) {
  return handle_event(app, InputBytes{std::string(bytes)}, now);
}

core::TurnEvent piece(core::TurnEventKind kind, std::string text) {
  return core::TurnEvent::notice(kind, std::move(text));
}

TEST(TurnEndUsage, TheLineCarriesEveryFigureAndFallsBackWhenTooWide) {
  core::session::Signature sig;
  sig.by = {{"model-a", false, false, ai::EffortLevel::High},
            {"model-b", true, false, ai::EffortLevel::None}};
  sig.ms = 2500;
  sig.input = 1200;
  sig.output = 340;
  sig.thinking = 90;
  sig.cost = 25'000'000'000ull;  // 2.5 cents
  // 13:05 on 14 December 2026, local.
  const std::int64_t local = 1797253500;
  const struct {
    std::optional<std::uint64_t> tps;
    std::size_t width;
    std::optional<std::int64_t> local;
    std::string line;
  } cases[] = {
      {42, 200, std::nullopt,
       "model-a · high → model-b (fallback) · 2.5s · input 1.2k · answer 340 (thinking 90) · 42 "
       "tps · ~$0.03"},
      {std::nullopt, 200, local,
       "model-a · high → model-b (fallback) · 2.5s · input 1.2k · answer 340 (thinking 90) · "
       "~$0.03 · 13:05 14.12"},
      // Too wide: the short form, and the time after it.
      {42, 40, local,
       "model-a · high → model-b (fallback) · 2.5s · 1.5k tok (thinking 90) · ~$0.03 · 13:05 "
       "14.12"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_line_text(sig, c.tps, c.width, c.local), c.line);

  EXPECT_EQ(speed_figure(100, 2s), 50u);
  EXPECT_EQ(speed_figure(5, 2s), 3u);  // 2.5 rounds away from zero
  EXPECT_EQ(speed_figure(100, 50ms), std::nullopt);
  EXPECT_EQ(speed_figure(0, 2s), std::nullopt);
}

// The figures come from the turn's steps: thinking and money add up, the
// speed counts only the time the model wrote; an interrupted turn shows none.
TEST(TurnEndUsage, TheTurnsStepsFeedTheLine) {
  for (const bool interrupt : {false, true}) {
    App app = plain_app();
    (void)key(app, "go\r");
    app.transcript.pending_rows.clear();
    (void)handle_event(app, TurnProgress{piece(core::TurnEventKind::Text, "Hi ")}, t0 + 1s);
    ai::Usage usage;
    usage.input = 1000;
    usage.output = 200;
    usage.thinking = 50;
    usage.cost = 10'000'000'000ull;
    (void)handle_event(app, TurnProgress{core::TurnEvent::step_end(ai::StopReason::EndTurn, usage)},
                       t0 + 3s);
    if (interrupt) (void)key(app, "\x03", t0 + 4s);
    (void)handle_event(app, TurnCompleted{}, t0 + 4s);
    const std::string rows = rows_of(app);
    EXPECT_NE(rows.find("model-a · 4.0s · input 1.0k · answer 200 (thinking 50)"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find("~$0.01"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("100 tps") != std::string::npos, !interrupt) << rows;
  }
}

// A long turn that spent nothing the usage line could show still says how long it took, how
// many steps it made and how many files it changed (each once).
TEST(TurnEndUsage, ALongTurnWithoutUsageCountsItsStepsAndFiles) {
  const struct {
    int steps;
    std::vector<std::string> paths;
    std::chrono::seconds took;
    std::string line;
  } cases[] = {
      {0, {}, 125s, "done · 2m5s · 0 steps\n"},
      {1, {"a.txt", "a.txt"}, 3900s, "done · 1h05m · 1 step · 1 file\n"},
      {3, {"a.txt", "b.txt"}, 120s, "done · 2m0s · 3 steps · 2 files\n"},
  };
  for (const auto& c : cases) {
    App app = plain_app();
    (void)key(app, "go\r");
    app.transcript.pending_rows.clear();
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      core::TurnEvent start;
      start.kind = core::TurnEventKind::ToolStart;
      start.id = "w" + std::to_string(i);
      start.name = "write";
      start.text = R"({"path":")" + c.paths[i] + R"(","content":"x\n"})";
      (void)handle_event(app, TurnProgress{start}, t0 + 1s);
      core::TurnEvent done = start;
      done.kind = core::TurnEventKind::ToolDone;
      done.text = "created " + c.paths[i];
      (void)handle_event(app, TurnProgress{done}, t0 + 1s);
    }
    for (int i = 0; i < c.steps; ++i)
      (void)handle_event(app, TurnProgress{core::TurnEvent::step_end(ai::StopReason::EndTurn, {})},
                         t0 + 2s);
    (void)handle_event(app, TurnCompleted{}, t0 + c.took);
    EXPECT_NE(rows_of(app).find(c.line), std::string::npos) << rows_of(app);
  }
}

// A limit or a lost network arms a retry, unless `auto_continue` is off: then the person
// starts the turn again.
TEST(TurnEndWait, AutoContinueOffArmsNoRetry) {
  for (const std::optional<bool> on : {std::optional<bool>{}, std::optional<bool>{false}}) {
    App app = plain_app();
    app.settings.session.auto_continue = on;
    (void)key(app, "go\r");
    (void)handle_event(app, TurnFailed{std::string("network: the connection was reset"), {}},
                       t0 + 1s);
    EXPECT_EQ(app.turn.retry.has_value(), !on.has_value());
    EXPECT_EQ(rows_of(app).find("↻ waiting for the network") != std::string::npos, !on.has_value())
        << rows_of(app);
  }
}

// With the bell on, the end of the work rings, a failed turn's too; a turn that ends only to
// start the cycle's next one does not.
TEST(TurnEndBell, TheBellRingsWhenNothingFollowsTheTurn) {
  const struct {
    std::optional<std::string> failure;
    std::string answer;
    bool rings;
  } cases[] = {
      {std::nullopt, "All done.\n\nULTRA: done", true},
      {std::nullopt, "An answer without its line.", false},  // the reminder turn starts
      {std::string("the provider is unreachable: connection refused"), "", true},
  };
  for (const auto& c : cases) {
    App app = plain_app();
    app.settings.session.bell = true;
    app.ultra.cycle.on = true;
    (void)key(app, "go\r");
    if (!c.answer.empty())
      (void)handle_event(app, TurnProgress{piece(core::TurnEventKind::Text, c.answer)}, t0 + 1s);
    const AppAction next = c.failure ? handle_event(app, TurnFailed{*c.failure, {}}, t0 + 20s)
                                     : handle_event(app, TurnCompleted{}, t0 + 20s);
    EXPECT_EQ(app_action_kind(next) == AppActionKind::StartTurn, !c.rings) << c.answer;
    EXPECT_EQ(app.screen.attention_request, c.rings) << c.answer << "\n" << rows_of(app);
  }
}

// A long answer streamed in pieces reaches the ultra cycle whole at the turn's end: its
// last line is the marker the cycle reads.
TEST(TurnEndUltra, ALongAnswerIsReadWholeByTheCycle) {
  App app = plain_app();
  app.ultra.cycle.on = true;
  (void)key(app, "write the long answer\r");
  std::string answer;
  while (answer.size() < 600'000) answer += "a line of the long answer, streamed in pieces\n";
  answer += "ULTRA: done";
  for (std::size_t at = 0; at < answer.size(); at += 7'000)
    (void)handle_event(
        app, TurnProgress{piece(core::TurnEventKind::Text, answer.substr(at, 7'000))}, t0 + 1s);
  EXPECT_EQ(app.turn.answer.view(), answer);
  (void)handle_event(app, TurnCompleted{}, t0 + 2s);
  EXPECT_TRUE(app.turn.answer.empty());
  EXPECT_NE(rows_of(app).find("◇ ultra · done"), std::string::npos);
}

// The transcript window has the answer as the transcript: its marker line held, the line the
// marker became after it. The entry keeps the history's text rather than a copy of its own.
TEST(TurnEndUltra, TheWholeTextLogHoldsTheMarkerAndKeepsTheHistorysText) {
  App app = plain_app();
  app.ultra.cycle.on = true;
  (void)key(app, "check the parser\r");
  const platform::SharedText answer = std::string("Checked the parser.\n\nULTRA: done\n");
  (void)handle_event(app, TurnProgress{piece(core::TurnEventKind::Text, answer)}, t0 + 1s);
  TurnCompleted done;
  done.finished.texts = {answer};
  (void)handle_event(app, std::move(done), t0 + 2s);
  const auto& entries = whole_text_log(app).entries;
  ASSERT_GE(entries.size(), 2u);
  const WholeTextEntry& said = entries[entries.size() - 2];
  EXPECT_EQ(said.kind, kWholeAnswer);
  EXPECT_EQ(said.text(), "Checked the parser.");
  EXPECT_TRUE(said.source.same_as(answer));
  EXPECT_EQ(entries.back().kind, kWholeMarkerLine);
  EXPECT_EQ(entries.back().text(), "◇ ultra · done");
}

// The worker waits inside the turn, for a provider's limit or for the network,
// and judges or checks the goal after the turn's answer: the transcript gets
// the row of a wait, the working line says what the turn waits for.
// A stream cut in the middle of an answer and sent again: the words that came are closed off
// as cut, the answer sent again starts a paragraph of its own, and no waiting row stays.
TEST(TurnEndWait, AnAnswerCutByTheNetworkIsClosedOffAndTheWaitGoes) {
  App app = plain_app();
  (void)key(app, "go\r");
  app.screen.clock = t0 + 1s;
  (void)handle_event(app, TurnProgress{piece(core::TurnEventKind::Text, "tui half answer that")},
                     t0 + 1s);
  (void)handle_event(app, TurnProgress{piece(core::TurnEventKind::Wait, "network: down")}, t0 + 2s);
  EXPECT_EQ(working_state_text(app).label, "offline, waiting (Esc cancels)");
  (void)handle_event(app, TurnProgress{piece(core::TurnEventKind::Text, "tui answer complete")},
                     t0 + 3s);
  (void)handle_event(app, TurnCompleted{}, t0 + 4s);
  const std::string rows = rows_of(app);
  EXPECT_EQ(rows.find("thattui"), std::string::npos) << rows;
  const std::size_t cut = rows.find("tui half answer that");
  const std::size_t mark = rows.find("✂ the answer was cut here; it is asked for again");
  const std::size_t again = rows.find("tui answer complete");
  ASSERT_NE(cut, std::string::npos) << rows;
  ASSERT_NE(mark, std::string::npos) << rows;
  ASSERT_NE(again, std::string::npos) << rows;
  EXPECT_LT(cut, mark) << rows;
  EXPECT_LT(mark, again) << rows;
  EXPECT_EQ(rows.find("waiting for the network"), std::string::npos) << rows;

  // The transcript window reads the same: the cut words, the mark, the answer sent again.
  open_transcript_pager(app.text, app.screen);
  std::string window;
  for (const auto& l : app.text.pager.lines) window += l.text + "\n";
  EXPECT_NE(window.find("tui half answer that\n✂ the answer was cut here; it is asked for "
                        "again\n\ntui answer complete"),
            std::string::npos)
      << window;
}

TEST(TurnEndWait, TheWorkingLineSaysWhatTheTurnWaitsFor) {
  App app = plain_app();
  (void)key(app, "go\r");
  app.screen.clock = t0 + 1s;
  core::TurnEvent limit =
      piece(core::TurnEventKind::Wait, "the provider answered 429: usage limit");
  limit.wait_ms = 2000;
  limit.failed = true;
  (void)handle_event(app, TurnProgress{limit}, t0 + 1s);
  EXPECT_NE(rows_of(app).find("the provider answered 429: usage limit\n↻ limit resets in under a "
                              "minute — continuing then (Esc cancels)"),
            std::string::npos)
      << rows_of(app);
  EXPECT_EQ(working_state_text(app).label, "limit, resets in");
  EXPECT_EQ(app.turn.state_due, t0 + 3s);  // the line counts down to it

  (void)handle_event(app, TurnProgress{piece(core::TurnEventKind::Wait, "network: down")}, t0 + 2s);
  // The wait for the network is the working line's alone: no row of it stays behind.
  EXPECT_EQ(rows_of(app).find("↻ waiting for the network"), std::string::npos) << rows_of(app);
  EXPECT_EQ(working_state_text(app).label, "offline, waiting (Esc cancels)");

  (void)handle_event(app, GoalUpdate{std::nullopt, kGoalJudging}, t0 + 3s);
  EXPECT_EQ(working_state_text(app).label, "judging the goal");
  (void)handle_event(app, GoalUpdate{std::nullopt, kGoalChecking}, t0 + 3s);
  EXPECT_EQ(working_state_text(app).label, "checking the goal");

  // Under the Russian interface the provider's failure and the wait read as the other
  // failure lines do.
  App ru = plain_app();
  (void)key(ru, "go\r");
  core::set_interface_language(core::Language::Russian);
  (void)handle_event(ru, TurnProgress{limit}, t0 + 1s);
  core::TurnEvent later = limit;
  later.wait_ms = 150'000;
  (void)handle_event(ru, TurnProgress{later}, t0 + 1s);
  core::set_interface_language(core::Language::English);
  EXPECT_NE(rows_of(ru).find("провайдер ответил 429: usage limit\n↻ лимит сбросится через "
                             "считаные секунды — тогда продолжим (Esc отменяет)"),
            std::string::npos)
      << rows_of(ru);
  EXPECT_NE(rows_of(ru).find("↻ лимит сбросится через 2m — тогда продолжим (Esc отменяет)"),
            std::string::npos)
      << rows_of(ru);
}

// A usage limit on a plan whose last reading counted its limit resets says
// how many are left, in place of the provider's "if the plan holds one", or
// on a line of its own; with none left the failure stands as it came.
TEST(TurnEndLimit, AUsageLimitSaysTheResetsThePlanHasLeft) {
  const struct {
    std::uint32_t left;
    std::string failure;
    std::string_view shown;
  } cases[] = {
      {3, "usage limit reached; a limit reset, if the plan holds one: /usage reset",
       "usage limit reached; 3 limit resets available: /usage reset uses one\n"},
      {1, "usage limit reached; a limit reset, if the plan holds one: /usage reset",
       "usage limit reached; 1 limit reset available: /usage reset uses it\n"},
      {0, "usage limit reached; a limit reset, if the plan holds one: /usage reset",
       "usage limit reached\n"},
      {2, "weekly limit reached",
       "weekly limit reached\n2 limit resets available: /usage reset uses one\n"},
      {0, "weekly limit reached", "weekly limit reached\n"},
  };
  for (const auto& c : cases) {
    App app = plain_app();
    app.session.account = "resets-acct";
    core::limit_table().set_account_plan("resets-acct", c.left, "", "");
    (void)on_turn_finished(app, c.failure, t0);
    EXPECT_NE(rows_of(app).find(c.shown), std::string::npos) << c.failure << "\n" << rows_of(app);
  }
}

TEST(QuitWarnings, TheTextsForTheCounts) {
  EXPECT_EQ(schedules_warning({}), std::nullopt);
  // The words follow what a resume does: a one-time schedule the model set comes back
  // paused, a person's one-time reminder armed.
  const struct {
    ArmedSchedules n;
    const char* text;
  } armed[] = {
      {{1, 0, 0},
       "↻ 1 armed schedule will not run once the session ends: quit again to quit (--resume "
       "brings them back, the recurring ones paused)"},
      {{2, 1, 0},
       "↻ 2 armed schedules will not run once the session ends: quit again to quit (--resume "
       "brings them back, the recurring ones paused)"},
      {{1, 0, 1},
       "↻ 1 armed schedule will not run once the session ends: quit again to quit (--resume "
       "brings them back paused)"},
      {{3, 1, 1},
       "↻ 3 armed schedules will not run once the session ends: quit again to quit (--resume "
       "brings them back, paused but for your one-time reminders)"},
  };
  for (const auto& c : armed) EXPECT_EQ(schedules_warning(c.n), c.text);
  const struct {
    std::uint64_t jobs, subagents;
    const char* text;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "1 background job is running: quit again to stop it (/jobs shows it)"},
      {3, 0, "3 background jobs are running: quit again to stop them (/jobs shows them)"},
      {0, 1, "1 subagent let go is running: quit again to stop it (/agents shows it)"},
      {0, 2, "2 subagents let go are running: quit again to stop them (/agents shows them)"},
      {2, 1,
       "2 background jobs and 1 subagent let go are running: quit again to stop them (/jobs and "
       "/agents show them)"},
      {1, 3,
       "1 background job and 3 subagents let go are running: quit again to stop them (/jobs and "
       "/agents show them)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(work_warning(c.jobs, c.subagents).value_or(""), c.text) << c.jobs << c.subagents;
}

// Each warning once, in order; the quit after the last one goes through.
// Schedules that are paused or over are not armed.
TEST(QuitWarnings, EachWarningOnceThenTheQuit) {
  App app = plain_app();
  app.schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
  for (auto state :
       {core::session::ScheduleEntry::State::Armed, core::session::ScheduleEntry::State::Paused,
        core::session::ScheduleEntry::State::Armed, core::session::ScheduleEntry::State::Done}) {
    core::session::ScheduleEntry e;
    e.state = state;
    app.schedules.handle->list.entries.push_back(e);
  }
  app.agents.list.push_back({"t1", "explore", 0});
  app.agents.list.push_back({"t2", "explore", 2});
  EXPECT_EQ(app_action_kind(key(app, "\x04")), AppActionKind::Nothing);
  EXPECT_NE(rows_of(app).find("↻ 2 armed schedules will not run"), std::string::npos)
      << rows_of(app);
  EXPECT_EQ(app_action_kind(key(app, "\x04")), AppActionKind::Nothing);
  EXPECT_NE(rows_of(app).find("1 subagent let go is running"), std::string::npos) << rows_of(app);
  EXPECT_EQ(app_action_kind(key(app, "\x04")), AppActionKind::Quit);

  App idle = plain_app();
  EXPECT_EQ(app_action_kind(key(idle, "\x04")), AppActionKind::Quit);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
