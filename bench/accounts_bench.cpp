// The accounts and settings window's hot paths: `refresh_model_marks` over
// 2000 model entries (goal: under 1 ms, allocations flat in the entry count),
// one filter key typed into 20 accounts of 500 models each with the window
// drawn (goal: under 2 ms), and the locked settings write against the bare
// write, fsync, rename and directory fsync it is built on (goal: at most 3×).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "core/settings/edit.h"
#include "platform/env.h"
#include "platform/files.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/app/app.h"

namespace {

using namespace vx::tui;

App app_with_entries(std::size_t accounts, std::size_t models) {
  vx::platform::PairListEnv env(std::vector<vx::platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 160;
  options.rows = 50;
  options.model = "model-0";
  options.account = "custom/a0";
  App app = new_app(options, env);
  std::vector<vx::core::AccountRow> rows;
  std::vector<vx::core::AccountModelListing> cards;
  for (std::size_t a = 0; a < accounts; ++a) {
    vx::core::AccountRow r;
    r.address = "custom/a" + std::to_string(a);
    rows.push_back(r);
    vx::core::AccountModelListing card;
    for (std::size_t m = 0; m < models; ++m)
      card.rows.push_back({"model-" + std::to_string(m), {}, {}, {}, 0, 0});
    cards.push_back(std::move(card));
  }
  AccountsWindow& w = app.accounts.window;
  w.open = true;
  set_window_accounts(w, rows);
  set_model_entries(w, cards, app.session.model, app.session.account);
  for (int i = 0; i < 10; ++i)
    app.settings.session.rotation.push_back("model-" + std::to_string(i * 7) + "@custom/a1");
  app.settings.session.default_model = "model-3@custom/a0";
  app.settings.session.checker = "model-5@custom/a2";
  switch_accounts_section(w, WindowSection::Models);
  return app;
}

void BM_RefreshModelMarks(benchmark::State& state) {
  App app = app_with_entries(4, static_cast<std::size_t>(state.range(0)) / 4);
  refresh_model_marks(app);
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) refresh_model_marks(app);
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RefreshModelMarks)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_FilterKeyDrawn(benchmark::State& state) {
  App app = app_with_entries(20, 500);
  AccountsWindow& w = app.accounts.window;
  (void)handle_accounts_key(w, char_key('7'));
  std::vector<std::string> rows;
  bool typed = false;
  for (auto _ : state) {
    // One key each round: a character, then its Backspace.
    (void)handle_accounts_key(w, typed ? make_key(KeyKind::Backspace) : char_key('3'));
    typed = !typed;
    rows.clear();
    const AccountsGeometry g = fit_accounts_window(w, 160, 44, true);
    draw_accounts_window(w, g, app.screen.theme, rows);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_FilterKeyDrawn)->Unit(benchmark::kMicrosecond);

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("vexmoor-accounts-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

const std::string kText = "# mine\nfoo = 1\r\ntheme = \"dark\"\nsteps = 200\n[x]\ny = 2\n";

void BM_SettingsWriteCycle(benchmark::State& state) {
  const auto dir = scratch() / "cycle";
  std::filesystem::create_directories(dir);
  {
    int fd = ::open((dir / "settings.toml").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!::write(fd, kText.data(), kText.size());
    ::close(fd);
  }
  std::uint32_t steps = 200;
  for (auto _ : state) {
    steps = steps == 200 ? 300 : 200;
    auto written = vx::core::update_settings_file(
        dir,
        [&](vx::core::Settings& s) {
          s.steps = steps;
          return true;
        },
        true);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
}
BENCHMARK(BM_SettingsWriteCycle)->Unit(benchmark::kMicrosecond);

// What the cycle cannot do without: the new text written and forced to disk,
// renamed over the file, and the directory forced.
void BM_BareWriteFsyncRename(benchmark::State& state) {
  const auto dir = scratch() / "bare";
  std::filesystem::create_directories(dir);
  const auto target = dir / "settings.toml";
  const auto tmp = dir / "settings.toml.tmp";
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!::write(fd, kText.data(), kText.size());
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
    vx::platform::fsync_dir(dir);
  }
}
BENCHMARK(BM_BareWriteFsyncRename)->Unit(benchmark::kMicrosecond);

}  // namespace
