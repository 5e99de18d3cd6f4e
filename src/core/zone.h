// The local time zone, found without the C library's time-zone functions: TZif
// files (RFC 8536, 32- and 64-bit forms with the POSIX rule of their footer) and
// POSIX rules written directly in TZ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// A date rule "Mm.w.d/time": month 1-12, week 1-5 (5 = the last), weekday 0-6
// (0 = Sunday), time of day in seconds (may be negative or beyond a day).
struct ZoneTransition {
  int month = 0;
  int week = 0;
  int weekday = 0;
  std::int64_t time = 7200;
};

struct PosixRule {
  bool has_dst = false;
  std::int64_t std_offset = 0;          // seconds east of UTC (the rule text writes west)
  std::int64_t dst_offset = 0;          // seconds east of UTC
  ZoneTransition start{3, 2, 0, 7200};  // in local standard time
  ZoneTransition end{11, 1, 0, 7200};   // in local daylight time
};

// At most one of the two is present; with neither, local time is UTC.
struct LocalZone {
  std::optional<std::string> tzif;
  std::optional<PosixRule> rule;
};

// Where the zone comes from: the values of TZ and TZDIR (nullopt when unset or
// not valid text) and the system's local-time file.
struct ZoneSources {
  std::optional<std::string> tz;
  std::optional<std::string> tzdir;
  std::string localtime_path = "/etc/localtime";
};

// Offset east of UTC at instant t (Unix seconds) from TZif bytes; nullopt when
// the bytes are not a usable TZif file.
[[nodiscard]] std::optional<std::int64_t> tzif_utc_offset(std::string_view bytes, std::int64_t t);

// Parses a POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3"; nullopt when it
// does not parse. Whatever follows a complete rule is ignored.
[[nodiscard]] std::optional<PosixRule> parse_posix_tz(std::string_view text);

// Offset east of UTC of the rule at instant t.
[[nodiscard]] std::int64_t posix_tz_offset(const PosixRule& rule, std::int64_t t);

// Finds the zone for the given sources. Never fails: an unreadable file, a file
// that is not TZif and a rule that does not parse each fall back, down to UTC.
[[nodiscard]] LocalZone load_zone(const ZoneSources& sources);

// load_zone for TZ and TZDIR of the process environment.
[[nodiscard]] LocalZone load_local_zone();

// Offset east of UTC of `zone` at instant t.
[[nodiscard]] std::int64_t zone_utc_offset(const LocalZone& zone, std::int64_t t);

// The process's zone, loaded once at first use and then shared read-only;
// later changes of TZ or of the zone files are not seen. Thread-safe.
[[nodiscard]] const LocalZone& local_zone();

// Offset east of UTC of the local zone at instant t; local time is t plus it.
[[nodiscard]] std::int64_t local_utc_offset(std::int64_t t);

}  // namespace vx::core
