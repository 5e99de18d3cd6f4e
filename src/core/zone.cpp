// The local time zone: TZif reader, POSIX rules and the once-per-process zone.
#include "core/zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ai/money/money.h"
#include "platform/env.h"

namespace vx::core {
namespace {

constexpr std::int64_t kDay = 86'400;
// Zone files are a few kilobytes; anything far larger (or endless, like a
// device named in TZ) is not one.
constexpr std::size_t kMaxZoneFile = 1 << 20;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The civil (proleptic Gregorian) year of a day count since 1970-01-01.
std::int64_t civil_year(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

bool is_leap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Local time (seconds since 1970 on the local clock) of a transition in `year`.
std::int64_t transition_local(std::int64_t year, const ZoneTransition& tr) {
  const std::int64_t first = ai::days_from_civil(year, static_cast<unsigned>(tr.month), 1);
  const int first_weekday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01: Thursday
  int day = 1 + (tr.weekday - first_weekday + 7) % 7 + (tr.week - 1) * 7;
  while (day > days_in_month(year, tr.month)) day -= 7;
  return (first + day - 1) * kDay + tr.time;
}

// A cursor over the rule text; every reader leaves it unchanged on failure.
struct RuleText {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  bool peek(char c) const { return !done() && text[at] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at;
    return true;
  }
  std::optional<std::int64_t> number() {
    std::size_t start = at;
    std::int64_t value = 0;
    while (!done() && text[at] >= '0' && text[at] <= '9') {
      // Longer runs are no zone rule; the cap keeps the sums far from overflow.
      if (at - start >= 9) {
        at = start;
        return std::nullopt;
      }
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start) return std::nullopt;
    return value;
  }
  bool name() {
    if (take('<')) {
      std::size_t close = text.find('>', at);
      if (close == std::string_view::npos) {
        --at;
        return false;
      }
      at = close + 1;
      return true;
    }
    std::size_t start = at;
    while (!done() &&
           ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z')))
      ++at;
    if (at - start >= 3) return true;
    at = start;
    return false;
  }
  // [+-]hh[:mm[:ss]] as signed seconds, the sign as written.
  std::optional<std::int64_t> clock() {
    std::size_t start = at;
    std::int64_t sign = 1;
    if (take('-')) {
      sign = -1;
    } else {
      take('+');
    }
    auto hours = number();
    if (!hours) {
      at = start;
      return std::nullopt;
    }
    std::int64_t value = *hours * 3600;
    for (std::int64_t unit : {60, 1}) {
      std::size_t colon = at;
      if (!take(':')) break;
      auto part = number();
      if (!part) {
        at = colon;
        break;
      }
      value += *part * unit;
    }
    return sign * value;
  }
  std::optional<ZoneTransition> transition() {
    if (!take('M')) return std::nullopt;
    ZoneTransition tr;
    auto month = number();
    if (!month || !take('.')) return std::nullopt;
    auto week = number();
    if (!week || !take('.')) return std::nullopt;
    auto weekday = number();
    if (!weekday) return std::nullopt;
    if (*month < 1 || *month > 12 || *week < 1 || *week > 5 || *weekday > 6) return std::nullopt;
    tr.month = static_cast<int>(*month);
    tr.week = static_cast<int>(*week);
    tr.weekday = static_cast<int>(*weekday);
    if (take('/')) {
      auto time = clock();
      if (!time) return std::nullopt;
      tr.time = *time;
    }
    return tr;
  }
};

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

std::int64_t be64(std::string_view b, std::size_t at) {
  return static_cast<std::int64_t>((std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4));
}

struct TzifCounts {
  std::uint64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

TzifCounts read_counts(std::string_view b, std::size_t header) {
  return {be32(b, header + 20), be32(b, header + 24), be32(b, header + 28),
          be32(b, header + 32), be32(b, header + 36), be32(b, header + 40)};
}

std::uint64_t block_size(const TzifCounts& c, std::uint64_t time_size) {
  return c.timecnt * (time_size + 1) + c.typecnt * 6 + c.charcnt + c.leapcnt * (time_size + 4) +
         c.isstdcnt + c.isutcnt;
}

// The whole file when it is a regular file of sensible size; nullopt otherwise.
std::optional<std::string> read_zone_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxZoneFile) {
    std::string data;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || data.size() + static_cast<std::size_t>(n) > kMaxZoneFile) break;
      if (n == 0) {
        bytes = std::move(data);
        break;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::optional<PosixRule> parse_posix_tz(std::string_view text) {
  RuleText r{text};
  PosixRule rule;
  if (!r.name()) return std::nullopt;
  auto std_written = r.clock();
  if (!std_written) return std::nullopt;
  rule.std_offset = -*std_written;
  if (r.done()) return rule;
  if (!r.name()) return std::nullopt;
  rule.has_dst = true;
  rule.dst_offset = rule.std_offset + 3600;
  if (!r.done() && !r.peek(',')) {
    auto dst_written = r.clock();
    if (!dst_written) return std::nullopt;
    rule.dst_offset = -*dst_written;
  }
  if (r.take(',')) {
    auto start = r.transition();
    if (!start || !r.take(',')) return std::nullopt;
    auto end = r.transition();
    if (!end) return std::nullopt;
    rule.start = *start;
    rule.end = *end;
  }
  return rule;
}

std::int64_t posix_tz_offset(const PosixRule& rule, std::int64_t t) {
  if (!rule.has_dst) return rule.std_offset;
  const std::int64_t year = civil_year(floor_div(t + rule.std_offset, kDay));
  const std::int64_t start_utc = transition_local(year, rule.start) - rule.std_offset;
  const std::int64_t end_utc = transition_local(year, rule.end) - rule.dst_offset;
  if (start_utc < end_utc)
    return (start_utc <= t && t < end_utc) ? rule.dst_offset : rule.std_offset;
  return (end_utc <= t && t < start_utc) ? rule.std_offset : rule.dst_offset;
}

std::optional<std::int64_t> tzif_utc_offset(std::string_view b, std::int64_t t) {
  if (b.size() < 44 || !b.starts_with("TZif")) return std::nullopt;
  TzifCounts c = read_counts(b, 0);
  std::uint64_t header = 0;
  std::uint64_t time_size = 4;
  const bool v2 = b[4] >= '2' && b[4] <= '9';
  if (v2) {
    header = 44 + block_size(c, 4);
    if (header + 44 > b.size()) return std::nullopt;
    c = read_counts(b, header);
    time_size = 8;
  }
  const std::uint64_t times = header + 44;
  const std::uint64_t indexes = times + c.timecnt * time_size;
  const std::uint64_t types = indexes + c.timecnt;
  if (types + c.typecnt * 6 > b.size() || c.typecnt == 0) return std::nullopt;

  // n: the number of transitions at or before t (the times are in rising order).
  auto when_at = [&](std::uint64_t i) -> std::int64_t {
    const std::size_t at = times + i * time_size;
    return time_size == 8 ? be64(b, at) : static_cast<std::int32_t>(be32(b, at));
  };
  std::uint64_t n = 0, hi = c.timecnt;
  while (n < hi) {
    const std::uint64_t mid = n + (hi - n) / 2;
    if (when_at(mid) > t)
      hi = mid;
    else
      n = mid + 1;
  }
  if (v2 && n == c.timecnt) {
    const std::uint64_t footer = header + 44 + block_size(c, 8);
    if (footer < b.size() && b[footer] == '\n') {
      std::string_view rest = b.substr(footer + 1);
      if (auto rule = parse_posix_tz(rest.substr(0, rest.find('\n'))))
        return posix_tz_offset(*rule, t);
    }
  }
  std::uint64_t type = n > 0 ? static_cast<unsigned char>(b[indexes + n - 1]) : 0;
  if (type >= c.typecnt) return std::nullopt;
  return static_cast<std::int32_t>(be32(b, types + type * 6));
}

LocalZone load_zone(const ZoneSources& sources) {
  std::string path = sources.localtime_path;
  std::optional<std::string_view> rule_text;
  if (sources.tz) {
    std::string_view tz = *sources.tz;
    if (tz.starts_with(':')) tz.remove_prefix(1);
    rule_text = tz;
    if (tz.starts_with('/')) {
      path = std::string(tz);
    } else if (!tz.empty()) {
      // An empty TZDIR counts as unset, as it does for the C library.
      std::string dir =
          sources.tzdir && !sources.tzdir->empty() ? *sources.tzdir : "/usr/share/zoneinfo";
      path = dir + "/" + std::string(tz);
    }
  }
  LocalZone zone;
  if (auto bytes = read_zone_file(path); bytes && tzif_utc_offset(*bytes, 0)) {
    zone.tzif = std::move(*bytes);
  } else if (rule_text) {
    zone.rule = parse_posix_tz(*rule_text);
  }
  return zone;
}

LocalZone load_local_zone() {
  return load_zone(
      ZoneSources{platform::process_env_var("TZ"), platform::process_env_var("TZDIR")});
}

std::int64_t zone_utc_offset(const LocalZone& zone, std::int64_t t) {
  if (zone.tzif)
    if (auto offset = tzif_utc_offset(*zone.tzif, t)) return *offset;
  return zone.rule ? posix_tz_offset(*zone.rule, t) : 0;
}

const LocalZone& local_zone() {
  static const LocalZone zone = load_local_zone();
  return zone;
}

std::int64_t local_utc_offset(std::int64_t t) {
  return zone_utc_offset(local_zone(), t);
}

}  // namespace vx::core
