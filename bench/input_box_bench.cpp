// The input box's hot paths. A 1 MB paste through the line editor (made
// safe, counted and folded) against UTF-8 validation of the same bytes: the
// goal is at most twice the validation. And one key in an open Ctrl+R over
// 500 earlier requests: the goal is under 1 ms a key.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/text/utf8.h"
#include "tui/input/editor.h"
#include "tui/input/recall.h"
#include "tui/app/state.h"

namespace {

const std::string& megabyte() {
  static const std::string s = [] {
    std::string s;
    const std::string code = "    let value = compute(alpha, beta);  // a pasted line of code\n";
    const std::string words = "    // Привет, мир: the comments of this file are not all ASCII\n";
    for (int i = 0; s.size() < 1'000'000; ++i) s += i % 8 == 7 ? words : code;
    return s;
  }();
  return s;
}

vx::tui::App make_app() {
  vx::platform::PairListEnv env(std::vector<vx::platform::EnvPair>{{"NO_COLOR", "1"}});
  return vx::tui::new_app(vx::tui::AppOptions{}, env);
}

void BM_PasteOneMegabyte(benchmark::State& state) {
  vx::tui::App app = make_app();
  const vx::tui::InputEvent event = vx::tui::PasteText{megabyte()};
  for (auto _ : state) {
    app.line.input.clear();
    app.line.cursor = 0;
    app.line.pastes.clear();
    benchmark::DoNotOptimize(vx::tui::editor_apply(app, event));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * megabyte().size()));
}
BENCHMARK(BM_PasteOneMegabyte)->Unit(benchmark::kMicrosecond);

void BM_ValidateOneMegabyte(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vx::platform::utf8_valid_prefix(megabyte()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * megabyte().size()));
}
BENCHMARK(BM_ValidateOneMegabyte)->Unit(benchmark::kMicrosecond);

// One typed letter and one Backspace: two keys, each filtering the 500.
void BM_RecallKeysOver500Requests(benchmark::State& state) {
  vx::tui::App app = make_app();
  for (int i = 0; i < 500; ++i) {
    app.line.request_history.push_back("request number " + std::to_string(i) +
                                  (i % 3 ? " about the build and its tests" : " про сборку и тесты"));
  }
  (void)vx::tui::recall_keys(app, vx::tui::char_key('r', vx::tui::kCtrl));
  (void)vx::tui::recall_keys(app, vx::tui::char_key('t'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vx::tui::recall_keys(app, vx::tui::char_key('e')));
    benchmark::DoNotOptimize(vx::tui::recall_keys(app, vx::tui::make_key(vx::tui::KeyKind::Backspace)));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2));
}
BENCHMARK(BM_RecallKeysOver500Requests)->Unit(benchmark::kMicrosecond);

}  // namespace
