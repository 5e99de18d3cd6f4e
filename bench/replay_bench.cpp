// One answer made of small events (15 and 100 MB), read the two ways a turn reads an
// answer: replayed from a scenario file (read a piece at a time and split into events) and
// streamed from a provider on the loopback interface through an account's HTTP
// session. Both feed the same decoder and collector; the ratio of the two
// speeds is printed beside them (goal: replay_vs_http at least 1).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ai/dialects/decode.h"
#include "ai/reply/assembler.h"
#include "ai/reply/reply.h"
#include "ai/reply/reply_reader.h"
#include "ai/transport/session.h"
#include "cli/front/replay_file.h"
#include "event_answers.h"
#include "loopback_server.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

// The turn's reading of an answer: decoder and collector.
struct TurnReader {
  ai::ReplyDecodeState state;
  ai::ReplyAssembler assembler;
  void operator()(std::string_view data) {
    auto deltas = [&](const ai::ReplyDelta& d) {
      ai::collect_turn_answer(
          assembler, [](const ai::ReplyNotice&) {}, d);
    };
    ai::decode_reply_event(state, ai::Wire::Anthropic, deltas, data);
  }
};

// The answer of `mb` megabytes, made once.
const std::string& answer(int64_t mb) {
  static std::map<int64_t, std::string> made;
  auto it = made.find(mb);
  if (it == made.end())
    it = made.emplace(mb, bench::small_events_answer(size_t(mb) * 1000 * 1000,
                                                     "the next few words of it, "))
             .first;
  return it->second;
}

struct ScenarioFile {
  std::filesystem::path dir;
  std::string path;
  explicit ScenarioFile(const std::string& text) {
    char tmpl[] = "/tmp/vx-bench-replay-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = (dir / "big.replay").string();
    std::ofstream(path, std::ios::binary) << text;
  }
  ~ScenarioFile() { std::filesystem::remove_all(dir); }
};

std::map<int64_t, double> g_http_seconds;  // per answer size, for the ratio

double http_road_seconds(const std::string& answer, benchmark::State* state) {
  bench::LoopbackServer server(nullptr, answer);
  auto session = ai::open_anthropic_key_session(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/messages", "k");
  double total = 0;
  auto once = [&] {
    TurnReader reader;
    auto t0 = Clock::now();
    auto r = (*session)->session_post("{}", reader);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    if (state && (!r || reader.assembler.stop != ai::StopReason::EndTurn))
      state->SkipWithError("the loopback answer was not read to its end");
  };
  if (!state) {
    once();
    return total;
  }
  for (auto _ : *state) once();
  return total / double(std::max<int64_t>(state->iterations(), 1));
}

void BM_HttpRoad(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  const double seconds = g_http_seconds[state.range(0)] = http_road_seconds(text, &state);
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["MB/s"] = double(text.size()) / 1e6 / seconds;
}

void BM_ReplayRoad(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  ScenarioFile file(text);
  double& http = g_http_seconds[state.range(0)];
  if (http == 0) http = http_road_seconds(text, nullptr);
  double total = 0;
  for (auto _ : state) {
    TurnReader reader;
    auto t0 = Clock::now();
    auto replay = cli::open_replay_file(nullptr, false, file.path);
    if (!replay) {
      state.SkipWithError(replay.error().c_str());
      break;
    }
    auto r = replay->backend->send_turn("{}", std::chrono::seconds(300), reader);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r || reader.assembler.stop != ai::StopReason::EndTurn) {
      state.SkipWithError(r ? "the replayed answer was not read to its end" : r.error().c_str());
      break;
    }
  }
  const double per_run = total / double(std::max<int64_t>(state.iterations(), 1));
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["MB/s"] = double(text.size()) / 1e6 / per_run;
  state.counters["replay_vs_http"] = http / per_run;
}

// 15 MB stays under the event-stream parser's limit, so that a replay that
// pushes a whole answer at once can be measured too; 100 MB is the goal's size.
BENCHMARK(BM_HttpRoad)->Arg(15)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplayRoad)->Arg(15)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
