// The code index against rg on the same trees, in one run: building an index
// of /usr/include against `rg -uu -c zzqq` over it (goal: at most 2.5 times
// rg; the counters give MB/s and the index-to-text ratio), and a selective
// literal through the warm index against `rg -j4` (goal: 10 times faster or
// better), a pattern the index cannot narrow answered by the walk against rg
// (goal: at most 1.3 times), the freshness scan against `find -printf`
// (goal: at most 1.5 times) and a ranked word query (goal: under 30 ms).
// A common literal read through the warm index and through the walk, on the
// repository's own src/ and on /usr/include, against `rg -j4 -n` on the same
// tree (goal: each at most rg's time, giving rg's lines); medians of rounds
// taken in turn with rg's. bench/search_figures.md keeps the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <string>
#include <variant>

#include <unistd.h>

#include "tools/index/build.h"
#include "tools/index/query.h"
#include "tools/index/ranked.h"
#include "tools/index/reader.h"
#include "tools/index/scan.h"
#include "tools/index/state.h"
#include "tools/search.h"

namespace {

namespace fs = std::filesystem;
namespace ix = vx::tools::index;

const char* kTree = "/usr/include";

// The run's index lives in a temporary directory removed at exit: each
// index of the tree is tens of megabytes.
struct BenchDir {
  fs::path path;
  BenchDir()
      : path(fs::temp_directory_path() / ("vexmoor-index-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path index_dir() {
  static const BenchDir dir;
  return dir.path;
}

double seconds_of(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  (void)rc;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BuildIndexVersusRg(benchmark::State& state) {
  ix::CodeIndexState s;
  s.root = kTree;
  s.index_dir = index_dir();
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto built = ix::build_code_index(s.index_dir / "index.v3.bin", s);
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!built) state.SkipWithError(built.error().message.c_str());
  }
  double rg = seconds_of(std::string("rg -uu -c zzqq ") + kTree + " >/dev/null 2>&1");
  auto index = ix::open_code_index(s.index_dir);
  if (!index) return state.SkipWithError(index.error().message.c_str());
  double text_mb = static_cast<double>((*index)->total_text_bytes) / 1e6;
  state.counters["ratio_to_rg"] = ours / rg;
  state.counters["MB_per_s"] = text_mb / ours;
  state.counters["index_to_text"] = static_cast<double>((*index)->file_length) / ((*index)->total_text_bytes + 1);
}
BENCHMARK(BM_BuildIndexVersusRg)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SelectiveLiteralVersusRg(benchmark::State& state) {
  auto index = ix::open_code_index(index_dir());
  if (!index) return state.SkipWithError("no index: run the build benchmark first");
  ix::ChangeScan scan;
  ix::SearchScope scope{kTree, "", 0, static_cast<uint32_t>((*index)->files.size())};
  vx::tools::SearchOptions options;
  for (auto _ : state) {
    auto outcome = ix::query_code_index(**index, scan, scope, "pthread_mutex_timedlock", options);
    benchmark::DoNotOptimize(outcome);
  }
  auto start = std::chrono::steady_clock::now();
  int rounds = 20;
  for (int i = 0; i < rounds; ++i)
    benchmark::DoNotOptimize(ix::query_code_index(**index, scan, scope, "pthread_mutex_timedlock", options));
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  double rg = seconds_of(std::string("rg -j4 -n pthread_mutex_timedlock ") + kTree + " >/dev/null 2>&1");
  state.counters["rg_over_ours"] = rg / ours;
}
BENCHMARK(BM_SelectiveLiteralVersusRg)->Unit(benchmark::kMicrosecond);

// Two bytes give no trigram: the index cannot answer and the walk does.
void BM_CannotAnswerThenWalkVersusRg(benchmark::State& state) {
  auto index = ix::open_code_index(index_dir());
  if (!index) return state.SkipWithError("no index: run the build benchmark first");
  ix::ChangeScan scan;
  ix::SearchScope scope{kTree, "", 0, static_cast<uint32_t>((*index)->files.size())};
  vx::tools::SearchOptions options;
  options.limit = 100;
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto outcome = ix::query_code_index(**index, scan, scope, "zq", options);
    if (!std::holds_alternative<ix::CannotAnswer>(outcome)) return state.SkipWithError("the index answered");
    benchmark::DoNotOptimize(vx::tools::search_parallel(kTree, "zq", options));
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double rg = seconds_of(std::string("rg -n -m 100 zq ") + kTree + " >/dev/null 2>&1");
  state.counters["ratio_to_rg"] = ours / rg;
}
BENCHMARK(BM_CannotAnswerThenWalkVersusRg)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanVersusFind(benchmark::State& state) {
  auto index = ix::open_code_index(index_dir());
  if (!index) return state.SkipWithError("no index: run the build benchmark first");
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ix::scan_index_changes(**index, kTree));
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double find = seconds_of(std::string("find ") + kTree + " -type f -printf '%s %T@\\n' >/dev/null 2>&1");
  state.counters["ratio_to_find"] = ours / find;
}
BENCHMARK(BM_ScanVersusFind)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RankedQuery(benchmark::State& state) {
  auto index = ix::open_code_index(index_dir());
  if (!index) return state.SkipWithError("no index: run the build benchmark first");
  ix::ChangeScan scan;
  for (auto _ : state) {
    auto result = ix::index_query(**index, scan, kTree, "mutex lock timeout", 20);
    if (!result) return state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RankedQuery)->Unit(benchmark::kMillisecond);

struct CommonTree {
  std::string root;
  const char* literal;
  const char* index_name;
};

const CommonTree kCommonTrees[] = {
    {VX_SOURCE_DIR "/src", "const", "src"},
    {kTree, "inline", "include"},
};

uint64_t rg_lines(const std::string& command) {
  uint64_t lines = 0;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) lines += static_cast<uint64_t>(std::count(buf, buf + n, '\n'));
    ::pclose(p);
  }
  return lines;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Arg 0: the tree; arg 1: 0 through the index, 1 through the walk.
void BM_CommonLiteralVersusRg(benchmark::State& state) {
  const CommonTree& tree = kCommonTrees[state.range(0)];
  const bool walk = state.range(1) == 1;
  ix::CodeIndexState s;
  s.root = tree.root;
  s.index_dir = index_dir() / tree.index_name;
  fs::create_directories(s.index_dir);
  std::shared_ptr<ix::CodeIndexFile> index;
  if (!walk) {
    if (!fs::exists(s.index_dir / "index.v3.bin")) {
      auto built = ix::build_code_index(s.index_dir / "index.v3.bin", s);
      if (!built) return state.SkipWithError(built.error().message.c_str());
    }
    auto opened = ix::open_code_index(s.index_dir);
    if (!opened) return state.SkipWithError(opened.error().message.c_str());
    index = *opened;
  }
  ix::ChangeScan scan;
  vx::tools::SearchOptions options;
  options.limit = 1'000'000'000;
  uint64_t lines = 0;
  auto ours = [&] {
    auto start = std::chrono::steady_clock::now();
    if (walk) {
      auto r = vx::tools::search_parallel(tree.root, tree.literal, options);
      lines = r ? r->matches.size() : 0;
    } else {
      ix::SearchScope scope{tree.root, "", 0, static_cast<uint32_t>(index->files.size())};
      auto outcome = ix::query_code_index(*index, scan, scope, tree.literal, options);
      auto* r = std::get_if<vx::tools::SearchResult>(&outcome);
      lines = r ? r->matches.size() : 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::string rg = std::string("rg -j4 -n ") + tree.literal + " " + tree.root;
  std::vector<double> mine, theirs;
  for (auto _ : state) {
    mine.push_back(ours());
    theirs.push_back(seconds_of(rg + " >/dev/null 2>&1"));
  }
  state.counters["ours_ms"] = median(mine) * 1e3;
  state.counters["rg_ms"] = median(theirs) * 1e3;
  state.counters["ratio_to_rg"] = median(mine) / median(theirs);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["rg_lines"] = static_cast<double>(rg_lines(rg + " 2>/dev/null"));
}
BENCHMARK(BM_CommonLiteralVersusRg)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

}  // namespace
