// The `/` menu's hot paths. One key in the commands mode over 546 rows (the
// 46 commands and 500 extension commands) and one key in an `@` word's
// listing of 10,000 names: the goal is under 1 ms a key. Listing a directory
// of 10,000 entries afresh against readdir and a sort of the same names (what
// `ls -f | sort` does, without the processes): the goal is at most twice.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tui/input/menu.h"
#include "tui/app/state.h"

namespace {

namespace fs = std::filesystem;

vx::tui::App make_app() {
  vx::platform::PairListEnv env(std::vector<vx::platform::EnvPair>{{"NO_COLOR", "1"}});
  return vx::tui::new_app(vx::tui::AppOptions{}, env);
}

// A directory of 10,000 files under the temporary directory, made once.
const fs::path& big_directory() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "vexmoor-menu-bench";
    fs::create_directories(d / "many");
    if (std::distance(fs::directory_iterator(d / "many"), fs::directory_iterator{}) != 10'000) {
      for (int i = 0; i < 10'000; ++i)
        std::ofstream(d / "many" / ("entry_" + std::to_string(i * 7919 % 10'000) + ".txt"));
    }
    return d;
  }();
  return dir;
}

// One refilter a key, the line one letter longer and shorter in turn.
void alternate_keys(benchmark::State& state, vx::tui::App& app, const std::string& shorter,
                    const std::string& longer) {
  bool longer_now = false;
  for (auto _ : state) {
    app.line.input = longer_now ? longer : shorter;
    app.line.cursor = app.line.input.size();
    vx::tui::command_menu(app);
    benchmark::DoNotOptimize(app.line.menu.matches.data());
    longer_now = !longer_now;
  }
}

void BM_SlashKeyOver546Rows(benchmark::State& state) {
  vx::tui::App app = make_app();
  for (int i = 0; i < 500; ++i) app.line.menu.extension_commands.push_back("ext-command-" + std::to_string(i));
  vx::tui::refresh_command_menu(app);
  alternate_keys(state, app, "/com", "/comm");
  state.counters["rows"] = static_cast<double>(app.line.menu.rows.size());
}
BENCHMARK(BM_SlashKeyOver546Rows)->Unit(benchmark::kMicrosecond);

void BM_AtKeyOver10000Names(benchmark::State& state) {
  vx::tui::App app = make_app();
  app.line.menu.current_dir = big_directory().string();
  app.line.input = "@many/";
  app.line.cursor = app.line.input.size();
  vx::tui::command_menu(app);  // the listing is read once
  alternate_keys(state, app, "@many/entry_1", "@many/entry_12");
}
BENCHMARK(BM_AtKeyOver10000Names)->Unit(benchmark::kMicrosecond);

void BM_ListTenThousandEntries(benchmark::State& state) {
  vx::tui::App app = make_app();
  app.line.menu.current_dir = big_directory().string();
  for (auto _ : state) {
    app.line.menu.cache_stale = true;
    app.line.input = "@many/";
    app.line.cursor = app.line.input.size();
    vx::tui::command_menu(app);
    benchmark::DoNotOptimize(app.line.menu.path_entries.data());
    app.line.input.clear();
    vx::tui::command_menu(app);
  }
  state.counters["entries"] = static_cast<double>(app.line.menu.path_entries.size());
}
BENCHMARK(BM_ListTenThousandEntries)->Unit(benchmark::kMicrosecond);

void BM_ReaddirAndSortBaseline(benchmark::State& state) {
  const std::string dir = (big_directory() / "many").string();
  std::vector<std::string> names;
  for (auto _ : state) {
    names.clear();
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
  }
}
BENCHMARK(BM_ReaddirAndSortBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
