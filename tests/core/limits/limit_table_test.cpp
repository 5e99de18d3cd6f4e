// The usage-limit table: cooldowns and their file, windows, and the wait texts.
#include "core/limits/limit_table.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using vx::test::read_file;
using vx::test::TempDir;
using vx::test::write_file;

LimitReading reading(uint64_t remaining, uint64_t limit, uint32_t reset_after = 0) {
  LimitReading r;
  r.window = true;
  r.remaining = remaining;
  r.limit = limit;
  r.length = 18000;
  r.reset_kind = reset_after ? ai::ResetKind::After : ai::ResetKind::Unset;
  r.reset_after = reset_after;
  return r;
}

TEST(LimitTable, CooldownsAndHits) {
  LimitTable t;
  t.set_account_cooldown("a", 50, 100);  // in the past: still into the next second
  EXPECT_EQ(t.account_limited_until("a", 100), (std::pair<bool, uint64_t>{true, 101}));
  EXPECT_FALSE(t.account_limited_until("a", 101).first);
  t.set_account_cooldown("a", 500, 100);  // limited: no new hit
  EXPECT_EQ(t.entry("a")->hits, 1u);
  t.set_account_cooldown("a", 900, 600);  // after it ran out: a new hit
  EXPECT_EQ(t.entry("a")->hits, 2u);
  EXPECT_FALSE(t.entry("nobody"));
  EXPECT_FALSE(t.account_limited_until("nobody", 0).first);

  // A full window does not end the cooldown; room shown in a later second does.
  t.record_limit_headers("a", reading(0, 100), 601);
  EXPECT_TRUE(t.account_limited_until("a", 601).first);
  t.record_limit_headers("a", reading(1, 1000), 600);  // same second as the cooldown
  EXPECT_TRUE(t.account_limited_until("a", 601).first);
  t.record_limit_headers("a", reading(1, 1000), 602);
  EXPECT_FALSE(t.account_limited_until("a", 602).first);
  EXPECT_EQ(t.entry("a")->header_used, 999);
  t.record_limit_headers("b", reading(1, 3), 1);
  EXPECT_EQ(t.entry("b")->header_used, 667);
  t.record_limit_headers("c", reading(1, 0), 1);  // a zero limit is ignored
  EXPECT_FALSE(t.entry("c"));

  t.hold_account_until("a", 50);
  t.hold_account_until("a", 20);
  EXPECT_EQ(t.entry("a")->hold_until, 50u);
  t.set_limit_mark("m");
  EXPECT_EQ(t.account_limit_mark("m"), 1);
  t.clear_limit_mark("m");
  EXPECT_EQ(t.account_limit_mark("m"), 0);
}

TEST(LimitTable, CurrentWindow) {
  LimitTable t;
  t.set_account_windows("a", {{uint64_t{50}, "5h", 300}}, 100);
  EXPECT_FALSE(t.account_limit_status("a", 100));  // its reset is past
  t.set_account_windows("a", {{uint64_t{50}, "5h", 300}, {uint64_t{900}, "7d", 200}}, 100);
  EXPECT_EQ(t.account_limit_status("a", 100), (LimitStatus{900, "7d", 200}));
  // Unknown resets count while the list is fresh, not after an hour.
  t.set_account_windows("b", {{std::nullopt, "plan", 400}, {uint64_t{99999}, "7d", 100}}, 100);
  EXPECT_EQ(t.account_limit_status("b", 3699)->label, "plan");
  EXPECT_EQ(t.account_limit_status("b", 3700)->label, "7d");
  // The header window competes first; equal use keeps it.
  t.record_limit_headers("b", reading(60, 100, 1000), 3700);
  EXPECT_EQ(t.account_limit_status("b", 3700), (LimitStatus{4700, "5h", 400}));
  // A spent window in the list keeps a cooldown; a list without one ends it.
  t.set_account_cooldown("c", 5000, 10);
  t.set_account_windows("c", {{std::nullopt, "5h", 2000}}, 20);
  EXPECT_EQ(t.entry("c")->windows[0].used, 1000);
  EXPECT_TRUE(t.account_limited_until("c", 20).first);
  t.set_account_windows("c", {{std::nullopt, "5h", 999}}, 20);
  EXPECT_FALSE(t.account_limited_until("c", 20).first);
}

