// The parent's readers of a subagent's output. 32 MB of child event lines read through a pipe
// and parsed into events, against `jq -c .` on the same file (goal: at least 5 times as
// fast); the same bytes drained from a child's standard error, against `cat` piped into `cat`
// (goal: at most 1.5 times its time). Both sides run in one loop so that both see the same
// machine; the counters give each mean in milliseconds and the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cli/task/events.h"
#include "platform/process.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = size_t{32} << 20;

// A file of child lines as a busy subagent writes them: answer text, tool starts and ends,
// step ends and nested events of its own subagents.
// The file lives for the run and is removed at its end.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

const std::string& lines_file() {
  static const TempFile file{[] {
    char name[] = "/tmp/vx-task-lines-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    std::ofstream out(name, std::ios::binary);
    const std::string block =
        R"({"type":"text","text":"Reading the parser: the loop over tokens keeps its state in two fields."})"
        "\n"
        R"({"type":"tool_start","id":"toolu_01","name":"read","args":"{\"path\":\"src/json/json.cpp\"}"})"
        "\n"
        R"({"type":"tool_done","id":"toolu_01","name":"read","is_error":false})"
        "\n"
        R"({"type":"nested","id":"toolu_02","inner":{"type":"text","text":"a nested subagent's words"}})"
        "\n"
        R"({"type":"step_end","stop":"tool_use","usage":{"input":1200,"output":85,"cache_read":900,"cache_write":0}})"
        "\n";
    for (size_t written = 0; written < kBytes; written += block.size()) out << block;
    return std::string(name);
  }()};
  return file.path;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command to its end with its output dropped; its wall time, or -1.
double run_shell(const std::string& command) {
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", command};
  spec.out = platform::Stdio::Null;
  spec.err = platform::Stdio::Null;
  const auto start = Clock::now();
  auto r = platform::run_process(spec, {});
  if (!r || !r->exited() || r->code() != 0) return -1;
  return seconds_since(start);
}

// `cat` of the file into a pipe of this process, which `read` drains; the wall time, or -1.
template <typename Read>
double read_from_child(bool on_stderr, Read read) {
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", on_stderr ? "cat \"$0\" >&2" : "cat \"$0\"", lines_file()};
  spec.out = on_stderr ? platform::Stdio::Null : platform::Stdio::Pipe;
  spec.err = on_stderr ? platform::Stdio::Pipe : platform::Stdio::Null;
  const auto start = Clock::now();
  auto child = platform::spawn(spec);
  if (!child) return -1;
  read(on_stderr ? child->stderr_pipe().release() : child->stdout_pipe().release());
  auto st = child->wait();
  if (!st || !platform::exited_normally(*st)) return -1;
  return seconds_since(start);
}

void BM_ChildLinesAgainstJq(benchmark::State& state) {
  if (run_shell("command -v jq") < 0) {
    state.SkipWithError("jq is not installed");
    return;
  }
  double ours = 0, jq = 0;
  size_t events = 0;
  for (auto _ : state) {
    const double o = read_from_child(false, [&](int fd) {
      cli::read_child_lines(fd, [&](std::string_view line) {
        if (cli::parse_subagent_event(line)) ++events;
      });
    });
    const double j = run_shell("jq -c . '" + lines_file() + "'");
    if (o < 0 || j < 0) {
      state.SkipWithError("a child did not run");
      return;
    }
    ours += o;
    jq += j;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["jq_ms"] = jq / n * 1000;
  state.counters["jq_over_ours"] = jq / ours;  // goal: at least 5
  state.counters["events"] = static_cast<double>(events) / n;
}
BENCHMARK(BM_ChildLinesAgainstJq)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StderrDrainAgainstCat(benchmark::State& state) {
  double ours = 0, cat = 0;
  for (auto _ : state) {
    auto err = std::make_shared<cli::ChildStderr>();
    const double o = read_from_child(true, [&](int fd) { cli::read_child_stderr(err, fd); });
    const double c = run_shell("cat '" + lines_file() + "' | cat");
    if (o < 0 || c < 0) {
      state.SkipWithError("a child did not run");
      return;
    }
    ours += o;
    cat += c;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["cat_ms"] = cat / n * 1000;
  state.counters["ours_over_cat"] = ours / cat;  // goal: at most 1.5
}
BENCHMARK(BM_StderrDrainAgainstCat)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
