// The search and shell tools against the programs they stand in for, in one
// run: grep against ripgrep on a generated tree, ignore decisions against git
// check-ignore, and a shell round trip against bash -c true.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/shell/bash.h"
#include "tools/search.h"
#include "tools/walk.h"

namespace {

namespace fs = std::filesystem;
using namespace vx::tools;

// A source-like tree of about 4,000 files with nested .gitignore files, made
// once per run in a private temporary directory.
const std::string& tree() {
  static const std::string root = [] {
    static std::string dir = fs::temp_directory_path() / ("vx-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
      fs::remove(dir + "-paths.txt", ec);
    });
    std::system(("git init -q " + dir).c_str());
    std::ofstream(dir + "/.gitignore") << "*.o\nbuild/\n/out\n";
    std::string line =
        "static int compute_value(struct context *ctx, const char *name) { return lookup(ctx, "
        "name) + 1; }\n";
    for (int d = 0; d < 40; ++d) {
      std::string sub = dir + "/mod" + std::to_string(d);
      fs::create_directories(sub + "/build");
      std::ofstream(sub + "/.gitignore") << "*.gen\n!keep.gen\n";
      for (int f = 0; f < 100; ++f) {
        std::ofstream out(sub + "/file" + std::to_string(f) + ".c");
        for (int l = 0; l < 200; ++l)
          out << (l == 117 && f % 7 == 0 ? "int needle_marker = 1;\n" : line);
      }
      std::ofstream(sub + "/x.o") << "ignored\n";
      std::ofstream(sub + "/build/y.c") << "ignored\n";
    }
    return dir;
  }();
  return root;
}

void BM_GrepLiteral(benchmark::State& state) {
  for (auto _ : state) {
    auto r = search_parallel(tree(), "needle_marker", {std::nullopt, 100000, false, true});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepLiteral(benchmark::State& state) {
  std::string cmd = "cd " + tree() + " && rg -j4 --no-config -c needle_marker >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_RipgrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepRegex(benchmark::State& state) {
  for (auto _ : state) {
    auto r = search_parallel(tree(), "needle_[a-z]+ = [0-9]", {std::nullopt, 100000, false, true});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GrepRegex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepRegex(benchmark::State& state) {
  std::string cmd = "cd " + tree() + " && rg -j4 --no-config -c 'needle_[a-z]+ = [0-9]' >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_RipgrepRegex)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 ignore decisions: the rules of a root and a nested .gitignore.
std::vector<std::string> decision_paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < 100000; ++i) {
    int d = i % 40;
    paths.push_back("mod" + std::to_string(d) +
                    (i % 5 == 0   ? "/build/y.c"
                     : i % 3 == 0 ? "/x.gen"
                                  : "/file.c"));
  }
  return paths;
}

void BM_IgnoreDecisions100k(benchmark::State& state) {
  auto rules = parse_ignore_lines("*.o\nbuild/\n/out\n");
  for (auto& r : parse_ignore_lines("*.gen\n!keep.gen\n")) {
    r.base = 6;  // "modNN/" is about this long
    rules.push_back(r);
  }
  auto paths = decision_paths();
  for (auto _ : state) {
    size_t ignored = 0;
    for (const auto& p : paths) ignored += is_ignored(rules, p, false);
    benchmark::DoNotOptimize(ignored);
  }
}
BENCHMARK(BM_IgnoreDecisions100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitCheckIgnore100k(benchmark::State& state) {
  std::string list = tree() + "-paths.txt";
  {
    std::ofstream out(list);
    for (const auto& p : decision_paths()) out << p << "\n";
  }
  std::string cmd = "cd " + tree() + " && git check-ignore --stdin < " + list + " >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_GitCheckIgnore100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BashTrueRoundTrip(benchmark::State& state) {
  RunLimits limits;
  for (auto _ : state) {
    auto r = run_bash_command(
        "true", "/", limits, [] { return false; }, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BashTrueRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BashDashCTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::system("bash -c true"));
}
BENCHMARK(BM_BashDashCTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
