// The plan-usage refresh table: due times, texts and the current account's request.
#include "core/usage.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vx::core
