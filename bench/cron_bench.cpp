// The next firing of a cron expression against python3-croniter on the same
// expressions, zone and instants, in one run: the counters give the time of one
// firing each way and their ratio (the goal is 50 or more). Also one firing of
// ours alone, in a zone with daylight saving.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/schedule/when.h"
#include "core/zone.h"

namespace {

using vx::core::LocalZone;
namespace sched = vx::core::schedule;

const std::vector<std::string> kSpecs = {"*/15 9-18 * * 1-5", "0 9 * * 1,2,3,4,5", "30 2 * * *",
                                         "0 12 13 * 5",       "45 23 31 * *",      "5 4 * * sun",
                                         "0 0 1 1,7 *",       "59 1 * 3,10,11 0"};
constexpr int64_t kStart = 1'767'225'600;  // 2026-01-01 UTC
constexpr int kInstants = 200;
constexpr int64_t kStep = 155'003;  // about 43 hours, so the instants drift through days and hours

const LocalZone& berlin() {
  static const LocalZone zone =
      vx::core::load_zone(vx::core::ZoneSources{std::string("Europe/Berlin"), std::nullopt});
  return zone;
}

void BM_NextCronFire(benchmark::State& state) {
  std::vector<sched::CronSpec> specs;
  for (const auto& s : kSpecs) specs.push_back(*sched::parse_cron(s));
  size_t i = 0;
  for (auto _ : state) {
    const auto& spec = specs[i % specs.size()];
    const int64_t now = kStart + static_cast<int64_t>(i % kInstants) * kStep;
    benchmark::DoNotOptimize(sched::next_cron_fire(spec, now, berlin()));
    ++i;
  }
}
BENCHMARK(BM_NextCronFire);

// Microseconds of one croniter get_next over the same cases, measured inside python.
double croniter_us() {
  const std::string script = "/tmp/vexmoor_cron_bench.py";
  std::ofstream(script) << R"PY(
import sys, time, datetime
from zoneinfo import ZoneInfo
from croniter import croniter
specs = sys.argv[1].split('|')
start, n, step = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
tz = ZoneInfo('Europe/Berlin')
cases = [(s, datetime.datetime.fromtimestamp(start + i * step, tz)) for s in specs for i in range(n)]
t = time.perf_counter()
for s, d in cases:
    croniter(s, d).get_next(float)
print((time.perf_counter() - t) * 1e6 / len(cases))
)PY";
  std::string specs;
  for (const auto& s : kSpecs) specs += (specs.empty() ? "" : "|") + s;
  const std::string cmd = "/usr/bin/python3 " + script + " '" + specs + "' " +
                          std::to_string(kStart) + " " + std::to_string(kInstants) + " " +
                          std::to_string(kStep) + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[64] = {};
  const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  std::remove(script.c_str());
  return read ? std::atof(buf) : 0;
}

void BM_CronAgainstCroniter(benchmark::State& state) {
  std::vector<sched::CronSpec> specs;
  for (const auto& s : kSpecs) specs.push_back(*sched::parse_cron(s));
  for (auto _ : state) {
    const double theirs = croniter_us();
    if (theirs <= 0) {
      state.SkipWithError("python3-croniter is not installed (scripts/setup installs it)");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (const auto& spec : specs)
      for (int i = 0; i < kInstants; ++i)
        sum += sched::next_cron_fire(spec, kStart + i * kStep, berlin()).value_or(0);
    benchmark::DoNotOptimize(sum);
    const double ours =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(specs.size() * kInstants);
    state.counters["croniter_us"] = theirs;
    state.counters["ours_us"] = ours;
    state.counters["ratio"] = theirs / ours;
  }
}
BENCHMARK(BM_CronAgainstCroniter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
