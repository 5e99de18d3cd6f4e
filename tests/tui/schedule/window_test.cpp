// The schedule window's pieces: the right-hand text cut at a character, the
// countdown's units, its keys and rows, run now replacing a waiting firing at the head of the
// queue, and a run under way closed by its WAKE line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lang/lang.h"
#include "core/schedule/fire.h"
#include "core/schedule/list.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "tui/app/state.h"
#include "tui/render_theme.h"
#include "tui/schedule/schedule.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App schedule_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
  return app;
}

std::int64_t wall() {
  return static_cast<std::int64_t>(platform::system_clock().wall_ns() / 1'000'000'000);
}

std::string add(SchedulesPart& schedules, core::schedule::ScheduleWhen when,
                std::string when_text) {
  core::schedule::ScheduleRequest r;
  r.when = when;
  r.when_text = std::move(when_text);
  r.prompt = "check the build";
  std::lock_guard lock(schedules.handle->mu);
  return *core::schedule::build_schedule(schedules.handle->list, std::move(r), wall(),
                                         core::LocalZone{});
}

std::string add(App& app, core::schedule::ScheduleWhen when, std::string when_text) {
  return add(app.schedules, when, std::move(when_text));
}

// A reminder every 10 minutes to stretch.
std::string add_reminder(App& app) {
  core::schedule::ScheduleRequest r;
  r.when = core::schedule::WhenEvery{600, wall()};
  r.when_text = "every 10m";
  r.prompt = "stretch";
  r.is_reminder = true;
  std::lock_guard lock(app.schedules.handle->mu);
  return *core::schedule::build_schedule(app.schedules.handle->list, std::move(r), wall(),
                                         core::LocalZone{});
}

TEST(ScheduleWindow, RightTextCutsAtACharacterAndCountsDown) {
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "€";
  const struct {
    std::string text;
    std::size_t kept;
  } cuts[] = {
      {"every weekday 9:00", 18},
      {std::string(31, 'a') + "é", 31},  // the cut falls inside é
      {eleven, 30},
      {"€", 3},  // never empty, even with less room than one character
  };
  for (const auto& c : cuts) {
    const std::size_t limit = c.text == "€" ? 2 : 32;
    EXPECT_EQ(cut_at_character(c.text, limit).size(), c.kept) << c.text;
  }
  const struct {
    std::int64_t seconds;
    std::string_view shown;
  } counts[] = {{45, " in 45s"},      {3 * 3600 + 300, " in 3h5m"},
                {3 * 3600, " in 3h"}, {2 * 86'400, " in 2d"},
                {-5, " in 0s"},       {600, " in 10m"}};
  for (const auto& c : counts) EXPECT_EQ(schedule_countdown(c.seconds), c.shown) << c.seconds;
}

// The window's keys and rows from its own part: a key names the action and
// the schedule under the cursor; Delete arms, and only a second press on the
// same row deletes, while any other key disarms.
TEST(ScheduleWindow, KeysNameTheSelectedScheduleAndDeleteTakesTwoPresses) {
  SchedulesPart schedules;
  schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
  const std::string older = add(schedules, core::schedule::WhenEvery{600, wall()}, "every 10m");
  const std::string newer = add(schedules, core::schedule::WhenEvery{600, wall()}, "every 10m");
  ScreenState screen;
  screen.theme = render_test::no_colour_theme();
  screen.columns = screen.content_width = 80;
  screen.rows = 20;
  open_schedule_window(schedules);
  auto asked = [&](KeyEvent key) {
    const ScheduleKey k = schedule_window_key(schedules, key);
    return std::pair{k.action, k.id};
  };
  using P = std::pair<ScheduleAction, std::string>;
  EXPECT_EQ(asked(make_key(KeyKind::Enter)), (P{ScheduleAction::History, newer}));
  EXPECT_EQ(asked(make_key(KeyKind::Down)), (P{ScheduleAction::None, ""}));
  EXPECT_EQ(asked(char_key('r')), (P{ScheduleAction::RunNow, older}));
  EXPECT_EQ(asked(char_key(' ')), (P{ScheduleAction::PauseResume, older}));
  EXPECT_EQ(asked(function_key(1)), (P{ScheduleAction::Keys, ""}));
  EXPECT_EQ(asked(char_key('d')), (P{ScheduleAction::None, ""}));
  std::vector<std::string> rows;
  ASSERT_TRUE(push_schedule_window(schedules, screen, rows));
  std::string text;
  for (const std::string& r : rows) text += r + "\n";
  EXPECT_NE(text.find("d again deletes this schedule"), std::string::npos) << text;
  EXPECT_NE(text.find("› ↻ " + older + " check the build"), std::string::npos) << text;
  EXPECT_EQ(asked(char_key('x')), (P{ScheduleAction::None, ""}));
  EXPECT_EQ(asked(char_key('d')), (P{ScheduleAction::None, ""}));
  EXPECT_EQ(asked(make_key(KeyKind::Delete)), (P{ScheduleAction::Delete, older}));
  EXPECT_EQ(asked(make_key(KeyKind::Esc)), (P{ScheduleAction::None, ""}));
  EXPECT_FALSE(schedules.view.open);
  EXPECT_FALSE(push_schedule_window(schedules, screen, rows));
}

TEST(ScheduleWindow, RunNowLeavesOneFiringAtTheHead) {
  App app = schedule_app();
  const std::string a = add(app, core::schedule::WhenEvery{600, wall()}, "every 10m");
  const std::string b = add(app, core::schedule::WhenEvery{600, wall()}, "every 10m");
  app.turn.run_state = RunState::Working;  // nothing starts while a turn runs
  app.schedules.view.queue.push_back({false, 0, b, wall(), 0, false, false, false});
  app.schedules.view.queue.push_back({false, 0, a, wall(), 0, false, false, false});
  const auto now = std::chrono::steady_clock::now();
  (void)schedule_window_text(app, ScheduleAction::RunNow, a, true, now);
  ASSERT_EQ(app.schedules.view.queue.size(), 2u);
  EXPECT_EQ(app.schedules.view.queue.front().id, a);
  EXPECT_TRUE(app.schedules.view.queue.front().by_person);
  EXPECT_EQ(app.schedules.view.queue.back().id, b);

  (void)schedule_window_text(app, ScheduleAction::Delete, a, true, now);
  ASSERT_EQ(app.schedules.view.queue.size(), 1u);
  EXPECT_EQ(app.transcript.pending_rows.back(), "↻ " + a + " deleted");
  (void)schedule_window_text(app, ScheduleAction::PauseResume, "s-9", true, now);
  EXPECT_EQ(app.transcript.pending_rows.back(), "↻ there is no schedule s-9");
  (void)schedule_window_text(app, ScheduleAction::RunNow, "s-9", true, now);
  EXPECT_EQ(app.transcript.pending_rows.back(), "↻ there is no schedule s-9: /schedule lists them");
}

TEST(ScheduleWindow, AFiredLoopStartsATurnAndItsWakeLineEndsIt) {
  App app = schedule_app();
  const std::string id = add(app, core::schedule::WhenLoop{}, "loop");
  const auto now = std::chrono::steady_clock::now();
  const AppAction started = scheduler_tick(app, now);
  ASSERT_TRUE(std::holds_alternative<ActStartTurn>(started));
  EXPECT_EQ(app.schedules.view.run.id, id);
  EXPECT_EQ(app.transcript.pending_rows.back(), "↻ " + id + " · run 1 · loop");
  // A second tick while it runs fires nothing more.
  EXPECT_TRUE(std::holds_alternative<ActNothing>(scheduler_tick(app, now)));
  app.turn.run_state = RunState::Idle;
  close_schedule_run(app, "Done.\nWAKE: stop — nothing left", std::nullopt, false, now);
  EXPECT_FALSE(app.schedules.view.run.id);
  EXPECT_EQ(app.transcript.pending_rows.back(),
            "↻ " + id + " done: the model said stop — nothing left");
  std::lock_guard lock(app.schedules.handle->mu);
  const auto& e = app.schedules.handle->list.entries.front();
  EXPECT_EQ(e.state, core::schedule::ScheduleEntry::State::Done);
  ASSERT_EQ(e.history.size(), 1u);
  EXPECT_EQ(e.history[0].mark, 1);
  EXPECT_EQ(e.history[0].line, "Done.");
}

// The end of a scheduled run is a desktop notice in the form the setting asks
// for, and marks the title, only when the keys were left alone for 10 seconds;
// with notices off nothing is offered, so nothing marks the title either.
TEST(ScheduleWindow, ARunsEndNotifiesAPersonAwayAsTheSettingSays) {
  using core::ScheduleNotify;
  const std::string said = "done: the model said stop — nothing left";
  struct Case {
    std::optional<ScheduleNotify> setting;
    std::optional<std::chrono::seconds> typed_before;
    std::string bytes;  // with the schedule's id before `said`
    bool mark;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "\x1b]9;vexmoor: ID " + said + "\x1b\\\x07", true},
      {ScheduleNotify::Bell, std::chrono::seconds(10), "\x07", true},
      {ScheduleNotify::Off, std::nullopt, "", false},
      {std::nullopt, std::chrono::seconds(9), "", false},
  };
  for (const Case& c : cases) {
    platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"TERM_PROGRAM", "WezTerm"}});
    App app = new_app(AppOptions{}, lookup);
    app.schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
    app.settings.session.schedule_notify = c.setting;
    const std::string id = add(app, core::schedule::WhenLoop{}, "loop");
    const auto now = std::chrono::steady_clock::now();
    ASSERT_TRUE(std::holds_alternative<ActStartTurn>(scheduler_tick(app, now)));
    if (c.typed_before) app.line.last_input = now - *c.typed_before;
    app.turn.run_state = RunState::Idle;
    close_schedule_run(app, "Done.\nWAKE: stop — nothing left", std::nullopt, false, now);
    std::string bytes = c.bytes;
    if (auto at = bytes.find("ID"); at != std::string::npos) bytes.replace(at, 2, id);
    EXPECT_EQ(app.screen.queued_bytes, bytes);
    EXPECT_EQ(app.screen.notice_mark, c.mark);
  }
}

