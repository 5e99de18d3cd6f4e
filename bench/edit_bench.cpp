// The edit tool on data of real size: an `old` that is not in the file, so the exact search,
// every near attempt and the nearest-lines search all run, beside sed doing a replacement
// over the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/near.h"

namespace {

namespace fs = std::filesystem;

// 200,000 lines of "0,0,0,0" (1.6 MB) and a 10 MB log, made once per run.
const std::string& dir() {
  static const std::string d = [] {
    static std::string p =
        fs::temp_directory_path() / ("vx-edit-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(p, ec);
    });
    std::ofstream rep(p + "/rep.csv");
    for (int i = 0; i < 200000; ++i) rep << "0,0,0,0\n";
    std::ofstream log(p + "/app.log");
    for (int i = 1; i <= 200000; ++i)
      log << "line " << i << ": INFO request " << i << " served in " << i % 97 << " ms\n";
    return p;
  }();
  return d;
}

// `old`: 3,000 lines the file has everywhere and a last line it lacks.
void BM_EditAbsentRepeatedFragment(benchmark::State& state) {
  std::string old;
  for (int i = 0; i < 3000; ++i) old += "0,0,0,0\n";
  old += "9,9,9,9\n";
  for (auto _ : state) {
    auto r = vx::tools::edit_file(dir() + "/rep.csv", old, "x\n", false, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EditAbsentRepeatedFragment)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 51-line `old` whose last line the 10 MB log lacks.
void BM_EditAbsentFragmentOfALog(benchmark::State& state) {
  std::string old;
  for (int i = 100001; i <= 100050; ++i)
    old += "line " + std::to_string(i) + ": INFO request " + std::to_string(i) + " served in " +
           std::to_string(i % 97) + " ms\n";
  old += "a line the log lacks\n";
  for (auto _ : state) {
    auto r = vx::tools::edit_file(dir() + "/app.log", old, "x\n", false, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EditAbsentFragmentOfALog)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a person would run instead: sed over the same log.
void BM_SedOverTheLog(benchmark::State& state) {
  const std::string cmd = "sed 's/request 100050 /x/' '" + dir() + "/app.log' > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_SedOverTheLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
