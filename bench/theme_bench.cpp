// Speed of a theme change carried over the rows already shown: re-theming 20,000 stored
// transcript rows (goal: at most 20 ms in all), and of building one theme at 256 colours.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/render/highlight.h"
#include "tui/render/theme.h"

namespace {

using namespace vx::tui;

Theme theme_of(ThemeName name, ColourDepth depth) {
  ThemeChoice choice;
  choice.name = name;
  choice.depth = depth;
  return build_theme(choice);
}

// A transcript's mix: answer text, code with syntax colours, dim notices, plain rows.
std::vector<std::string> stored_rows(const Theme& theme, std::size_t count) {
  const HighlightLanguage* rust = highlight_language("rust");
  std::vector<std::string> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string row;
    switch (i % 4) {
      case 0: {
        HighlightState state;
        highlight_code_line("    let total = count * 42; // keep the \"sum\" near", rust, state,
                            theme, row);
        break;
      }
      case 1:
        push_styled("Some words of an answer that runs across most of a row of text",
                    StyleSlot::text, theme, row);
        push_styled(" bold", StyleSlot::heading, theme, row);
        break;
      case 2:
        push_styled("  ⎿ read src/tui/render/theme.cpp (120 lines)", StyleSlot::dim, theme, row);
        break;
      default:
        row = "a plain row without any escape at all, as wide as most rows are here";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_RethemeStoredRows(benchmark::State& state) {
  const Theme dark = theme_of(ThemeName::Dark, ColourDepth::TrueColour);
  const Theme light = theme_of(ThemeName::Light, ColourDepth::TrueColour);
  const std::vector<std::string> original = stored_rows(dark, 20000);
  std::vector<std::string> rows;
  std::string scratch;
  for (auto _ : state) {
    state.PauseTiming();
    rows = original;
    state.ResumeTiming();
    for (std::string& row : rows) retheme_line(row, dark, light, scratch);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_RethemeStoredRows)->Unit(benchmark::kMillisecond);

void BM_BuildTheme256(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(theme_of(ThemeName::Gruvbox, ColourDepth::Indexed256));
  }
}
BENCHMARK(BM_BuildTheme256)->Unit(benchmark::kMillisecond);

}  // namespace
