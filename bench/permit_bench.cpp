// Speed of the permission engine: splitting and classifying hostile shell
// lines (a 10,000-byte line of nested "$( must be decided in well under
// 100 ms, never hanging a turn), and the decision on a typical mix of calls
// (goal: well under 1 ms each, git left out).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/permit/decide.h"
#include "core/permit/readonly.h"
#include "core/permit/rules.h"
#include "core/permit/setup.h"
#include "core/permit/shell.h"

namespace {

using namespace vx::core;
using namespace vx::core::permit;

std::string nested_line(std::size_t size) {
  std::string line;
  while (line.size() + 3 <= size) line += "\"$(";
  return line;
}

std::string balanced_line(std::size_t size) {
  std::string open, close;
  while (open.size() + close.size() + 6 <= size) {
    open += "\"$(";
    close += ")\"";
  }
  return open + "x" + close;
}

std::string chained_line(std::size_t size) {
  std::string line;
  while (line.size() + 12 <= size) line += "ls src && \\ ";
  return line;
}

void BM_SplitNested(benchmark::State& state) {
  std::string line = nested_line(10000);
  for (auto _ : state) benchmark::DoNotOptimize(split_command_line(line));
}
BENCHMARK(BM_SplitNested)->Unit(benchmark::kMicrosecond);

void BM_SplitBalancedNesting(benchmark::State& state) {
  std::string line = balanced_line(10000);
  for (auto _ : state) benchmark::DoNotOptimize(split_command_line(line));
}
BENCHMARK(BM_SplitBalancedNesting)->Unit(benchmark::kMicrosecond);

void BM_SplitLongChain(benchmark::State& state) {
  std::string line = chained_line(10000);
  for (auto _ : state) benchmark::DoNotOptimize(split_command_line(line));
}
BENCHMARK(BM_SplitLongChain)->Unit(benchmark::kMicrosecond);

struct Project {
  std::string root;
  Project() {
    char tmpl[] = "/tmp/vx-permit-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/home/w/p/src");
    std::filesystem::create_directories(root + "/home/.config/vexmoor");
    std::ofstream(root + "/home/w/p/README.md") << "# readme\n";
    std::ofstream(root + "/home/.config/vexmoor/permissions.toml")
        << "deny = [\"bash(rm -rf *)\", \"bash(git push *)\"]\nallow = [\"bash(cargo *)\", "
           "\"bash(make *)\"]\n";
  }
  ~Project() { std::filesystem::remove_all(root); }
  PermitState state(PermissionMode mode) const {
    auto s = new_permit_state(mode, root + "/home/w/p", root + "/home/.config/vexmoor",
                              PermitPlaces{root + "/home", root + "/tmp"});
    (void)load_permission_files(s);
    return s;
  }
};

std::optional<std::vector<std::string>> no_git(const std::string&,
                                               const std::vector<std::string>&) {
  return std::nullopt;
}

void BM_ReadOnlyHostile(benchmark::State& state) {
  Project p;
  auto s = p.state(PermissionMode::Auto);
  std::string line = nested_line(10000);
  for (auto _ : state) benchmark::DoNotOptimize(is_read_only_bash_call(s, line));
}
BENCHMARK(BM_ReadOnlyHostile)->Unit(benchmark::kMicrosecond);

void BM_DecideHostile(benchmark::State& state) {
  Project p;
  set_git_status_runner_for_tests(no_git);
  auto s = p.state(PermissionMode::Auto);
  std::string args = "{\"command\":\"" + balanced_line(9000) + "\"}";
  // The JSON text needs its quotes escaped.
  std::string escaped;
  for (char c : balanced_line(9000)) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  args = "{\"command\":\"" + escaped + "\"}";
  for (auto _ : state) benchmark::DoNotOptimize(decide_tool_call(s, {"1", "bash", args}));
}
BENCHMARK(BM_DecideHostile)->Unit(benchmark::kMicrosecond);

void BM_DecideTypicalMix(benchmark::State& state) {
  Project p;
  set_git_status_runner_for_tests(no_git);
  auto s = p.state(PermissionMode::Auto);
  std::vector<std::pair<std::string, std::string>> calls = {
      {"bash", "{\"command\":\"ls -la src\"}"},
      {"bash", "{\"command\":\"grep -rn TODO src\"}"},
      {"bash", "{\"command\":\"cargo build --release\"}"},
      {"bash", "{\"command\":\"cd src && ls\"}"},
      {"bash", "{\"command\":\"git status\"}"},
      {"bash", "{\"command\":\"rm -rf build\"}"},
      {"bash", "{\"command\":\"echo done > out.txt\"}"},
      {"bash", "{\"command\":\"make test && git diff --stat\"}"},
      {"read", "{\"path\":\"src/main.rs\"}"},
      {"edit", "{\"path\":\"src/main.rs\",\"old\":\"a\",\"new\":\"b\"}"},
      {"web_fetch", "{\"url\":\"https://docs.example.org/page\"}"},
      {"todo", "{}"},
  };
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& c = calls[i++ % calls.size()];
    s.path_cache_on = false;
    benchmark::DoNotOptimize(decide_tool_call(s, {"1", c.first, c.second}));
  }
}
BENCHMARK(BM_DecideTypicalMix)->Unit(benchmark::kMicrosecond);

}  // namespace