TEST(LimitTable, CooldownFile) {
  TempDir dir;
  const auto path = dir.path() / "pool-cooldowns";
  write_file(path,
             "+900\tcodex/a b\nno tab\n9x9\tbad\n 900\tspace\n\tempty\n"
             "1000\tcodex/c\r\n50\told\n800\tcodex/c\n");
  auto lines = parse_pool_cooldowns(path);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, uint64_t>>{
                       {"codex/a b", 900}, {"codex/c", 1000}, {"old", 50}, {"codex/c", 800}}));
  EXPECT_TRUE(parse_pool_cooldowns(dir.path() / "missing").empty());

  LimitTable t;
  t.load_pool_cooldowns(dir.path(), 100);  // the first load does not rewrite
  EXPECT_TRUE(t.account_limited_until("codex/a b", 100).first);
  EXPECT_EQ(t.account_limited_until("codex/c", 100).second, 1000u);
  EXPECT_FALSE(t.entry("old"));
  EXPECT_EQ(read_file(path).substr(0, 5), "+900\t");

  t.set_account_cooldown("codex/c", 1200, 100);
  t.set_account_cooldown("mem", 700, 100);
  EXPECT_EQ(read_file(path), "900\tcodex/a b\n1200\tcodex/c\n800\tcodex/c\n700\tmem\n");

  // Entries all in the past: nothing is loaded and the file stays.
  TempDir other;
  write_file(other.path() / "pool-cooldowns", "5\tx\n");
  LimitTable fresh;
  fresh.load_pool_cooldowns(other.path(), 100);
  EXPECT_FALSE(fresh.entry("x"));
  EXPECT_EQ(read_file(other.path() / "pool-cooldowns"), "5\tx\n");
}

TEST(LimitTable, NumbersAndWaits) {
  EXPECT_EQ(number_after_key(R"({"resets_in_seconds" : 90})", "\"resets_in_seconds\""), 90u);
  EXPECT_FALSE(number_after_key(R"({"resets_at":"90"})", "\"resets_at\""));
  EXPECT_FALSE(number_after_key(R"({"resets_at" 90})", "\"resets_at\""));
  EXPECT_FALSE(number_after_key(R"({"resets_at":99999999999999999999999})", "\"resets_at\""));
  EXPECT_EQ(reset_time_from_text(R"({"resets_in_seconds":90,"resets_at":5000})", 100), 5000u);
  EXPECT_EQ(reset_time_from_text(R"({"resets_in_seconds":90})", 100), 190u);
  // More than a week away is unknown; huge figures neither wrap nor last forever.
  EXPECT_EQ(reset_time_from_text(R"({"resets_in_seconds":604800})", 100), 604900u);
  EXPECT_FALSE(reset_time_from_text(R"({"resets_in_seconds":604801})", 100));
  EXPECT_FALSE(reset_time_from_text(R"({"resets_in_seconds":18446744073709551615})", 100));
  EXPECT_FALSE(reset_time_from_text(R"({"resets_at":18446744073709551615})", 100));
  EXPECT_EQ(reset_time_from_text(R"({"resets_at":604900})", 100), 604900u);
  EXPECT_FALSE(limit_wait_seconds(std::nullopt, R"({"resets_in_seconds":99999999999})", 100));
  EXPECT_FALSE(reset_time_from_text("busy", 100));
  EXPECT_EQ(limit_wait_seconds(150, R"({"resets_in_seconds":90})", 100), 50u);
  EXPECT_EQ(limit_wait_seconds(std::nullopt, R"({"resets_at":50})", 100), 0u);
  EXPECT_FALSE(limit_wait_seconds(std::nullopt, "", 100));

  const std::pair<uint64_t, std::string_view> cases[] = {
      {59, "under a minute"}, {60, "1m"},    {3600, "1h"},     {3660, "1h01m"},
      {86399, "23h59m"},      {86400, "1d"}, {90000, "1d 1h"}, {7500, "2h05m"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(wait_coarse(s), text) << s;
}

}  // namespace
}  // namespace vx::core
