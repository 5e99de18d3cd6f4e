// Schedule times: the "when" grammar, cron fields, the next firing checked
// against python3's zoneinfo and croniter in zones with daylight saving, and
// the entries built from them.
#include "core/schedule/when.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "ai/money/money.h"
#include "core/lang/lang.h"
#include "core/schedule/list.h"
#include "support/temp_home.h"

namespace vx::core::schedule {
namespace VX_UNITY_ID {

int64_t utc(int64_t y, unsigned mo, unsigned d, int64_t h = 0, int64_t mi = 0) {
  return ai::days_from_civil(y, mo, d) * 86'400 + h * 3600 + mi * 60;
}

LocalZone zone(std::string name) {
  return load_zone(ZoneSources{std::move(name), std::nullopt});
}

const LocalZone kUtc{};

std::string cron_text(std::string_view when) {
  auto p = parse_when(when, utc(2026, 3, 2, 10), kUtc, false);
  if (!p) return "error: " + p.error();
  const auto* c = std::get_if<CronSpec>(&p->when);
  return c ? c->text : "not cron";
}

TEST(ScheduleWhen, ReadsTheGrammar) {
  const int64_t now = utc(2026, 3, 2, 10);  // a Monday, 10:00 UTC
  auto at = [&](std::string_view when) -> int64_t {
    auto p = parse_when(when, now, kUtc, false);
    if (!p) return -1;
    const auto* a = std::get_if<WhenAt>(&p->when);
    return a ? a->at : -2;
  };
  EXPECT_EQ(at("in 1h30m"), now + 5400);
  EXPECT_EQ(at("in 90 minutes"), now + 5400);
  EXPECT_EQ(at("in 0m"), now);
  EXPECT_EQ(at("18:00"), utc(2026, 3, 2, 18));
  EXPECT_EQ(at("9:00"), utc(2026, 3, 3, 9));
  EXPECT_EQ(at("tomorrow at 9am"), at("9:00 tomorrow"));
  EXPECT_EQ(at("12am"), utc(2026, 3, 3, 0));
  EXPECT_EQ(at("12:30pm"), utc(2026, 3, 2, 12, 30));
  EXPECT_EQ(cron_text("every weekday 9:00"), "0 9 * * 1,2,3,4,5");
  EXPECT_EQ(cron_text("mon,thu 9:30"), "30 9 * * 1,4");
  EXPECT_EQ(cron_text("every fri-mon 8pm"), "0 20 * * 0,1,5,6");
  EXPECT_EQ(cron_text("daily 9:00"), "0 9 * * *");
  EXPECT_EQ(cron_text("every day at 9:00"), "0 9 * * *");
  auto every = parse_when("10m", now, kUtc, true);
  ASSERT_TRUE(every);
  EXPECT_EQ(std::get<WhenEvery>(every->when).interval, 600u);
  auto rest = parse_when("cron 0 9 * * 1-5 check the build", now, kUtc, false);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->when_text, "cron 0 9 * * 1-5");
  EXPECT_EQ(rest->rest, "check the build");
}

TEST(ScheduleWhen, BadTextsGetTheirSentences) {
  const int64_t now = utc(2026, 3, 2, 19);
  const std::string examples(kWhenExamples);
  const std::pair<std::string, std::string> cases[] = {
      {"  ", "say when: " + examples},
      {"at 18:00", "«at 18:00» is not a time: " + examples},
      {"daily at 9:00", "«daily at 9:00» is not a time: " + examples},
      {"9", "«9» is not a time: " + examples},
      {"24:00", "«24:00» is not a time: " + examples},
      {"9:5", "«9:5» is not a time: " + examples},
      {"18:00 today", "18:00 today has passed"},
      {"cron 0 9 * *", "cron takes five fields: minute hour day month weekday"},
      {"cron */0 * * * *", "cron's minute field «*/0» is not 0-59, `*`, `*/n` or a list"},
      {"cron 5-1 * * * *", "cron's minute field «5-1» is not 0-59, `*`, `*/n` or a list"},
      {"cron 60 * * * *", "cron's minute field «60» is not 0-59, `*`, `*/n` or a list"},
      {"cron 0 0 jan * *", "cron's day field «jan» is not 1-31, `*`, `*/n` or a list"},
      {"cron 0 0 * * 8", "cron's weekday field «8» is not 0-7, `*`, `*/n` or a list"},
  };
  for (const auto& [when, sentence] : cases) {
    auto p = parse_when(when, now, kUtc, false);
    ASSERT_FALSE(p) << when;
    EXPECT_EQ(p.error(), sentence) << when;
  }
}

TEST(ScheduleWhen, CronDaysAndTheRepeatedAndSkippedHour) {
  auto spec = parse_cron("0 12 13 * 5");
  ASSERT_TRUE(spec);
  // 2026-02-13 is a Friday; the next firing after it is the 20th (a Friday), then 13 March.
  EXPECT_EQ(next_cron_fire(*spec, utc(2026, 2, 13, 12), kUtc), utc(2026, 2, 20, 12));
  EXPECT_EQ(next_cron_fire(*spec, utc(2026, 3, 6, 12), kUtc), utc(2026, 3, 13, 12));
  auto odd_fridays = parse_cron("0 12 */2 * 5");
  ASSERT_TRUE(odd_fridays);
  EXPECT_EQ(next_cron_fire(*odd_fridays, utc(2026, 2, 1), kUtc), utc(2026, 2, 13, 12));
  auto never = parse_cron("0 0 31 2 *");
  ASSERT_TRUE(never);
  EXPECT_FALSE(next_cron_fire(*never, utc(2026, 1, 1), kUtc));
  auto sunday = parse_cron("0 0 * * 7");
  ASSERT_TRUE(sunday);
  EXPECT_EQ(sunday->weekdays, 1);

  const LocalZone berlin = zone("Europe/Berlin");
  // 2026-10-25 02:30 happens twice in Berlin: the first (CEST, 00:30 UTC) counts.
  EXPECT_EQ(local_to_instant(utc(2026, 10, 25, 2, 30), berlin), utc(2026, 10, 25, 0, 30));
  // 2026-03-29 02:30 never happens: the instant the clock jumps (01:00 UTC).
  EXPECT_EQ(local_to_instant(utc(2026, 3, 29, 2, 30), berlin), utc(2026, 3, 29, 1));
}

// Runs a python3 that imports the module, or none.
std::optional<std::string> python_with(std::string_view module) {
  for (std::string py : {"/usr/bin/python3", "python3"}) {
    auto r = test::run_command(py + " -c 'import " + std::string(module) + "' 2>/dev/null");
    if (r.status == 0) return py;
  }
  return std::nullopt;
}

// The next firings of every (spec, zone, now) in one python3 run: by
// croniter, or by walking local minutes through zoneinfo (the skipped hour
// mapped to the jump, the repeated hour to its first pass).
std::vector<int64_t> oracle(
    const std::string& py, const std::string& how,
    const std::vector<std::tuple<std::string, std::string, int64_t>>& cases) {
  test::TempDir dir;
  std::string input;
  for (const auto& [spec, z, now] : cases)
    input += spec + "|" + z + "|" + std::to_string(now) + "\n";
  test::write_file(dir.path() / "cases", input);
  test::write_file(dir.path() / "oracle.py", R"PY(
import sys, datetime
from zoneinfo import ZoneInfo
how = sys.argv[1]
def field(text, lo, hi, names):
    out = set()
    for item in text.split(','):
        rng, _, step = item.partition('/')
        step = int(step) if step else 1
        def val(v):
            return names.index(v.lower()) + (1 if names is MONTHS else 0) if v.isalpha() else int(v)
        if rng == '*': a, b = lo, hi
        elif '-' in rng: a, b = map(val, rng.split('-', 1))
        else:
            a = val(rng); b = hi if step >= 2 else a
        out.update(range(a, b + 1, step))
    return out
MONTHS = ['jan','feb','mar','apr','may','jun','jul','aug','sep','oct','nov','dec']
DAYS = ['sun','mon','tue','wed','thu','fri','sat']
def offset(tz, u):
    return int(datetime.datetime.fromtimestamp(u, tz).utcoffset().total_seconds())
def to_instant(tz, local):
    a, b = offset(tz, local - 46800), offset(tz, local + 46800)
    ok = [local - x for x in (a, b) if offset(tz, local - x) == x]
    if ok: return min(ok)
    lo, hi = local - max(a, b), local - min(a, b)
    while lo < hi:
        mid = (lo + hi) // 2
        if mid + offset(tz, mid) >= local: hi = mid
        else: lo = mid + 1
    return lo
def walk(spec, tz, now):
    f = spec.split()
    mins, hours = field(f[0], 0, 59, None), field(f[1], 0, 23, None)
    days, months = field(f[2], 1, 31, None), field(f[3], 1, 12, MONTHS)
    wdays = {d % 7 for d in field(f[4], 0, 7, DAYS)}
    star = f[2].startswith('*') or f[4].startswith('*')
    local_now = now + offset(tz, now)
    day0 = local_now // 86400
    for d in range(day0 - 1, day0 + 800):
        date = datetime.date(1970, 1, 1) + datetime.timedelta(days=d)
        wd = (d + 4) % 7
        if date.month not in months: continue
        dom, dow = date.day in days, wd in wdays
        if not ((dom and dow) if star else (dom or dow)): continue
        for h in sorted(hours):
            for m in sorted(mins):
                t = to_instant(tz, d * 86400 + h * 3600 + m * 60)
                if t > now: return t
    return -1
for line in open(sys.argv[2]):
    spec, z, now = line.rstrip('\n').split('|')
    now, tz = int(now), ZoneInfo(z)
    if how == 'croniter':
        from croniter import croniter
        start = datetime.datetime.fromtimestamp(now, tz)
        print(int(croniter(spec, start).get_next(float)))
    else:
        print(walk(spec, tz, now))
)PY");
  auto r = test::run_command(py + " '" + (dir.path() / "oracle.py").string() + "' " + how + " '" +
                             (dir.path() / "cases").string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<int64_t> out;
  std::istringstream lines(r.out);
  for (int64_t v; lines >> v;) out.push_back(v);
  return out;
}

TEST(ScheduleWhen, NextFiringAgreesWithZoneinfoAndCroniter) {
  auto py = python_with("zoneinfo");
  if (!py) GTEST_SKIP() << "python3 with zoneinfo is not installed";
  const std::vector<std::string> zones = {"Europe/Berlin", "America/New_York", "Australia/Sydney",
                                          "Asia/Kolkata"};
  std::map<std::string, LocalZone> loaded;
  for (const auto& z : zones) loaded[z] = zone(z);
  const std::vector<std::string> specs = {"30 2 * * *",        "0 1-3 * * *",  "*/15 9-18 * * 1-5",
                                          "0 9 * * 1,2,3,4,5", "0 12 13 * 5",  "45 23 31 * *",
                                          "5 4 * * sun",       "0 12 */2 * 5", "59 1 * 3,10,11 0"};
  // Around each zone's changes of 2026 and a plain day.
  const std::vector<int64_t> nows = {utc(2026, 3, 8, 6),       utc(2026, 3, 29, 0, 30),
                                     utc(2026, 10, 25, 0, 45), utc(2026, 11, 1, 5, 30),
                                     utc(2026, 4, 4, 15, 59),  utc(2026, 6, 17, 8, 7)};
  std::vector<std::tuple<std::string, std::string, int64_t>> all, plain;
  for (const auto& z : zones)
    for (const auto& s : specs)
      for (int64_t n : nows) {
        all.emplace_back(s, z, n);
        // croniter's own rules differ for "*/n" day fields and at the changes of the clock.
        if (s.find("*/2") == std::string::npos && n == utc(2026, 6, 17, 8, 7))
          plain.emplace_back(s, z, n);
      }
  const auto expected = oracle(*py, "walk", all);
  ASSERT_EQ(expected.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& [s, z, n] = all[i];
    auto spec = parse_cron(s);
    ASSERT_TRUE(spec) << s;
    EXPECT_EQ(next_cron_fire(*spec, n, loaded[z]).value_or(-1), expected[i])
        << s << " in " << z << " after " << n;
  }
  auto cron_py = python_with("croniter");
  if (!cron_py) GTEST_SKIP() << "python3-croniter is not installed (scripts/setup installs it)";
  const auto theirs = oracle(*cron_py, "croniter", plain);
  ASSERT_EQ(theirs.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const auto& [s, z, n] = plain[i];
    EXPECT_EQ(next_cron_fire(*parse_cron(s), n, loaded[z]).value_or(-1), theirs[i])
        << s << " in " << z;
  }
}

TEST(ScheduleWhen, Texts) {
  const std::pair<int64_t, std::string> intervals[] = {
      {59, "59s"},  {60, "1m"},    {3600, "1h"}, {5400, "1h 30m"},
      {3659, "1h"}, {86400, "1d"}, {90000, "1d"}};
  for (const auto& [s, text] : intervals) EXPECT_EQ(format_interval(s), text);
  EXPECT_EQ(clip_line("\n  \r\n  hello world  \nsecond", 5), "hello…");
  const int64_t now = utc(2026, 3, 2, 10);
  EXPECT_EQ(format_fire_time(utc(2026, 3, 2, 18), kUtc, now), "18:00");
  EXPECT_EQ(format_fire_time(utc(2026, 3, 4, 9), kUtc, now), "Wed 09:00");
  EXPECT_EQ(format_fire_time(utc(2026, 3, 20, 9, 5), kUtc, now), "20.03 09:05");
  EXPECT_EQ(describe_next_run(utc(2026, 3, 2, 11, 30), now, kUtc), ", next 11:30 (in 1h 30m)");
}

// A Russian interface shows the Russian sentences and units; what goes to the
// model stays English.
TEST(ScheduleWhen, RussianTexts) {
  core::set_interface_language(core::Language::Russian);
  const int64_t now = utc(2026, 3, 2, 10);
  EXPECT_EQ(parse_when("cron 0 9 * *", now, kUtc, false).error(),
            "cron принимает пять полей: минута час день месяц день_недели");
  EXPECT_EQ(parse_when("cron 0 0 * * 8", now, kUtc, false).error(),
            "cron: в поле дня недели «8» — не 0-7, `*`, `*/n` и не список");
  EXPECT_EQ(parse_when("09:00 today", now, kUtc, false).error(), "09:00 сегодня уже прошло");
  EXPECT_EQ(format_interval(5400), "1ч 30м");
  EXPECT_EQ(format_fire_time(utc(2026, 3, 4, 9), kUtc, now), "Ср 09:00");
  EXPECT_EQ(describe_next_run(utc(2026, 3, 4, 9), now, kUtc), ", next Wed 09:00 (in 1d)");
  core::set_interface_language(core::Language::English);
}

TEST(ScheduleEntries, BuildCheckAndResume) {
  const int64_t now = utc(2026, 3, 2, 12);
  ScheduleList list;
  auto request = [&](ScheduleWhen when, std::string prompt = "check the build") {
    ScheduleRequest r;
    r.when_text = "w";
    r.prompt = std::move(prompt);
    r.when = std::move(when);
    return r;
  };
  EXPECT_EQ(build_schedule(list, request(WhenAt{now}), now, kUtc).error(), "that time has passed");
  EXPECT_EQ(build_schedule(list, request(*parse_cron("0 0 31 2 *")), now, kUtc).error(),
            "that time has passed");
  EXPECT_EQ(build_schedule(list, request(WhenEvery{30, now}), now, kUtc).error(),
            "the shortest interval is 1m");
  EXPECT_EQ(
      build_schedule(list, request(WhenAt{now + 1}, std::string(4097, 'x')), now, kUtc).error(),
      "a scheduled prompt is 4096 bytes at most");
  EXPECT_EQ(build_schedule(list, request(WhenAt{now + 1}, "  "), now, kUtc).error(),
            "say what to run");
  EXPECT_EQ(list.revision, 0u);
  EXPECT_EQ(list.id_counter, 0u);
  auto every = build_schedule(list, request(WhenEvery{600, now}), now, kUtc);
  ASSERT_TRUE(every);
  EXPECT_EQ(*every, "s-1");
  EXPECT_EQ(list.entries[0].next, now + 600);
  EXPECT_EQ(list.entries[0].expires, now + 7 * 86400);
  ScheduleRequest reminder = request(WhenAt{now + 60}, "stand up");
  reminder.is_reminder = true;
  ASSERT_TRUE(build_schedule(list, reminder, now, kUtc));
  for (int i = 2; i < 50; ++i)
    ASSERT_TRUE(build_schedule(list, request(WhenAt{now + 1}, std::string(4096, 'x')), now, kUtc));
  EXPECT_EQ(build_schedule(list, request(WhenAt{now + 1}), now, kUtc).error(),
            "a session keeps 50 schedules at most: remove one first");
  EXPECT_EQ(pause_schedule(list, "s-1", "paused by hand"), std::nullopt);
  EXPECT_EQ(pause_schedule(list, "s-1", "again"), "s-1 is paused already");
  EXPECT_EQ(pause_schedule(list, "s-99", "x"), "there is no schedule s-99: /schedule lists them");

  ScheduleList resumed;
  auto loaded = list.entries;
  loaded[0].state = ScheduleEntry::State::Armed;
  loaded[0].history.push_back({now, now, 0, "", 0, 0});
  pause_schedules_on_resume(resumed, loaded);
  EXPECT_EQ(resumed.entries[0].state, ScheduleEntry::State::Paused);
  EXPECT_EQ(resumed.entries[0].why, "the session was resumed");
  EXPECT_EQ(resumed.entries[0].history.back().line, "the session ended");
  EXPECT_EQ(resumed.entries[1].state, ScheduleEntry::State::Armed);
  // A one-time schedule the model set is no reminder of the person: it comes back paused.
  EXPECT_EQ(resumed.entries[2].state, ScheduleEntry::State::Paused);
  EXPECT_EQ(resumed.id_counter, 50u);
  EXPECT_TRUE(session::cron_is_valid("*/15 9-18 * * mon-fri"));
  EXPECT_FALSE(session::cron_is_valid("0 9 * *"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::schedule
