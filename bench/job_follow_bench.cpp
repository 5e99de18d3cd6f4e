// A background job that writes 100 MB while its output is followed in the
// Pager: the resident size must stay flat, whether the job writes lines or
// one endless line (a progress bar without line feeds, a binary dump). The
// counter `rss_growth_MiB` is the goal: a few MiB at most, nothing that grows
// with the bytes written.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/env.h"
#include "tools/shell/jobs.h"
#include "tui/keys/windows.h"
#include "tui/text/job_follow.h"
#include "tui/app/state.h"

namespace {

namespace fs = std::filesystem;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

void follow_100_mb(benchmark::State& state, bool with_line_feeds) {
  // The job's log goes to the state directory: keep it off the person's.
  const fs::path home = fs::temp_directory_path() / "vexmoor-job-follow-bench";
  fs::create_directories(home);
  ::setenv("XDG_STATE_HOME", home.c_str(), 1);
  std::string chunk;
  while (chunk.size() < 64 * 1024) {
    chunk += "progress 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    chunk += with_line_feeds ? '\n' : '\r';
  }
  constexpr std::size_t kTotal = 100u * 1000 * 1000;
  long growth = 0;
  for (auto _ : state) {
    vx::platform::PairListEnv env(std::vector<vx::platform::EnvPair>{{"NO_COLOR", "1"}});
    vx::tui::App app = vx::tui::new_app(vx::tui::AppOptions{}, env);
    app.jobs.table = std::make_shared<vx::tools::JobTable>();
    const vx::tools::JobHandle job = vx::tools::register_job(app.jobs.table, "bench", 0, 0);
    vx::tui::open_job_output(app, job.id, false);
    // Settle the first allocations before the baseline.
    for (int i = 0; i < 8; ++i) vx::tools::append_job_output(job, chunk);
    (void)vx::tui::follow_job_output(app, std::chrono::steady_clock::now());
    const long base = rss_kib();
    long peak = base;
    for (std::size_t written = 0; written < kTotal; written += chunk.size()) {
      vx::tools::append_job_output(job, chunk);
      // One look per two chunks: about what 100 ms of a fast job brings.
      if ((written / chunk.size()) % 2 == 1) {
        (void)vx::tui::follow_job_output(app, std::chrono::steady_clock::now());
        peak = std::max(peak, rss_kib());
      }
    }
    growth = peak - base;
    benchmark::DoNotOptimize(app.text.pager.lines.size());
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  fs::remove_all(home);
}

void BM_FollowLines100MB(benchmark::State& state) { follow_100_mb(state, true); }
void BM_FollowOneEndlessLine100MB(benchmark::State& state) { follow_100_mb(state, false); }

BENCHMARK(BM_FollowLines100MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowOneEndlessLine100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
