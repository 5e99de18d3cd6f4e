// A 200 x 60 frame with the sidebar beside the transcript: the status line,
// the tip, the rule and the sidebar (model built, hashed, laid out when it
// changed, handed to the painter) in steady state, and the whole composed
// frame. Reports allocations per frame (goal for the rows and the sidebar: 0)
// next to the time (goal: at most 1 ms for the whole frame).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "alloc_count.h"
#include "core/todo/list.h"
#include "platform/env.h"
#include "tui/app/frame.h"
#include "tui/transcript/row_builders.h"
#include "tui/app/screen.h"
#include "tui/main/sidebar.h"
#include "tui/app/state.h"
#include "tui/main/status.h"
#include "tui/main/tips.h"
#include "tui/todo/view.h"
#include "tui/term/fullscreen.h"

namespace {

using namespace vx::tui;

App busy_app() {
  vx::platform::PairListEnv env(std::vector<vx::platform::EnvPair>{});
  AppOptions options;
  options.columns = 200;
  options.rows = 60;
  options.account = "anthropic";
  options.model = "claude-x";
  App app = new_app(options, env);
  app.session.window_known = true;
  app.session.context_window = 200'000;
  app.session.fold_at = 80;
  app.session.last_request_in = 45'210;
  app.session.session_in = 120'000;
  app.session.session_out = 9'000;
  app.session.session_cache_read = 80'000;
  std::vector<vx::core::todo::TodoItem> steps(12);
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    steps[i].id = i + 1;
    steps[i].text = "step number " + std::to_string(i + 1) + " of the plan";
    steps[i].state = i < 4 ? vx::core::todo::TodoState::Done : vx::core::todo::TodoState::Todo;
  }
  lay_out_todo(app.todo.view, 1, steps);
  app.screen.clock = vx::platform::MonoTime{std::chrono::seconds(1000)};
  return app;
}

void BM_RowsAndSidebarSteady(benchmark::State& state) {
  App app = busy_app();
  std::string status, tip, rule;
  auto frame = [&] {
    status.clear();
    status_line(app, status);
    tip.clear();
    tip_row(app, *pick_tip(app.furniture.tip_counter, app.screen.content_width), tip);
    rule.clear();
    rule_row(app, rule);
    refresh_sidebar(app, app.furniture.sidebar, kDefaultSidebarWidth - 3, app.screen.rows, false);
    store_sidebar_rows(
        screen_painter(app),
        std::span<const std::string>(app.furniture.sidebar.rows.rows.data(), app.furniture.sidebar.rows.count),
        app.screen.theme.style(StyleSlot::dim), kDefaultSidebarWidth);
  };
  render_frame(app);  // the main area's width, the sidebar's first layout
  frame();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(status.data());
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
  state.counters["layouts"] = static_cast<double>(app.furniture.sidebar.layouts);
}
BENCHMARK(BM_RowsAndSidebarSteady);

void BM_WholeFrameWithSidebar(benchmark::State& state) {
  App app = busy_app();
  render_frame(app);
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    render_frame(app);
    benchmark::DoNotOptimize(app.screen.frame_rows.data());
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WholeFrameWithSidebar);

// The sidebar laid out afresh every frame: what the model hash saves.
void BM_SidebarLayoutEveryFrame(benchmark::State& state) {
  App app = busy_app();
  render_frame(app);
  for (auto _ : state) {
    app.furniture.sidebar.force = true;
    refresh_sidebar(app, app.furniture.sidebar, kDefaultSidebarWidth - 3, app.screen.rows, false);
    benchmark::DoNotOptimize(app.furniture.sidebar.rows.rows.data());
  }
}
BENCHMARK(BM_SidebarLayoutEveryFrame);

// Every step of the todo list as the todo window draws it, into one reused
// row (goal: no allocation per step).
void BM_TodoStepRow(benchmark::State& state) {
  App app = busy_app();
  // Half the steps wait for others, so the "after" part is drawn too.
  std::vector<vx::core::todo::TodoItem> steps(12);
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    steps[i].id = i + 1;
    steps[i].text = "step number " + std::to_string(i + 1) + " of the plan";
    if (i % 2 == 1) steps[i].after = {i};
  }
  lay_out_todo(app.todo.view, 2, steps);
  std::string row;
  row.reserve(512);
  const std::uint64_t before = g_allocations.load();
  std::size_t drawn = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < app.todo.view.shown; ++i, ++drawn) {
      row.clear();
      benchmark::DoNotOptimize(todo_step_row(app.todo.view, app.screen.theme, 60, i, row));
    }
  }
  state.counters["allocs_per_step"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(drawn));
}
BENCHMARK(BM_TodoStepRow);

}  // namespace
