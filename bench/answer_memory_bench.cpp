// Peak resident memory of the program while a big answer streams in: a print
// run (`-p`, session log written) against a provider on the loopback interface
// that answers with 30 or 300 MB of text events, of a few words or of long
// pieces. The peak comes from the child's resource usage and is printed beside
// the answer's size (goal: peak_vs_answer under 1.5). The program is the
// `vexmoor` built beside this benchmark, or the one named by VX_PROGRAM.
//
// And the reply collector alone: a text of 1 to 128 MB streamed into it in
// pieces of 39 bytes and taken out as the reply's item, in a child process of
// its own; the growth of its resident size over the text's size is
// peak_vs_text (goal: at most 1.5 at every size).
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build/release --target vexmoor answer_memory_bench
//   build/release/answer_memory_bench --benchmark_filter=Collector
//
// The collector's growth over the text (peak_vs_text), -O2, glibc 2.36, the same
// measurement compiled with the collector's own sources only (the release tree was
// not built on the shared machine then), 15 December 2026:
//
//   text MB              1     2     4     8    16    17    30    33    64   100   128
//   one doubling string  1.38  1.31  1.29  1.29  1.28  1.21  1.36  1.24  1.64  1.59  1.52
//   mapped pieces        1.20  1.14  1.06  1.04  1.09  1.11  1.05  1.07  1.03  1.02  1.02
//
// Before, the text grew as one string (doubling, with 64 MiB pieces past 32 MiB);
// the buffers each growth left behind stayed resident in the allocator's heap. Now
// the text moves out of its string in pieces of 64 KiB (1 MiB past 8 MiB), each in a
// mapping of its own, joined once into a string of the exact size and unmapped as
// they are copied.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/reply/reply_items.h"
#include "event_answers.h"
#include "loopback_server.h"

namespace {

namespace fs = std::filesystem;

std::string program() {
  if (const char* p = std::getenv("VX_PROGRAM")) return p;
  return (fs::read_symlink("/proc/self/exe").parent_path() / "vexmoor").string();
}

// Runs the program to its end; its peak resident size in bytes, or -1.
long long peak_of_run(const std::string& url, const fs::path& home) {
  const std::string exe = program();
  std::vector<std::string> env = {"HOME=" + (home / "home").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "PATH=/usr/bin:/bin",
                                  "ANTHROPIC_API_KEY=sk-bench"};
  std::vector<std::string> args = {exe, "--model", "claude-x@anthropic",   "--url",
                                   url, "-p",      "write the long answer"};
  fs::create_directories(home / "project");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir((home / "project").c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

void BM_PeakResidentOfABigAnswer(benchmark::State& state) {
  const size_t size = size_t(state.range(0)) * 1000 * 1000;
  // The second argument is the text of one event: a few words, or a long
  // piece, so that the text is a small or a large part of the answer.
  const std::string words = "the next few words of the long answer, ";
  std::string piece;
  while (piece.size() < size_t(state.range(1))) piece += words;
  vx::bench::LoopbackServer server(nullptr, vx::bench::small_events_answer(size, piece));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/messages";
  char tmpl[] = "/tmp/vx-bench-memory-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  long long peak = 0;
  for (auto _ : state) {
    long long p = peak_of_run(url, home);
    if (p < 0) {
      state.SkipWithError(("the run of " + program() + " failed").c_str());
      break;
    }
    peak = std::max(peak, p);
  }
  fs::remove_all(home);
  state.counters["answer_MB"] = double(server.body_size()) / 1e6;
  state.counters["peak_MB"] = double(peak) / 1e6;
  state.counters["peak_vs_answer"] = double(peak) / double(server.body_size());
}
BENCHMARK(BM_PeakResidentOfABigAnswer)
    ->Args({30, 39})
    ->Args({30, 1950})
    ->Args({300, 39})
    ->Args({300, 1950})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
long long status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1)) * 1024;
  return -1;
}

// In a child of its own: `size` bytes of text streamed into a collector and
// taken out; how far the resident size rose above where it began, or -1.
long long collector_growth(size_t size) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The peak starts again from here.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::string piece = "the next few words of the long answer, ";
    const long long base = status_bytes("VmRSS");
    long long growth = -1;
    {
      vx::ai::ReplyAssembler a;
      for (size_t n = 0; n < size; n += piece.size())
        vx::ai::push_reply_delta(a, vx::ai::ReplyDelta::text(0, vx::json::JsonStr{piece}));
      std::vector<vx::ai::ContentItem> items = vx::ai::take_reply_blocks(a);
      if (items.size() == 1 && items[0].text.size() >= size)
        growth = status_bytes("VmHWM") - base;
    }
    const bool ok = ::write(fds[1], &growth, sizeof growth) == sizeof growth;
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  long long growth = -1;
  if (pid < 0 || ::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return growth;
}

void BM_CollectorPeakOfALongText(benchmark::State& state) {
  const size_t size = size_t(state.range(0)) * 1000 * 1000;
  long long growth = 0;
  for (auto _ : state) {
    growth = collector_growth(size);
    if (growth < 0) {
      state.SkipWithError("the collector's run failed");
      break;
    }
  }
  state.counters["text_MB"] = double(size) / 1e6;
  state.counters["peak_MB"] = double(growth) / 1e6;
  state.counters["peak_vs_text"] = double(growth) / double(size);
}
BENCHMARK(BM_CollectorPeakOfALongText)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(30)
    ->Arg(64)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
