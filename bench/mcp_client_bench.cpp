// The MCP client's own cost, each against a peer doing the same work without it:
// - 10,000 `echo` calls to the SDK fixture server over its standard streams, through
//   the session's view (`mcp_call`), against the same JSON-RPC lines written to the
//   same server over a plain pipe and read back (goal: at most 2x), and against the
//   SDK's own `Client` (goal: a median call within 1.1x of its median);
// - an answer of 8 MiB routed and read as the model gets it, against memchr over
//   the same bytes (goal: at least 30 % of memchr's speed);
// - 1,000 calls to the fixture over streamable HTTP, counting the connections the
//   server accepted (goal: one).
// The peers come from tests/peers/mcp (scripts/setup installs them).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mcp/client.h"
#include "mcp/hub.h"
#include "mcp/tools.h"

extern char** environ;

namespace {

using namespace vx::mcp;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kPeers = VX_SOURCE_DIR "/tests/peers/mcp";
constexpr int kCalls = 10000;
constexpr std::string_view kEchoArgs = R"({"server":"f","tool":"echo","args":{"message":"hi"}})";

bool peers_ready() { return fs::exists(kPeers + "/node_modules/@modelcontextprotocol/sdk"); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::shared_ptr<McpHub> fixture_hub(McpServerConfig c) {
  c.name = "f";
  return make_mcp_hub({std::move(c)}, "", fs::temp_directory_path().string());
}

// Per-call microseconds of `calls` echo calls through a view of the hub, after one
// call that starts and initialises the server; empty when a call fails.
std::vector<double> view_calls(std::shared_ptr<McpHub> hub, int calls) {
  McpToolProvider view(std::move(hub));
  if (view.call("mcp_call", kEchoArgs).is_error) return {};
  std::vector<double> us;
  us.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    const auto t = Clock::now();
    auto r = view.call("mcp_call", kEchoArgs);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    if (r.is_error || r.text.find("Echo: hi") == std::string::npos) return {};
  }
  return us;
}

// The fixture server on two plain pipes, driven line by line.
struct PipePeer {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string buf;

  PipePeer() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script = kPeers + "/fixture.mjs";
    const char* argv[] = {"node", script.c_str(), "stdio", nullptr};
    if (posix_spawnp(&pid, "node", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to = in[1];
    from = out[0];
  }
  ~PipePeer() {
    ::close(to);
    ::close(from);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool send(std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(to, line.data(), line.size());
      if (n <= 0) return false;
      line.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  std::optional<std::string> line() {
    for (;;) {
      if (const char* nl = static_cast<const char*>(std::memchr(buf.data(), '\n', buf.size()))) {
        std::string l(buf.data(), static_cast<size_t>(nl - buf.data()));
        buf.erase(0, static_cast<size_t>(nl - buf.data()) + 1);
        return l;
      }
      char chunk[65536];
      ssize_t n = ::read(from, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf.append(chunk, static_cast<size_t>(n));
    }
  }
};

std::vector<double> pipe_calls(int calls) {
  PipePeer p;
  if (p.pid < 0) return {};
  if (!p.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
              "\n") ||
      !p.line() || !p.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                           "\n"))
    return {};
  std::vector<double> us;
  us.reserve(calls);
  for (int i = 1; i <= calls; ++i) {
    const auto t = Clock::now();
    p.send(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"echo","arguments":{{"message":"hi"}}}}}})"
        "\n",
        i));
    auto l = p.line();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    if (!l || l->find("Echo: hi") == std::string::npos) return {};
  }
  return us;
}

// The SDK's Client on the same server: its median call in microseconds.
std::optional<double> sdk_median_us(int calls) {
  const fs::path out = fs::temp_directory_path() / fmt::format("vx-sdk-bench-{}", ::getpid());
  const std::string cmd = fmt::format("cd '{}' && node client_bench.mjs {} > '{}'", kPeers, calls,
                                      out.string());
  const int rc = std::system(cmd.c_str());
  std::string text = read_file(out);
  fs::remove(out);
  if (rc != 0 || text.empty()) return std::nullopt;
  return std::stod(text);
}

