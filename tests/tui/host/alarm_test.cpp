#include "tui/host/alarm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "support/temp_home.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The precise wall clock: time() reads a coarse clock that may still show the
// previous second for a few milliseconds after the timer fired.
std::int64_t now_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

TEST(Alarm, DeadlineOneSecondAheadAnswersTrueWhenItComes) {
  Alarm alarm;
  alarm.set_deadline(now_s() + 1);
  auto handle = alarm_new(&alarm);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(alarm_new(&alarm)) << "one waiting loop per alarm";
  const auto start = Clock::now();
  EXPECT_TRUE(alarm_wait(handle.get(), &alarm));
  EXPECT_LT(Clock::now() - start, 1900ms);
  EXPECT_GE(now_s(), alarm.deadline());
}

// Without the wake the loop would sleep through its whole 2-second pass and
// answer false, since no timer was armed when it began to wait.
TEST(Alarm, NewDeadlineWakesAWaitingLoop) {
  Alarm alarm;
  auto handle = alarm_new(&alarm);
  ASSERT_TRUE(handle);
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    alarm.set_deadline(now_s() + 1);
  });
  EXPECT_TRUE(alarm_wait(handle.get(), &alarm));
  setter.join();
}

TEST(Alarm, ClearedDeadlineRemovesTheTimer) {
  Alarm alarm;
  alarm.set_deadline(now_s() + 1);
  auto handle = alarm_new(&alarm);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(alarm.clear_deadline(alarm.deadline()));
  alarm_arm(*handle, alarm);
  EXPECT_FALSE(alarm_wait(handle.get(), &alarm));
  EXPECT_FALSE(alarm.clear_deadline(12345)) << "a deadline set meanwhile is kept";
}

TEST(WatchEntries, LinksAddAnEntryForTheirTarget) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  struct Case {
    std::string link_target;
    std::uint8_t kind;
    std::optional<std::pair<std::string, std::string>> added;
  };
  const Case cases[] = {
      {"/a/b/config.toml", 3, std::pair<std::string, std::string>{"/a/b", "config.toml"}},
      {"../x/config.toml", 2, std::pair<std::string, std::string>{"../x", "config.toml"}},
      {"config.toml", 3, std::nullopt},
      {"/config.toml", 3, std::nullopt},
      {"/a/b/config.toml", 8, std::nullopt},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "link" + std::to_string(i++);
    fs::create_symlink(c.link_target, dir.path() / name);
    std::vector<WatchEntry> entries = {{dir.path().string(), name, c.kind},
                                       {dir.path().string(), "not-a-link", c.kind}};
    collect_watch_entries(entries);
    if (!c.added) {
      EXPECT_EQ(entries.size(), 2u) << c.link_target;
      continue;
    }
    ASSERT_EQ(entries.size(), 3u) << c.link_target;
    EXPECT_EQ(entries[2].directory, c.added->first);
    EXPECT_EQ(entries[2].file_name, c.added->second);
    EXPECT_EQ(entries[2].kind, c.kind);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
