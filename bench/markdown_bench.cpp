// Rendering a streamed Markdown answer for the terminal. BM_MarkdownAnswer pushes a 10 MB
// answer (paragraphs with emphasis, code spans, links and maths, lists, quotes, headings,
// fenced code and tables) in random pieces through MarkdownStream and times Debian's `cmark`
// turning the same text into HTML; goal: vs_cmark at most 2. It is skipped when `cmark` is
// not installed (scripts/setup installs it). BM_UnmatchedDelimiters renders one line of
// unmatched "$", "*", "`" and "[" at 100 KB and 1 MB; goal: per_byte_ratio near 1 (linear).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tui/render/markdown.h"
#include "tui/render/theme.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

vx::tui::Theme dark_theme() {
  vx::tui::ThemeChoice choice;
  choice.name = vx::tui::ThemeName::Dark;
  return vx::tui::build_theme(choice);
}

std::string answer_of(std::size_t size) {
  static constexpr std::string_view kBlocks[] = {
      "## Step {n}: what changed\n\n",
      "The function `parse_row` now returns **{n} cells** instead of *one*, and the cost is "
      "$O(n^2)$ at worst; see [the notes](docs/notes.md) and $5 for the rest.\n",
      "Another paragraph of plain words that a model writes between its lists and tables, with "
      "a path like src/tui/render/markdown.cpp and a number {n} in it.\n\n",
      "- first item with `code`\n- second item, **bold**\n  - nested [x](x)\n- [x] done\n\n",
      "> [!recap] Where we are\n> the tests pass, {n} remain\n\n",
      "```rust\nfn main() {\n    let x: u32 = {n}; // a comment\n    println!(\"{}\", x);\n}\n"
      "```\n\n",
      "| name | value | note |\n|:--|--:|:-:|\n| a | {n} | **bold** |\n| b | 2 | `x|y` |\n\n",
      "GOAL: done with step {n}\n---\n\n",
  };
  std::string out;
  out.reserve(size + 1024);
  for (std::size_t n = 0; out.size() < size; ++n) {
    std::string block(kBlocks[n % std::size(kBlocks)]);
    for (std::size_t at; (at = block.find("{n}")) != std::string::npos;) {
      block.replace(at, 3, std::to_string(n));
    }
    out += block;
  }
  return out;
}

// Seconds `cmark` takes to turn the file into HTML on /dev/null; negative when it cannot run.
double cmark_seconds(const fs::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = "cmark", arg = file.string();
  char* argv[] = {prog.data(), arg.data(), nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "cmark", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MarkdownAnswer(benchmark::State& state) {
  const std::string answer = answer_of(10 * 1000 * 1000);
  char tmpl[] = "/tmp/vx-bench-markdown-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0 || ::write(fd, answer.data(), answer.size()) != ssize_t(answer.size())) {
    state.SkipWithError("could not write the answer to a temporary file");
    return;
  }
  ::close(fd);
  const double cmark = cmark_seconds(tmpl);
  if (cmark < 0) {
    fs::remove(tmpl);
    state.SkipWithError("cmark is not installed (scripts/setup installs it)");
    return;
  }
  // Pieces of 1 to 64 bytes, as a model's stream delivers them, cut before timing.
  std::mt19937 rng(7);
  std::vector<std::string_view> pieces;
  for (std::string_view rest(answer); !rest.empty();) {
    const std::size_t n = std::min<std::size_t>(rest.size(), 1 + rng() % 64);
    pieces.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  const vx::tui::Theme theme = dark_theme();
  double ours = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    vx::tui::MarkdownStream s;
    s.theme = theme;
    vx::tui::markdown_set_width(s, 100);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::string_view p : pieces) {
      vx::tui::markdown_push_text(s, p);
      // The owner takes the finished lines as they come, as the transcript does.
      lines += s.lines.size();
      s.lines.clear();
    }
    vx::tui::markdown_finish(s);
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lines += s.lines.size();
  }
  fs::remove(tmpl);
  state.counters["answer_MB"] = double(answer.size()) / 1e6;
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["cmark_ms"] = cmark * 1e3;
  state.counters["vs_cmark"] = ours / cmark;
  benchmark::DoNotOptimize(lines);
}
BENCHMARK(BM_MarkdownAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

double render_line_seconds(const vx::tui::Theme& theme, std::string_view pattern,
                           std::size_t size) {
  std::string line;
  while (line.size() < size) line += pattern;
  line.push_back('\n');
  vx::tui::MarkdownStream s;
  s.theme = theme;
  const auto t0 = std::chrono::steady_clock::now();
  vx::tui::markdown_push_text(s, line);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(s.lines);
  return secs;
}

void BM_UnmatchedDelimiters(benchmark::State& state) {
  const vx::tui::Theme theme = dark_theme();
  constexpr std::string_view kPattern = "$a *b `c [d $x^ **e $$ ![f]( ";
  double small = 0, large = 0;
  for (auto _ : state) {
    small = render_line_seconds(theme, kPattern, 100 * 1000);
    large = render_line_seconds(theme, kPattern, 1000 * 1000);
  }
  state.counters["100KB_ms"] = small * 1e3;
  state.counters["1MB_ms"] = large * 1e3;
  state.counters["per_byte_ratio"] = large / (10 * small);
}
BENCHMARK(BM_UnmatchedDelimiters)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
