// Schedule runs: the WAKE line of a paced loop, what follows a run (back-off,
// pauses, the loop's next wake), and the scheduler's pass over due slots
// (missed, late, passed-by slots, the hourly and daily guards).
#include <gtest/gtest.h>

#include "core/lang/lang.h"
#include "core/schedule/fire.h"
#include "core/schedule/tick.h"

namespace vx::core::schedule {
namespace VX_UNITY_ID {

const LocalZone kUtc{};
constexpr int64_t kNow = 1'780'000'000;  // a whole minute

ScheduleEntry every(uint64_t interval, int64_t next) {
  ScheduleEntry e;
  e.id = "s-1";
  e.when.kind = session::ScheduleWhen::Kind::Every;
  e.when.every = interval;
  e.when.anchor = next;
  e.next = next;
  e.prompt = "check";
  return e;
}

ScheduleEntry once(int64_t at, bool remind = false) {
  ScheduleEntry e;
  e.id = "s-1";
  e.when.at = at;
  e.next = at;
  e.remind = remind;
  e.prompt = "call";
  return e;
}

ScheduleEntry loop() {
  ScheduleEntry e;
  e.id = "s-2";
  e.when.kind = session::ScheduleWhen::Kind::Paced;
  e.expires = kNow + 86'400;
  return e;
}

TEST(ScheduleFire, ReadsTheWakeLine) {
  struct Case {
    std::string answer;
    WakeLine::Kind kind;
    uint64_t seconds;
    std::string note;
  };
  const Case cases[] = {
      {"done the work\n**WAKE: in 5m — tests still running**\n\n", WakeLine::Kind::After, 300,
       "tests still running"},
      {"WAKE: 12m - the build", WakeLine::Kind::After, 720, "the build"},
      {"Wake: 1h", WakeLine::Kind::After, 3600, ""},
      {"`WAKE: done`", WakeLine::Kind::Stop, 0, ""},
      {"WAKE: STOP — nothing left", WakeLine::Kind::Stop, 0, "nothing left"},
      {"WAKE: soonish", WakeLine::Kind::None, 0, ""},
      {"WAKE:", WakeLine::Kind::None, 0, ""},
      {"WAKE: 5m\nand then more words", WakeLine::Kind::None, 0, ""},
      {"wake: 5m", WakeLine::Kind::None, 0, ""},
  };
  for (const Case& c : cases) {
    const WakeLine w = read_wake_line(c.answer, kNow, kUtc);
    EXPECT_EQ(w.kind, c.kind) << c.answer;
    EXPECT_EQ(w.seconds, c.seconds) << c.answer;
    EXPECT_EQ(w.note, c.note) << c.answer;
  }
}

TEST(ScheduleFire, FailuresBackOffThenPause) {
  ScheduleEntry e = every(600, kNow + 600);
  RunOutcome failed;
  failed.error = "exit 1\nmore";
  EXPECT_FALSE(schedule_fire(e, failed, kMarkFailed, 0, 60, kNow, kUtc));
  EXPECT_EQ(*e.next, kNow + 1200);  // 600 × 2
  EXPECT_FALSE(schedule_fire(e, failed, kMarkFailed, 0, 60, kNow, kUtc));
  EXPECT_EQ(*e.next, kNow + 2400);
  EXPECT_EQ(schedule_fire(e, failed, kMarkFailed, 0, 60, kNow, kUtc),
            "s-1 paused: three runs in a row failed: exit 1");
  EXPECT_EQ(e.state, ScheduleEntry::State::Paused);

  ScheduleEntry bare = once(0);
  bare.next.reset();
  (void)schedule_fire(bare, failed, kMarkFailed, 0, 60, kNow, kUtc);
  EXPECT_EQ(*bare.next, kNow + 2400);
  (void)schedule_fire(bare, failed, kMarkFailed, 0, 60, kNow, kUtc);
  EXPECT_EQ(*bare.next, kNow + 3600);  // the cap

  ScheduleEntry hourly = every(3600, kNow + 3600);
  RunOutcome limited = failed;
  limited.limit_resets_at = kNow + 1800;
  EXPECT_FALSE(schedule_fire(hourly, limited, kMarkFailed, 0, 60, kNow, kUtc));
  EXPECT_EQ(*hourly.next, kNow + 3600);
  limited.limit_resets_at = kNow + 3 * 3600;
  EXPECT_EQ(schedule_fire(hourly, limited, kMarkFailed, 0, 60, kNow, kUtc),
            "s-1 paused: the provider's limit resets later than two runs away");

  ScheduleEntry costly = every(600, kNow + 600);
  RunOutcome spent;
  spent.cents = 75;
  EXPECT_EQ(schedule_fire(costly, spent, kMarkOk, 50, 60, kNow, kUtc),
            "s-1 paused: a run cost $0.75, past its $0.50");
}

TEST(ScheduleFire, PacedLoopFollowsItsWakeLine) {
  RunOutcome ran;
  ScheduleEntry e = loop();
  ran.answer = "**WAKE: in 5m — tests still running**";
  EXPECT_EQ(schedule_fire(e, ran, kMarkOk, 0, 600, kNow, kUtc),
            "s-2 asked for 5m: loops wake between 10m and 1h, so 10m");
  EXPECT_EQ(*e.next, kNow + 600);
  ran.answer = "WAKE: 2h";
  (void)schedule_fire(e, ran, kMarkOk, 0, 60, kNow, kUtc);
  EXPECT_EQ(*e.next, kNow + 3600);

  ran.answer = "no line";
  EXPECT_EQ(schedule_fire(e, ran, kMarkOk, 0, 60, kNow, kUtc),
            "s-2: no WAKE line — one more run in 20m, then it pauses");
  EXPECT_EQ(*e.next, kNow + 1200);
  EXPECT_EQ(schedule_fire(e, ran, kMarkOk, 0, 60, kNow, kUtc), "s-2 paused: no WAKE line twice");

  ScheduleEntry stop = loop();
  ran.answer = "WAKE: stop — done";
  EXPECT_EQ(schedule_fire(stop, ran, kMarkOk, 0, 60, kNow, kUtc),
            "s-2 done: the model said stop — done");
  EXPECT_EQ(stop.state, ScheduleEntry::State::Done);

  ScheduleEntry old = loop();
  old.expires = kNow - 1;
  EXPECT_EQ(schedule_fire(old, ran, kMarkOk, 0, 60, kNow, kUtc),
            "s-2 ended: a paced loop lives a day");

  ScheduleEntry esc = loop();
  RunOutcome stopped;
  stopped.stopped_by_esc = true;
  EXPECT_EQ(schedule_fire(esc, stopped, kMarkStopped, 0, 60, kNow, kUtc),
            "s-2 paused: its run was stopped");

  // A shortest interval above an hour cannot bound a wait of an hour at most.
  ScheduleLimits limits;
  limits.min_interval = 7200;
  EXPECT_EQ(shortest_loop_wait(limits), 3600u);
}

// The lines that say why a schedule stopped or paused are in the interface's language.
TEST(ScheduleFire, TheStopAndPauseLinesSpeakRussian) {
  set_interface_language(Language::Russian);
  RunOutcome ended;
  ended.pause_text = "stopped by /loop stop";
  ScheduleEntry done = once(kNow);
  done.state = ScheduleEntry::State::Done;
  EXPECT_EQ(schedule_fire(done, ended, kMarkStopped, 0, 60, kNow, kUtc),
            "s-1 остановлено: остановлено через /loop stop");
  ScheduleEntry esc = loop();
  RunOutcome stopped;
  stopped.stopped_by_esc = true;
  EXPECT_EQ(schedule_fire(esc, stopped, kMarkStopped, 0, 60, kNow, kUtc),
            "s-2 на паузе: его запуск остановлен");
  set_interface_language(Language::English);
}

TickResult tick_one(ScheduleEntry e, int64_t now, ScheduleList* out = nullptr) {
  ScheduleList list;
  list.entries.push_back(std::move(e));
  TickResult r = tick_schedules(list, now, kUtc);
  if (out) *out = std::move(list);
  return r;
}

TEST(ScheduleTick, OnceSchedulesRunLateOrAreMissed) {
  ScheduleList list;
  TickResult r = tick_one(once(kNow), kNow + 43'200, &list);
  ASSERT_EQ(r.firings.size(), 1u);
  EXPECT_TRUE(r.firings[0].late);
  EXPECT_EQ(list.entries[0].state, ScheduleEntry::State::Done);
  EXPECT_EQ(list.entries[0].why, "ran");

  r = tick_one(once(kNow), kNow + 43'201, &list);
  EXPECT_TRUE(r.firings.empty());
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_TRUE(r.notices[0].starts_with("s-1 missed: it was due ")) << r.notices[0];
  EXPECT_EQ(list.entries[0].history.back().line, "late by more than 12h");

  r = tick_one(once(kNow, true), kNow + 3 * 86'400, &list);
  ASSERT_EQ(r.firings.size(), 1u);
  EXPECT_TRUE(r.firings[0].reminder);
  EXPECT_EQ(list.entries[0].why, "said");

  EXPECT_FALSE(tick_one(once(kNow), kNow + 90).firings[0].late);
  EXPECT_TRUE(tick_one(once(kNow), kNow + 91).firings[0].late);
  EXPECT_TRUE(tick_one(once(kNow + 1), kNow).firings.empty());
}

TEST(ScheduleTick, SlotsPassedByWhileAsleepRunOnce) {
  const int64_t t = kNow;
  ScheduleEntry e = every(600, t + 600);
  e.last_slot = t;
  ScheduleList list;
  TickResult r = tick_one(e, t + 3 * 3600, &list);
  ASSERT_EQ(r.firings.size(), 1u);
  EXPECT_EQ(r.firings[0].passed_by, 17u);
  EXPECT_EQ(r.firings[0].due, t + 3 * 3600);
  EXPECT_EQ(list.entries[0].history[0].line, "17 earlier slots passed by: the machine slept");
  EXPECT_EQ(*list.entries[0].next, t + 3 * 3600 + 600);

  r = tick_one(e, t + 3 * 86'400);
  ASSERT_EQ(r.firings.size(), 1u);
  EXPECT_EQ(r.firings[0].passed_by, 144u);

  // A slot that already ran does not run again.
  ScheduleEntry ran = every(600, t);
  ran.last_slot = t;
  EXPECT_TRUE(tick_one(ran, t + 5).firings.empty());
}

TEST(ScheduleTick, GuardsSkipAndPause) {
  ScheduleList list;
  list.entries.push_back(every(600, kNow));
  list.entries[0].id = "s-9";
  for (int i = 0; i < 60; ++i) list.last_hour.push_back(kNow - 10);
  list.entries.push_back(once(kNow, true));
  TickResult r = tick_schedules(list, kNow, kUtc);
  ASSERT_EQ(r.firings.size(), 1u);  // the reminder is not counted
  EXPECT_TRUE(r.firings[0].reminder);
  EXPECT_EQ(r.notices.at(0), "s-9 paused: more than 60 runs in an hour across the schedules");

  ScheduleList spent;
  spent.entries.push_back(every(600, kNow));
  spent.entries[0].day = kNow / 86'400;
  spent.entries[0].day_cents = 500;
  EXPECT_TRUE(tick_schedules(spent, kNow, kUtc).firings.empty());
  EXPECT_EQ(spent.entries[0].history.back().line, "today's $5 for it is spent");
  EXPECT_EQ(*spent.entries[0].next, kNow + 600);
  // The next day starts again at 0.
  EXPECT_EQ(tick_schedules(spent, kNow + 86'400, kUtc).firings.size(), 1u);

  ScheduleEntry often = every(600, kNow);
  often.last_slot = kNow - 200;
  ScheduleList fast;
  r = tick_one(often, kNow, &fast);
  EXPECT_TRUE(r.firings.empty());
  EXPECT_EQ(fast.entries[0].state, ScheduleEntry::State::Paused);
}

TEST(ScheduleTick, ArmingAgain) {
  ScheduleList list;
  list.entries.push_back(once(kNow - 5));
  list.entries[0].state = ScheduleEntry::State::Paused;
  EXPECT_EQ(arm_schedule_again(list, "s-1", kNow, kUtc), "s-1's time has passed");
  EXPECT_EQ(list.entries[0].state, ScheduleEntry::State::Paused);
  list.entries[0] = loop();
  list.entries[0].id = "s-1";
  list.entries[0].expires = kNow - 1;
  EXPECT_EQ(arm_schedule_again(list, "s-1", kNow, kUtc), "s-1 armed");
  EXPECT_EQ(*list.entries[0].expires, kNow + 86'400);
  EXPECT_EQ(*list.entries[0].next, kNow);
  EXPECT_FALSE(arm_schedule_again(list, "s-9", kNow, kUtc));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::schedule
