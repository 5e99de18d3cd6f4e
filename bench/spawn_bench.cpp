// What the kernel's read-only wall adds to starting a child: /bin/true
// started (until its exec) and run to its end, bare and under the read-only
// confinement, the two alternating in one loop so that both see the same
// machine; the counters give each mean and their difference (goal: under
// 1 ms added).
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/landlock.h"
#include "platform/process.h"

namespace {

using namespace vx::platform;
using Clock = std::chrono::steady_clock;

SpawnSpec true_spec(bool confined) {
  SpawnSpec spec;
  spec.program = "/bin/true";
  spec.out = Stdio::Null;
  spec.err = Stdio::Null;
  if (confined) spec.confine = Confinement{{"/dev/null", "/dev/tty"}};
  return spec;
}

double run_us(const SpawnSpec& spec) {
  const auto start = Clock::now();
  auto r = run_process(spec, {});
  if (!r || !r->exited() || r->code() != 0) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Only the caller's wait: spawn returns once the child has exec'd (both
// ways wait for that), then the child is reaped outside the clock.
double spawn_us(const SpawnSpec& spec) {
  const auto start = Clock::now();
  auto child = spawn(spec);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (!child) return -1;
  auto st = child->wait();
  return st && exited_normally(*st) && exit_code(*st) == 0 ? us : -1;
}

template <double (*Measure)(const SpawnSpec&)>
void BM_SpawnBareAndConfined(benchmark::State& state) {
  if (landlock_abi() < 1) {
    state.SkipWithError("this kernel has no Landlock");
    return;
  }
  const SpawnSpec bare = true_spec(false), confined = true_spec(true);
  double bare_total = 0, confined_total = 0;
  for (auto _ : state) {
    const double b = Measure(bare), c = Measure(confined);
    if (b < 0 || c < 0) {
      state.SkipWithError("a child did not run");
      return;
    }
    bare_total += b;
    confined_total += c;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_us"] = bare_total / n;
  state.counters["confined_us"] = confined_total / n;
  state.counters["added_us"] = (confined_total - bare_total) / n;
}
BENCHMARK(BM_SpawnBareAndConfined<spawn_us>)
    ->Name("SpawnUntilExec")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
BENCHMARK(BM_SpawnBareAndConfined<run_us>)
    ->Name("RunToTheEnd")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// The ruleset alone, as the permission engine builds it to know that it can.
void BM_BuildRuleset(benchmark::State& state) {
  const int abi = landlock_abi();
  if (abi < 1) {
    state.SkipWithError("this kernel has no Landlock");
    return;
  }
  const Confinement c{{"/dev/null", "/dev/tty", "/tmp"}};
  for (auto _ : state) benchmark::DoNotOptimize(make_landlock_ruleset(c, abi).has_value());
}
BENCHMARK(BM_BuildRuleset)->Unit(benchmark::kMicrosecond);

}  // namespace
