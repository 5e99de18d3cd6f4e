// Ending stdio MCP servers at the end of a session: ten servers that end on
// SIGTERM (goal: at most 20 ms for all ten), and three of which one ignores
// SIGTERM (goal: about 200 ms for all three, the one shared window, not three).
// The servers are started the way the hub starts them, with their three
// threads, so the stop also lets each writer finish first. Only the stop is
// timed; the counters give its mean and its ratio to the goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "mcp/hub.h"
#include "mcp/start.h"

namespace {

using namespace vx::mcp;
using Clock = std::chrono::steady_clock;

McpServerConfig server(std::string name, std::string command, std::vector<std::string> args) {
  McpServerConfig c;
  c.name = std::move(name);
  c.command = std::move(command);
  c.args = std::move(args);
  return c;
}

// One round: start every server of the hub, then time their stop together.
double stop_ms(McpHub& hub) {
  std::vector<std::unique_ptr<McpClient>> clients;
  std::vector<std::shared_ptr<ChildRecord>> records;
  for (size_t i = 0; i < hub.names.size(); ++i) {
    auto c = start_mcp_server(hub, i);
    if (!c) return -1;
    records.push_back((*c)->child_record());
    clients.push_back(std::move(*c));
  }
  // Each says it is ready with one line, so no stop overtakes a server's start.
  for (auto& c : clients)
    if (!std::get<StdioLink>(c->transport).incoming->recv_wait(std::chrono::seconds(10)))
      return -1;
  const auto start = Clock::now();
  stop_server_processes(records);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  clients.clear();  // their records are already put down: nothing more to stop
  return ms;
}

void run(benchmark::State& state, std::vector<McpServerConfig> configs, double goal_ms) {
  auto hub = make_mcp_hub(std::move(configs), "", std::filesystem::temp_directory_path().string());
  double total = 0;
  for (auto _ : state) {
    const double ms = stop_ms(*hub);
    if (ms < 0) {
      state.SkipWithError("a server did not start");
      return;
    }
    state.SetIterationTime(ms / 1000);
    total += ms;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["stop_ms"] = mean;
  state.counters["of_goal"] = mean / goal_ms;
}

void BM_StopTenServers(benchmark::State& state) {
  std::vector<McpServerConfig> configs;
  for (int i = 0; i < 10; ++i) configs.push_back(server("s" + std::to_string(i), "sh", {"-c", "echo; exec sleep 100"}));
  run(state, std::move(configs), 20);
}
BENCHMARK(BM_StopTenServers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The shell and its sleep both ignore SIGTERM, so the group lasts until SIGKILL.
void BM_StopThreeOneIgnoringTerm(benchmark::State& state) {
  std::vector<McpServerConfig> configs{
      server("a", "sh", {"-c", "echo; exec sleep 100"}),
      server("b", "sh", {"-c", "trap '' TERM; echo; sleep 100"}),
      server("c", "sh", {"-c", "echo; exec sleep 100"}),
  };
  run(state, std::move(configs), 200);
}
BENCHMARK(BM_StopThreeOneIgnoringTerm)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
