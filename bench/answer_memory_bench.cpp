// Peak resident memory of the program while a big answer streams in: a print
// run (`-p`, session log written) against a provider on the loopback interface
// that answers with 300 MB of text events, of a few words or of long pieces.
// The peak comes from the child's resource usage and is printed beside the
// answer's size (goal: peak_vs_answer under 1.5). The program is the
// `vexmoor` built beside this benchmark, or the one named by VX_PROGRAM.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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
    ->Args({300, 39})
    ->Args({300, 1950})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
