// The time language of schedules: "when" expressions ("18:00", "in 45m",
// "every weekday 9:00", "cron */15 9-18 * * 1-5"), five-field cron with its
// next firing in the local zone across daylight-saving changes, and the short
// texts schedule lists and tool answers show.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/zone.h"

namespace vx::core::schedule {

// Seconds of a day on the schedules' clock (UTC seconds, no leap seconds).
inline constexpr int64_t kDay = 86'400;

// a / b rounded toward negative infinity (b not zero).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct CronSpec {
  std::string text;  // the five fields joined by single spaces
  uint64_t minutes = 0;
  uint32_t hours = 0;
  uint32_t days = 0;   // bits 1-31
  uint16_t months = 0;  // bits 1-12
  bool dom_star = false;
  bool dow_star = false;
  uint8_t weekdays = 0;  // bit 0 Sunday .. bit 6 Saturday
  friend bool operator==(const CronSpec&, const CronSpec&) = default;
};

struct WhenAt {
  int64_t at = 0;
};
struct WhenEvery {
  uint64_t interval = 0;
  int64_t anchor = 0;
};
struct WhenLoop {};
using ScheduleWhen = std::variant<WhenAt, WhenEvery, CronSpec, WhenLoop>;

struct WhenParse {
  std::string when_text;
  ScheduleWhen when;
  std::string_view rest;
};

inline constexpr std::string_view kWhenExamples =
    "`18:00`, `18:00 tomorrow`, `in 45m`, `every 10m`, `every weekday 9:00`, `mon,thu 9:30`, "
    "`cron */15 9-18 * * 1-5`";

// The words of a text, split at Unicode white space.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);

[[nodiscard]] std::expected<WhenParse, std::string> parse_when(std::string_view text, int64_t now,
                                                               const LocalZone& zone,
                                                               bool bare_duration_means_every);
[[nodiscard]] std::expected<CronSpec, std::string> parse_cron(std::string_view text);
// The first instant strictly after `now` at which the cron expression matches, within
// about nine years; none when it never does.
[[nodiscard]] std::optional<int64_t> next_cron_fire(const CronSpec& spec, int64_t now,
                                                    const LocalZone& zone);
// Local clock seconds (from 1970-01-01 local) to an instant: the first of a
// repeated hour, the moment of the jump for a skipped one.
[[nodiscard]] int64_t local_to_instant(int64_t local, const LocalZone& zone);

[[nodiscard]] std::string format_interval(int64_t seconds);
[[nodiscard]] std::string format_fire_time(int64_t at, const LocalZone& zone, int64_t now);
// ", next {} (in {})", English.
[[nodiscard]] std::string describe_next_run(int64_t next, int64_t now, const LocalZone& zone);
// The first non-blank line, trimmed, cut to n characters with "…".
[[nodiscard]] std::string clip_line(std::string_view text, size_t n);

}  // namespace vx::core::schedule