// A reminder notifies every time, however soon after the last one.
TEST(ScheduleWindow, EveryReminderNotifies) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"TERM_PROGRAM", "WezTerm"}});
  App app = new_app(AppOptions{}, lookup);
  app.schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
  const std::string id = add_reminder(app);
  const auto now = std::chrono::steady_clock::now();
  // Keys pressed a moment ago do not hold the title's mark back.
  app.line.last_input = now - std::chrono::seconds(1);
  const std::string one = "\x1b]9;vexmoor: reminder: stretch\x1b\\\x07";
  (void)schedule_window_text(app, ScheduleAction::RunNow, id, true, now);
  (void)schedule_window_text(app, ScheduleAction::RunNow, id, true, now);
  EXPECT_EQ(app.screen.queued_bytes, one + one);
  EXPECT_TRUE(app.screen.notice_mark);
  // Each run now of a reminder is over once shown: its history says so, as a
  // fired one's does, and nothing waits in the queue.
  std::lock_guard lock(app.schedules.handle->mu);
  const auto& e = app.schedules.handle->list.entries.front();
  ASSERT_EQ(e.history.size(), 2u);
  for (const auto& run : e.history) EXPECT_EQ(run.mark, core::schedule::kMarkSaid);
  EXPECT_TRUE(app.schedules.view.queue.empty());
}