void BM_StdioEchoCalls(benchmark::State& state) {
  if (!peers_ready()) {
    state.SkipWithError("the MCP peers are missing: scripts/setup installs them");
    return;
  }
  McpServerConfig c;
  c.command = "node";
  c.args = {kPeers + "/fixture.mjs", "stdio"};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto ours = view_calls(fixture_hub(c), kCalls);
    const double ours_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    auto pipe = pipe_calls(kCalls);
    auto sdk = sdk_median_us(kCalls);
    if (ours.empty() || pipe.empty() || !sdk) {
      state.SkipWithError("a call failed");
      return;
    }
    double pipe_total = 0, ours_total = 0;
    for (double u : pipe) pipe_total += u;
    for (double u : ours) ours_total += u;
    state.SetIterationTime(ours_ms / 1000);
    state.counters["calls_ms"] = ours_total / 1000;
    state.counters["pipe_ms"] = pipe_total / 1000;
    state.counters["of_pipe"] = ours_total / pipe_total;  // goal <= 2
    state.counters["p50_us"] = median(ours);
    state.counters["sdk_p50_us"] = *sdk;
    state.counters["of_sdk_p50"] = median(ours) / *sdk;  // goal <= 1.1
  }
}
BENCHMARK(BM_StdioEchoCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// An answer of just under 8 MiB (the longest line a server may send), routed by
// its id and read into the model's text, uncut. The line is handed over as the
// standard-output reader hands it: a text of its own, made before the clock starts.
void BM_EightMiBAnswer(benchmark::State& state) {
  const std::string text(8 * 1024 * 1024 - 200, 'x');
  const std::string line =
      R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":")" + text + R"("}]}})";
  McpClient client{HttpLink{}};
  double ours_s = 0, memchr_s = 0;
  // The fastest run of each, the figure least touched by other work on a shared machine.
  double ours_best = 1e9, memchr_best = 1e9;
  size_t sink = 0;
  for (auto _ : state) {
    std::string message = line;
    auto t = Clock::now();
    auto routed = handle_mcp_message(client, std::move(message), 7);
    if (!routed || !*routed) {
      state.SkipWithError("the answer was not routed");
      return;
    }
    auto read = read_call_result(std::move(**routed), 16u << 20);
    if (!read || read->size() != text.size()) {
      state.SkipWithError("the answer was not read whole");
      return;
    }
    const double once = std::chrono::duration<double>(Clock::now() - t).count();
    ours_s += once;
    ours_best = std::min(ours_best, once);
    state.SetIterationTime(once);
    t = Clock::now();
    const void* nl = std::memchr(line.data(), '\n', line.size());
    benchmark::DoNotOptimize(nl);
    sink += nl == nullptr;
    const double scan = std::chrono::duration<double>(Clock::now() - t).count();
    memchr_s += scan;
    memchr_best = std::min(memchr_best, scan);
  }
  const double mb = static_cast<double>(line.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ours_MBps"] = mb / ours_s;
  state.counters["memchr_MBps"] = mb / memchr_s;
  state.counters["of_memchr"] = memchr_s / ours_s;  // goal >= 0.3
  state.counters["of_memchr_best"] = memchr_best / ours_best;
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_EightMiBAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// 1,000 calls over streamable HTTP: the worker keeps its one connection.
void BM_HttpCallsOneConnection(benchmark::State& state) {
  if (!peers_ready()) {
    state.SkipWithError("the MCP peers are missing: scripts/setup installs them");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("vx-mcp-http-bench-{}", ::getpid());
  fs::create_directories(dir);
  const std::string port_file = (dir / "port").string(), log = (dir / "log").string();
  const std::string script = kPeers + "/fixture.mjs";
  const char* argv[] = {"node", script.c_str(), "http", port_file.c_str(), nullptr};
  std::vector<std::string> env_text{"FIXTURE_LOG=" + log, "FIXTURE_LOG_CONNECTIONS=1"};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "node", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
    state.SkipWithError("node did not start");
    return;
  }
  for (int i = 0; i < 200 && read_file(port_file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  McpServerConfig c;
  c.url = "http://127.0.0.1:" + read_file(port_file) + "/mcp";
  for (auto _ : state) {
    const auto t = Clock::now();
    auto us = view_calls(fixture_hub(c), 1000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t).count());
    if (us.empty()) {
      state.SkipWithError("a call failed");
      break;
    }
    state.counters["p50_us"] = median(us);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::string text = read_file(log);
  size_t accepts = 0;
  for (size_t at = 0; (at = text.find("connection\n", at)) != std::string::npos; ++at) ++accepts;
  state.counters["accepts"] = static_cast<double>(accepts);  // goal: 1
  fs::remove_all(dir);
}
BENCHMARK(BM_HttpCallsOneConnection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
