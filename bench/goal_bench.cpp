// The goal round's evidence over a long session: it reads only the turn's own
// messages, so building it after a turn of 40 messages costs the same whether
// the history before it holds 1 000 or 100 000 messages (ratio about 1).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/goal/round.h"

namespace {

using vx::ai::ContentItem;
using vx::ai::Message;
using vx::ai::Role;

// `before` messages of earlier turns, then one turn of 20 calls and results
// and a final answer.
std::vector<Message> session_of(size_t before) {
  std::vector<Message> h;
  h.reserve(before + 41);
  for (size_t i = 0; i < before; ++i)
    h.push_back({i % 2 ? Role::Assistant : Role::User,
                 {ContentItem::make_text("an earlier message of the conversation, "
                                         "about as long as a short answer is")}});
  std::string output;
  for (int l = 0; l < 30; ++l) output += "test line " + std::to_string(l) + " ok\n";
  for (int c = 0; c < 20; ++c) {
    const std::string id = "call_" + std::to_string(c);
    h.push_back(
        {Role::Assistant, {ContentItem::make_tool_use(id, "bash", R"({"command":"cargo test"})")}});
    h.push_back({Role::User, {ContentItem::make_tool_result(id, output, false)}});
  }
  h.push_back({Role::Assistant,
               {ContentItem::make_text("All green.\nHYPOTHESIS: x\nRESULT: y\nGOAL: done")}});
  return h;
}

void BM_TurnEvidence(benchmark::State& state) {
  const size_t before = static_cast<size_t>(state.range(0));
  const std::vector<Message> history = session_of(before);
  for (auto _ : state) {
    auto ev = vx::core::collect_turn_evidence(history, before);
    benchmark::DoNotOptimize(ev.text.data());
  }
  state.SetLabel(std::to_string(before) + " messages before the turn");
}
BENCHMARK(BM_TurnEvidence)->Arg(1000)->Arg(100000);

}  // namespace