// A Russian interface words a reminder, a run's notice and the cap on runs in a row in
// Russian; the frame the model gets stays English.
TEST(ScheduleTexts, FollowTheInterfaceLanguage) {
  core::set_interface_language(core::Language::Russian);
  const auto now = std::chrono::steady_clock::now();
  {
    App app = schedule_app();
    const std::string every = add(app, core::schedule::WhenEvery{600, wall()}, "every 10m");
    (void)schedule_window_text(app, ScheduleAction::RunNow, every, true, now);
    EXPECT_EQ(app.schedules.view.run.id, every);
    EXPECT_EQ(app.transcript.pending_rows.back(),
              "↻ " + every + " · запуск 1 · every 10m · запущено вами");
  }
  {
    App app = schedule_app();
    const std::string reminder = add_reminder(app);
    (void)schedule_window_text(app, ScheduleAction::RunNow, reminder, true, now);
    EXPECT_EQ(app.transcript.pending_rows.back(), "◷ " + reminder + " напоминание: stretch");
    // Eight runs came without the person: the ninth waits, and says why.
    const std::string every = add(app, core::schedule::WhenEvery{600, wall()}, "every 10m");
    app.schedules.view.runs_in_a_row = 8;
    (void)schedule_window_text(app, ScheduleAction::RunNow, every, true, now);
    EXPECT_FALSE(app.schedules.view.run.id);
    EXPECT_EQ(app.transcript.pending_rows.back(),
              "↻ запусков по расписанию подряд без вас: 8 — остальные ждут, пока вы не напишете "
              "(schedule_turns)");
  }
  core::set_interface_language(core::Language::English);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
