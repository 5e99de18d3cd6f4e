// The plan-usage refresh table: due times, texts and the current account's request.
#include "core/limits/usage.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"

namespace vx::core {
namespace VX_UNITY_ID {

using platform::MonoTime;
using std::chrono::seconds;

const MonoTime T = MonoTime(seconds(10'000));
const PlanUsageHorizon kUnbounded{};

TEST(PlanUsage, DueTimes) {
  struct Case {
    std::string name;
    PlanUsageEntry entry;
    uint64_t base;
    std::optional<MonoTime> want;
  };
  auto entry = [](uint8_t watch, uint8_t failures = 0, bool slow = false) {
    PlanUsageEntry e;
    e.last_attempt = T;
    e.watch = watch;
    e.failures = failures;
    e.slow = slow;
    return e;
  };
  PlanUsageEntry requested = entry(0);
  requested.requested = T + seconds(100);
  PlanUsageEntry in_flight = entry(1);
  in_flight.in_flight = true;
  in_flight.requested = T - seconds(5);
  const Case cases[] = {
      {"current", entry(1), 60, T + seconds(60)},
      {"two failures", entry(1, 2), 60, T + seconds(240)},
      {"slow", entry(1, 0, true), 60, T + seconds(300)},
      {"loosely followed", entry(0x10), 60, T + seconds(300)},
      {"closely followed", entry(0x02), 60, T + seconds(120)},
      {"failures capped", entry(1, 5), 600, T + seconds(1800)},
      {"not followed", entry(0), 60, std::nullopt},
      {"requested later than 30 s", requested, 60, T + seconds(100)},
      {"in flight", in_flight, 60, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_usage_poll(c.entry, T, c.base, kUnbounded), c.want) << c.name;

  PlanUsageEntry both = entry(1);
  both.requested = T + seconds(10);
  EXPECT_EQ(plan_usage_poll(both, T, 60, kUnbounded), T + seconds(30));
  EXPECT_EQ(plan_usage_poll(both, T, 20, kUnbounded), T + seconds(20));  // periodic first
  // A horizon before the periodic time leaves only the request; without one nothing is due.
  PlanUsageHorizon soon{PlanUsageHorizon::Kind::Instant, T + seconds(10)};
  EXPECT_EQ(plan_usage_poll(both, T, 60, soon), T + seconds(30));
  EXPECT_EQ(plan_usage_poll(entry(1), T, 60, soon), std::nullopt);
  EXPECT_EQ(plan_usage_poll(entry(1), T, 60, PlanUsageHorizon{PlanUsageHorizon::Kind::Off, {}}),
            std::nullopt);
  PlanUsageEntry fresh;
  fresh.watch = 1;
  EXPECT_EQ(plan_usage_poll(fresh, T, 60, kUnbounded), T);
}

TEST(PlanUsage, TextsAndScheduling) {
  PlanUsageState s;
  set_plan_usage_text(s, "a", "first line\r\nsecond", 5);
  set_plan_usage_text(s, "a", "again\x1b[31m", 6);
  ASSERT_EQ(s.texts.size(), 1u);
  EXPECT_NE(s.texts[0].line.find("again"), std::string::npos);
  EXPECT_EQ(s.texts[0].line.find('\x1b'), std::string::npos);
  EXPECT_EQ(s.texts[0].stamp, 6u);
  set_plan_usage_text(s, "b", "first line\r\nsecond", 5);
  EXPECT_EQ(s.texts[1].line, "first line");

  s.readings = {{"a", 1000 - 30}, {"b", 1000 - 90}};
  schedule_plan_usage(s, "a", T, 10, true, 1000);
  EXPECT_FALSE(plan_usage_entry(s, "a").requested);  // a reading 30 s old is fresh enough
  plan_usage_entry(s, "a").requested = T + seconds(50);
  schedule_plan_usage(s, "b", T, 10, true, 1000);
  EXPECT_EQ(plan_usage_entry(s, "b").requested, T + seconds(2));
  EXPECT_EQ(plan_usage_entry(s, "a").watch & 1, 0);
  EXPECT_FALSE(plan_usage_entry(s, "a").requested);  // a future request of A goes
  plan_usage_entry(s, "b").requested = T - seconds(1);
  schedule_plan_usage(s, "a", T, 10, true, std::nullopt);
  EXPECT_EQ(plan_usage_entry(s, "b").requested, T - seconds(1));  // a past one stays
}

TEST(PlanUsage, TheUsageLineOfABalanceAnswer) {
  const UsageAnswer plain = split_usage_answer("balance 7.25 USD\n");
  EXPECT_EQ(plain.message, "balance 7.25 USD\n");
  EXPECT_FALSE(plain.fields);

  const UsageAnswer a = split_usage_answer(
      "left 4 USD\n\x1eusage\tm=$4.00 left\tw=415,1767000000,5h\tr=+7\tzz=1\tnokey\ts=$1.50 "
      "spent\n"
      "ignored\tw=1,1,x");
  EXPECT_EQ(a.message, "left 4 USD\n");
  ASSERT_TRUE(a.fields);
  EXPECT_EQ(a.fields->money, "$4.00 left");
  EXPECT_EQ(a.fields->spent, "$1.50 spent");
  EXPECT_EQ(a.fields->resets, 7u);
  ASSERT_EQ(a.fields->windows.size(), 1u);
  EXPECT_EQ(a.fields->windows[0], (LimitWindow{1767000000, "5h", 415}));

  struct Case {
    std::string_view field;
    std::optional<LimitWindow> window;  // none: the window is dropped
  };
  const Case windows[] = {
      {"w=1500,0,week", LimitWindow{std::nullopt, "week", 1000}},
      {"w=x,5,week", std::nullopt},
      {"w=10,5", std::nullopt},  // no label piece
      {"w=10,soon,week", LimitWindow{std::nullopt, "week", 10}},
      {"w=10,0,a,b", LimitWindow{std::nullopt, "a,b", 10}},
      {"w=10,5,", LimitWindow{5, "", 10}},
  };
  for (const Case& c : windows) {
    const UsageAnswer got = split_usage_answer("\x1eusage\t" + std::string(c.field));
    ASSERT_TRUE(got.fields) << c.field;
    if (!c.window) {
      EXPECT_TRUE(got.fields->windows.empty()) << c.field;
      continue;
    }
    ASSERT_EQ(got.fields->windows.size(), 1u) << c.field;
    EXPECT_EQ(got.fields->windows[0], *c.window) << c.field;
  }
  const UsageAnswer unsafe =
      split_usage_answer("\x1eusage\tw=10,5,\x1b[2J\tm=\x1b]0;x\x07\ts=\x1b[1m");
  ASSERT_EQ(unsafe.fields->windows.size(), 1u);
  EXPECT_TRUE(platform::is_terminal_safe(unsafe.fields->windows[0].label));
  EXPECT_TRUE(platform::is_terminal_safe(unsafe.fields->money));
  EXPECT_TRUE(platform::is_terminal_safe(unsafe.fields->spent));
  for (std::string_view r : {"r=-", "r=+", "r=4294967296", "r=1x"})
    EXPECT_FALSE(split_usage_answer("\x1eusage\t" + std::string(r)).fields->resets) << r;
  EXPECT_EQ(split_usage_answer("\x1eusage\tr=4294967295").fields->resets, 4294967295u);
}

TEST(PlanUsage, AReadingSettlesItsEntryAndTheLimitTable) {
  PlanUsageState state;
  LimitTable table;
  plan_usage_entry(state, "openai/work");
  {
    PlanUsageEntry& e = state.entries[0];
    e.in_flight = true;
    e.failures = 3;
    e.requested = T;
  }
  UsageFields fields;
  fields.money = "$1 left";
  take_usage_reading(state, table, "openai/work", fields, T, 5000);
  const PlanUsageEntry& e = state.entries[0];
  EXPECT_FALSE(e.in_flight);
  EXPECT_EQ(e.failures, 0);
  EXPECT_FALSE(e.requested);
  EXPECT_EQ(e.last_attempt, T);
  EXPECT_TRUE(e.slow);  // a balance without a window
  ASSERT_EQ(state.readings.size(), 1u);
  EXPECT_EQ(state.readings[0].fetched_at, 5000u);

  fields.windows = {LimitWindow{6000, "5h", 415}};
  fields.resets = 2;
  fields.spent = "$3 spent";
  take_usage_reading(state, table, "openai/work", fields, T, 5100);
  EXPECT_FALSE(state.entries[0].slow);
  EXPECT_EQ(state.readings.size(), 1u);
  EXPECT_EQ(state.readings[0].fetched_at, 5100u);
  const std::optional<LimitEntry> entry = table.entry("openai/work");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->windows, fields.windows);
  EXPECT_EQ(entry->windows_at, 5100u);
  EXPECT_EQ(entry->resets, 2u);
  EXPECT_EQ(entry->money, "$1 left");
  EXPECT_EQ(entry->spent, "$3 spent");
}

}  // namespace
}  // namespace vx::core
