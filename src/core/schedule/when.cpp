// Schedule times: the "when" grammar, cron and its next firing, and texts.
#include "core/schedule/when.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::schedule {
namespace {

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date of a day count since 1970-01-01.
Civil civil_from_days(int64_t days) {
  const int64_t z = days + 719'468;
  const int64_t era = floor_div(z, 146'097);
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// 0 Sunday .. 6 Saturday; day 0 was a Thursday.
unsigned weekday_of(int64_t days) {
  return static_cast<unsigned>(((days + 4) % 7 + 7) % 7);
}

std::string lower_ascii(std::string_view w) {
  std::string out(w);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A decimal number with one optional leading "+"; none on anything else or
// past 64 bits.
std::optional<uint64_t> decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> unit_seconds(std::string u) {
  if (u.size() >= 2 && u.back() == 's') u.pop_back();
  if (u == "s" || u == "sec" || u == "second") return 1;
  if (u == "m" || u == "min" || u == "minute") return 60;
  if (u == "h" || u == "hr" || u == "hour") return 3600;
  if (u == "d" || u == "day") return kDay;
  return std::nullopt;
}

std::optional<uint64_t> times(uint64_t a, uint64_t b) {
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) return std::nullopt;
  return a * b;
}

// "45m", "1h30m": number-unit pairs written together, the whole word used.
std::optional<uint64_t> compact_duration(std::string_view w) {
  uint64_t total = 0;
  size_t i = 0;
  if (w.empty()) return std::nullopt;
  while (i < w.size()) {
    const size_t d0 = i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
    const size_t u0 = i;
    while (i < w.size() && w[i] >= 'a' && w[i] <= 'z') ++i;
    if (u0 == d0 || i == u0) return std::nullopt;
    auto n = decimal(w.substr(d0, u0 - d0));
    auto unit = unit_seconds(std::string(w.substr(u0, i - u0)));
    if (!n || !unit) return std::nullopt;
    auto part = times(*n, *unit);
    if (!part || total > std::numeric_limits<uint64_t>::max() - *part) return std::nullopt;
    total += *part;
  }
  return total;
}

struct Words {
  std::string_view text;
  size_t at = 0;

  // The next word and the position after it, without moving.
  std::optional<std::pair<std::string_view, size_t>> peek() const {
    size_t i = at;
    while (i < text.size()) {
      const size_t n = platform::unicode_space_at(text.substr(i));
      if (n == 0) break;
      i += n;
    }
    if (i >= text.size()) return std::nullopt;
    size_t j = i;
    while (j < text.size() && platform::unicode_space_at(text.substr(j)) == 0) {
      size_t k = j;
      (void)platform::decode_utf8_lenient(text, k);
      j = k > j ? k : j + 1;
    }
    return std::make_pair(text.substr(i, j - i), j);
  }
  std::optional<std::string> peek_lower() const {
    auto w = peek();
    if (!w) return std::nullopt;
    return lower_ascii(w->first);
  }
  void take() {
    if (auto w = peek()) at = w->second;
  }
  bool take_if(std::initializer_list<std::string_view> options) {
    auto w = peek_lower();
    if (!w) return false;
    for (std::string_view o : options)
      if (*w == o) {
        take();
        return true;
      }
    return false;
  }
};

std::optional<uint64_t> take_duration(Words& words) {
  auto w = words.peek_lower();
  if (!w) return std::nullopt;
  if (auto d = compact_duration(*w)) {
    words.take();
    return d;
  }
  auto n = decimal(*w);
  if (!n) return std::nullopt;
  Words after = words;
  after.take();
  auto u = after.peek_lower();
  if (!u) return std::nullopt;
  auto unit = unit_seconds(*u);
  if (!unit) return std::nullopt;
  auto total = times(*n, *unit);
  if (!total) return std::nullopt;
  after.take();
  words = after;
  return total;
}

struct TimeOfDay {
  unsigned hour, minute;
};

std::optional<TimeOfDay> take_time_of_day(Words& words) {
  auto w = words.peek_lower();
  if (!w) return std::nullopt;
  std::string_view s = *w;
  bool twelve = false, pm = false;
  if (s.size() > 1 && (s.ends_with("am") || s.ends_with("pm"))) {
    twelve = true;
    pm = s.ends_with("pm");
    s.remove_suffix(2);
  }
  std::optional<uint64_t> hour, minute = 0;
  if (const size_t colon = s.find(':'); colon != std::string_view::npos) {
    hour = decimal(s.substr(0, colon));
    std::string_view m = s.substr(colon + 1);
    if (m.size() != 2) return std::nullopt;
    minute = decimal(m);
  } else {
    if (!twelve) return std::nullopt;
    hour = decimal(s);
  }
  if (!hour || !minute || *minute > 59) return std::nullopt;
  if (twelve) {
    if (*hour < 1 || *hour > 12) return std::nullopt;
    if (*hour == 12) *hour = pm ? 12 : 0;
    else if (pm) *hour += 12;
  } else if (*hour > 23) {
    return std::nullopt;
  }
  words.take();
  return TimeOfDay{static_cast<unsigned>(*hour), static_cast<unsigned>(*minute)};
}

std::optional<unsigned> weekday_index(std::string w) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  if (w.size() >= 5 && w.back() == 's') w.pop_back();
  if (w.size() < 3) return std::nullopt;
  for (unsigned i = 0; i < 7; ++i)
    if (kNames[i].starts_with(w)) return i;
  return std::nullopt;
}

// Bit d for weekday d (0 Sunday).
std::optional<uint8_t> parse_weekday_set(std::string_view w) {
  if (w == "weekday" || w == "weekdays") return 0b0111110;
  if (w == "weekend" || w == "weekends") return 0b1000001;
  uint8_t set = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = w.find(',', start);
    std::string_view item = w.substr(start, comma == std::string_view::npos ? w.npos : comma - start);
    if (item.empty()) return std::nullopt;
    const size_t dash = item.find('-');
    auto a = weekday_index(std::string(item.substr(0, dash)));
    if (!a) return std::nullopt;
    if (dash == std::string_view::npos) {
      set |= static_cast<uint8_t>(1u << *a);
    } else {
      auto b = weekday_index(std::string(item.substr(dash + 1)));
      if (!b) return std::nullopt;
      for (unsigned d = *a;; d = (d + 1) % 7) {
        set |= static_cast<uint8_t>(1u << d);
        if (d == *b) break;
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return set;
}

// `days` 0: every day.
std::expected<CronSpec, std::string> weekly_cron(TimeOfDay t, uint8_t days) {
  std::string text = fmt::format("{} {} * * ", t.minute, t.hour);
  if (days == 0) {
    text += "*";
  } else {
    bool first = true;
    for (unsigned d = 0; d < 7; ++d)
      if (days & (1u << d)) {
        if (!first) text += ',';
        first = false;
        text += std::to_string(d);
      }
  }
  return parse_cron(text);
}

struct FieldSpan {
  std::string_view name;
  unsigned lo, hi;
  const std::array<std::string_view, 12>* names;
  unsigned name_base;
};

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri",
                                                        "sat", "", "", "", "", ""};

std::optional<unsigned> cron_value(std::string_view s, const FieldSpan& f) {
  if (auto v = decimal(s)) return *v > 1000 ? 1001u : static_cast<unsigned>(*v);
  if (!f.names || s.size() != 3) return std::nullopt;
  const std::string w = lower_ascii(s);
  for (unsigned i = 0; i < f.names->size(); ++i)
    if (!(*f.names)[i].empty() && (*f.names)[i] == w) return i + f.name_base;
  return std::nullopt;
}

// The bits of one field, or none when it does not read.
std::optional<uint64_t> parse_cron_field(std::string_view field, const FieldSpan& f) {
  uint64_t bits = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = field.find(',', start);
    std::string_view item =
        field.substr(start, comma == std::string_view::npos ? field.npos : comma - start);
    const size_t slash = item.find('/');
    std::string_view range = item.substr(0, slash);
    uint64_t step = 1;
    if (slash != std::string_view::npos) {
      auto s = decimal(item.substr(slash + 1));
      if (!s || *s == 0) return std::nullopt;
      step = *s;
    }
    unsigned a, b;
    if (range == "*") {
      a = f.lo;
      b = f.hi;
    } else if (const size_t dash = range.find('-'); dash != std::string_view::npos) {
      auto x = cron_value(range.substr(0, dash), f);
      auto y = cron_value(range.substr(dash + 1), f);
      if (!x || !y) return std::nullopt;
      a = *x;
      b = *y;
    } else {
      auto x = cron_value(range, f);
      if (!x) return std::nullopt;
      a = *x;
      b = step >= 2 ? f.hi : *x;
    }
    if (a > b || a < f.lo || b > f.hi) return std::nullopt;
    for (uint64_t v = a; v <= b; v += step) bits |= uint64_t{1} << v;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return bits;
}

bool day_matches(const CronSpec& s, int64_t day) {
  const Civil c = civil_from_days(day);
  if (!(s.months & (1u << c.month))) return false;
  const bool dom = s.days & (1u << c.day);
  const bool dow = s.weekdays & (1u << weekday_of(day));
  if (!s.dom_star && !s.dow_star) return dom || dow;
  return dom && dow;
}

std::string not_a_time(std::string_view input) {
  size_t i = 0, chars = 0;
  while (i < input.size() && chars < 40) {
    const size_t at = i;
    (void)platform::decode_utf8_lenient(input, i);
    if (i == at) ++i;
    ++chars;
  }
  return fmt::format(fmt::runtime(translate("\xC2\xAB{}\xC2\xBB is not a time: {}")),
                     input.substr(0, i), kWhenExamples);
}

std::string five_fields() {
  return std::string(translate("cron takes five fields: minute hour day month weekday"));
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  Words w{text};
  while (auto next = w.peek()) {
    out.push_back(next->first);
    w.at = next->second;
  }
  return out;
}

std::expected<CronSpec, std::string> parse_cron(std::string_view text) {
  const auto f = split_words(text);
  if (f.size() != 5) return std::unexpected(five_fields());
  static const FieldSpan kSpans[5] = {{"minute", 0, 59, nullptr, 0},
                                      {"hour", 0, 23, nullptr, 0},
                                      {"day", 1, 31, nullptr, 0},
                                      {"month", 1, 12, &kMonthNames, 1},
                                      {"weekday", 0, 7, &kDayNames, 0}};
  std::array<uint64_t, 5> bits{};
  for (size_t k : {4u, 0u, 1u, 2u, 3u}) {
    auto b = parse_cron_field(f[k], kSpans[k]);
    if (!b)
      return std::unexpected(fmt::format(
          fmt::runtime(translate("cron's {} field \xC2\xAB{}\xC2\xBB is not {}-{}, `*`, `*/n` or a list")),
          translate(kSpans[k].name), f[k], kSpans[k].lo, kSpans[k].hi));
    bits[k] = *b;
  }
  CronSpec s;
  s.text = fmt::format("{} {} {} {} {}", f[0], f[1], f[2], f[3], f[4]);
  s.minutes = bits[0];
  s.hours = static_cast<uint32_t>(bits[1]);
  s.days = static_cast<uint32_t>(bits[2]);
  s.months = static_cast<uint16_t>(bits[3]);
  s.weekdays = static_cast<uint8_t>((bits[4] & 0x7F) | ((bits[4] >> 7) & 1));
  s.dom_star = f[2].starts_with('*');
  s.dow_star = f[4].starts_with('*');
  return s;
}

int64_t local_to_instant(int64_t local, const LocalZone& zone) {
  auto off = [&](int64_t t) { return zone_utc_offset(zone, t); };
  const int64_t a = off(local - 46'800);
  const int64_t b = off(local + 46'800);
  const bool a_ok = off(local - a) == a;
  const bool b_ok = off(local - b) == b;
  if (a_ok && b_ok) return std::min(local - a, local - b);
  if (a_ok) return local - a;
  if (b_ok) return local - b;
  int64_t lo = local - std::max(a, b), hi = local - std::min(a, b);
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (mid + off(mid) >= local)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

std::optional<int64_t> next_cron_fire(const CronSpec& spec, int64_t now, const LocalZone& zone) {
  const int64_t local_now = now + zone_utc_offset(zone, now);
  const int64_t today = floor_div(local_now, kDay);
  for (int64_t d = today - 1; d <= today + 3292; ++d) {
    if (!day_matches(spec, d)) continue;
    for (int h = 0; h < 24; ++h) {
      if (!(spec.hours & (1u << h))) continue;
      if (d * kDay + h * 3600 + 14'400 < local_now) continue;
      for (int m = 0; m < 60; ++m) {
        if (!(spec.minutes & (uint64_t{1} << m))) continue;
        const int64_t c = d * kDay + h * 3600 + m * 60;
        if (c + 10'800 < local_now) continue;
        const int64_t t = local_to_instant(c, zone);
        if (t > now) return t;
      }
    }
  }
  return std::nullopt;
}

std::expected<WhenParse, std::string> parse_when(std::string_view input, int64_t now,
                                                 const LocalZone& zone,
                                                 bool bare_duration_means_every) {
  const std::string_view text = platform::trim_unicode_space(input);
  Words words{text};
  auto first = words.peek_lower();
  if (!first)
    return std::unexpected(
        fmt::format(fmt::runtime(translate("say when: {}")), kWhenExamples));
  auto done = [&](ScheduleWhen when) -> std::expected<WhenParse, std::string> {
    return WhenParse{std::string(platform::trim_unicode_space(text.substr(0, words.at))),
                     std::move(when), platform::trim_unicode_space(text.substr(words.at))};
  };
  auto cron_of = [&](std::expected<CronSpec, std::string> spec) -> std::expected<WhenParse, std::string> {
    if (!spec) return std::unexpected(std::move(spec.error()));
    return done(std::move(*spec));
  };
  const std::string w = *first;
  if (w == "in" || w == "after") {
    words.take();
    auto d = take_duration(words);
    if (!d) return std::unexpected(not_a_time(text));
    constexpr uint64_t kMost = (uint64_t{1} << 62) - 1;
    return done(WhenAt{now + static_cast<int64_t>(std::min(*d, kMost))});
  }
  if (w == "every" || w == "each") {
    words.take();
    if (auto d = take_duration(words)) return done(WhenEvery{*d, now});
    uint8_t days = 0;
    if (!words.take_if({"day", "days"})) {
      auto set = words.peek_lower();
      auto parsed = set ? parse_weekday_set(*set) : std::nullopt;
      if (!parsed) return std::unexpected(not_a_time(text));
      words.take();
      days = *parsed;
    }
    words.take_if({"at"});
    auto t = take_time_of_day(words);
    if (!t) return std::unexpected(not_a_time(text));
    return cron_of(weekly_cron(*t, days));
  }
  if (w == "daily") {
    words.take();
    auto t = take_time_of_day(words);
    if (!t) return std::unexpected(not_a_time(text));
    return cron_of(weekly_cron(*t, 0));
  }
  if (w == "cron") {
    words.take();
    std::vector<std::string_view> fields;
    for (int i = 0; i < 5; ++i) {
      auto next = words.peek();
      if (!next) break;
      fields.push_back(next->first);
      words.at = next->second;
    }
    if (fields.size() < 5) return std::unexpected(five_fields());
    return cron_of(parse_cron(fmt::format("{} {} {} {} {}", fields[0], fields[1], fields[2],
                                          fields[3], fields[4])));
  }
  if (bare_duration_means_every) {
    Words probe = words;
    if (auto d = take_duration(probe)) {
      words = probe;
      return done(WhenEvery{*d, now});
    }
  }
  if (auto set = parse_weekday_set(w)) {
    words.take();
    words.take_if({"at"});
    auto t = take_time_of_day(words);
    if (!t) return std::unexpected(not_a_time(text));
    return cron_of(weekly_cron(*t, *set));
  }
  bool today = false, tomorrow = false;
  if (words.take_if({"today"})) {
    today = true;
    words.take_if({"at"});
  }
  if (words.take_if({"tomorrow"})) {
    tomorrow = true;
    words.take_if({"at"});
  }
  auto t = take_time_of_day(words);
  if (!t) return std::unexpected(not_a_time(text));
  if (!today && !tomorrow) {
    today = words.take_if({"today"});
    tomorrow = words.take_if({"tomorrow"});
  }
  const int64_t day = floor_div(now + zone_utc_offset(zone, now), kDay);
  const int64_t clock = t->hour * 3600 + t->minute * 60;
  if (today || tomorrow) {
    const int64_t at = local_to_instant((day + (tomorrow ? 1 : 0)) * kDay + clock, zone);
    if (at <= now)
      return std::unexpected(fmt::format(fmt::runtime(translate("{:02}:{:02} today has passed")),
                                         t->hour, t->minute));
    return done(WhenAt{at});
  }
  int64_t at = local_to_instant(day * kDay + clock, zone);
  if (at <= now) at = local_to_instant((day + 1) * kDay + clock, zone);
  return done(WhenAt{at});
}

std::string format_interval(int64_t seconds) {
  const int64_t s = std::max<int64_t>(seconds, 0);
  auto unit = [](std::string_view u) { return translate(u); };
  if (s < 60) return fmt::format("{}{}", s, unit("s"));
  if (s < 3600) return fmt::format("{}{}", s / 60, unit("m"));
  if (s >= kDay) return fmt::format("{}{}", s / kDay, unit("d"));
  const int64_t minutes = (s % 3600) / 60;
  if (minutes == 0) return fmt::format("{}{}", s / 3600, unit("h"));
  return fmt::format("{}{} {}{}", s / 3600, unit("h"), minutes, unit("m"));
}

std::string format_fire_time(int64_t at, const LocalZone& zone, int64_t now) {
  static constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const int64_t local = at + zone_utc_offset(zone, at);
  const int64_t day = floor_div(local, kDay);
  const int64_t today = floor_div(now + zone_utc_offset(zone, now), kDay);
  const int64_t second = local - day * kDay;
  const std::string clock = fmt::format("{:02}:{:02}", second / 3600, (second % 3600) / 60);
  const int64_t ahead = day - today;
  if (ahead == 0) return clock;
  if (ahead >= 1 && ahead <= 6) return fmt::format("{} {}", translate(kWeekdays[weekday_of(day)]), clock);
  const Civil c = civil_from_days(day);
  return fmt::format("{:02}.{:02} {}", c.day, c.month, clock);
}

std::string describe_next_run(int64_t next, int64_t now, const LocalZone& zone) {
  KeepEnglish english;
  return fmt::format(", next {} (in {})", format_fire_time(next, zone, now),
                     format_interval(next - now));
}

std::string clip_line(std::string_view text, size_t n) {
  std::string_view line;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view l = text.substr(0, lf);
    if (l.ends_with('\r')) l.remove_suffix(1);
    l = platform::trim_unicode_space(l);
    if (!l.empty()) {
      line = l;
      break;
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  size_t i = 0, chars = 0;
  while (i < line.size() && chars < n) {
    const size_t at = i;
    (void)platform::decode_utf8_lenient(line, i);
    if (i == at) ++i;
    ++chars;
  }
  std::string out(line.substr(0, i));
  if (i < line.size()) out += "\xE2\x80\xA6";
  return out;
}

}  // namespace vx::core::schedule
