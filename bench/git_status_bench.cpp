// The status poll's two costs beside git's own on the same repositories:
// our runner's status query against a bare `git status --porcelain=v2`
// started the same way in a small scripted repository, the two alternating
// in one loop (goal: at most 1 ms added; the counters give each mean and the
// difference), and the porcelain reader over 100k entries against the time
// git takes to print that status of a repository with 100k changed files
// (goal: parsing at most 10% of git's time). The reader reads git's own
// output of that repository and a generated text with every kind of record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/git/runner.h"
#include "core/git/status.h"
#include "platform/process.h"
#include "platform/program_path.h"

namespace {

namespace fs = std::filesystem;
namespace git = vx::core::git;
using Clock = std::chrono::steady_clock;

constexpr int kBigEntries = 100000;

void write_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

// git as a person's shell starts it: found on PATH, this process's
// environment, nothing scrubbed.
vx::platform::SpawnSpec bare_git(const fs::path& dir, std::vector<std::string> args) {
  vx::platform::SpawnSpec spec;
  spec.env = vx::platform::Environment::of_process();
  spec.program = vx::platform::find_in_path("git", spec.env.get("PATH")).value_or("/usr/bin/git");
  spec.args = std::move(args);
  spec.cwd = dir.string();
  spec.new_session = false;
  return spec;
}

// Runs bare git to its end; the standard output, or nothing when it failed.
std::optional<std::string> run_bare(const vx::platform::SpawnSpec& spec) {
  auto ran = vx::platform::run_process(spec, {});
  if (!ran || !ran->exited() || ran->code() != 0) return std::nullopt;
  return std::move(ran->out);
}

void git_setup(const fs::path& dir, std::vector<std::string> args) {
  if (!run_bare(bare_git(dir, std::move(args)))) std::abort();
}

void commit_all(const fs::path& dir) {
  git_setup(dir, {"add", "-A"});
  git_setup(dir, {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-q",
                  "-m", "files"});
}

// A temporary home for git's configuration, so that the person's own
// settings neither slow nor speed up either side; and the two repositories.
struct Repos {
  fs::path root;
  fs::path small;  // 40 files: 5 changed, 1 staged, 3 untracked
  fs::path big;    // 100k committed files, every one changed since
  Repos() {
    char tmpl[] = "/tmp/vx-git-status-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

    small = root / "small";
    fs::create_directories(small / "src");
    git_setup(small, {"init", "-q", "-b", "main"});
    for (int i = 0; i < 40; ++i)
      write_file(small / "src" / fmt::format("file{}.txt", i), fmt::format("line {}\n", i));
    commit_all(small);
    for (int i = 0; i < 5; ++i)
      write_file(small / "src" / fmt::format("file{}.txt", i), "changed\n");
    write_file(small / "src" / "file10.txt", "staged\n");
    git_setup(small, {"add", "src/file10.txt"});
    for (int i = 0; i < 3; ++i) write_file(small / fmt::format("new{}", i), "new\n");

    big = root / "big";
    fs::create_directories(big);
    git_setup(big, {"init", "-q", "-b", "main"});
    for (int d = 0; d < kBigEntries / 1000; ++d) {
      const fs::path sub = big / fmt::format("dir{}", d);
      fs::create_directories(sub);
      for (int f = 0; f < 1000; ++f) write_file(sub / fmt::format("f{}", f), "a\n");
    }
    commit_all(big);
    for (int d = 0; d < kBigEntries / 1000; ++d)
      for (int f = 0; f < 1000; ++f)
        write_file(big / fmt::format("dir{}", d) / fmt::format("f{}", f), "ab\n");
  }
  ~Repos() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Repos& repos() {
  static Repos r;
  return r;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_RunnerVersusBareStatus(benchmark::State& state) {
  const fs::path dir = repos().small;
  const auto bare = bare_git(dir, {"status", "--porcelain=v2"});
  double bare_total = 0, runner_total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto plain = run_bare(bare);
    bare_total += ms_since(start);
    start = Clock::now();
    const git::GitOutput ours = git::run_git_quiet(dir.string(), "git", git::status_command());
    runner_total += ms_since(start);
    if (!plain || !ours.ok) {
      state.SkipWithError("git status failed");
      return;
    }
    benchmark::DoNotOptimize(ours);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare_total / n;
  state.counters["runner_ms"] = runner_total / n;
  state.counters["added_ms"] = (runner_total - bare_total) / n;
}
BENCHMARK(BM_RunnerVersusBareStatus)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// git's own time for the big repository's status, the mean of a few warm
// runs, and what it printed, which the first reader benchmark reads.
struct GitBig {
  double ms = 0;
  std::string out;
};

const GitBig& git_big() {
  static const GitBig big = [] {
    GitBig g;
    const auto spec = bare_git(repos().big, git::status_command());
    (void)run_bare(spec);  // warms the page cache and the index
    constexpr int kRuns = 5;
    for (int i = 0; i < kRuns; ++i) {
      const auto start = Clock::now();
      auto out = run_bare(spec);
      g.ms += ms_since(start);
      if (!out) std::abort();
      g.out = std::move(*out);
    }
    g.ms /= kRuns;
    return g;
  }();
  return big;
}

// 100k records of every kind: changes, renames with their sources, merge
// conflicts and untracked files, with spaces and non-ASCII bytes in paths.
std::string generated_status() {
  std::string out = "# branch.oid 4b825dc642cb6eb9a060e54bf8d69288fbee4904" + std::string(1, '\0') +
                    "# branch.head main" + std::string(1, '\0') + "# branch.upstream origin/main" +
                    std::string(1, '\0') + "# branch.ab +3 -1" + std::string(1, '\0');
  const std::string oid(40, 'e');
  for (int i = 0; i < kBigEntries; ++i) {
    const std::string path = fmt::format("src/dir {}/fichier-\xc3\xa9t\xc3\xa9-{}.cpp", i % 97, i);
    switch (i % 10) {
      case 0:
        out += "2 R. N... 100644 100644 100644 " + oid + " " + oid + " R100 " + path + '\0' + path +
               ".old" + '\0';
        break;
      case 1:
        out += "u UU N... 100644 100644 100644 100644 " + oid + " " + oid + " " + oid + " " + path +
               '\0';
        break;
      case 2:
      case 3:
        out += "? " + path + '\0';
        break;
      default:
        out += "1 .M N... 100644 100644 100644 " + oid + " " + oid + " " + path + '\0';
        break;
    }
  }
  return out;
}

// Reads `text`, which holds 100k entries, and gives the reader's mean time
// beside git's own for the big repository.
void parse_100k(benchmark::State& state, const std::string& text) {
  double total = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    git::GitStatus status = git::parse_porcelain_v2(text);
    total += ms_since(start);
    entries = status.entries.size();
    benchmark::DoNotOptimize(status);
  }
  if (entries != kBigEntries) state.SkipWithError("the reader did not give 100k entries");
  const double parse_ms = total / static_cast<double>(state.iterations());
  state.counters["parse_ms"] = parse_ms;
  state.counters["git_ms"] = git_big().ms;
  state.counters["share_of_git_pct"] = 100.0 * parse_ms / git_big().ms;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_ParseGitsOwn100k(benchmark::State& state) {
  parse_100k(state, git_big().out);
}
BENCHMARK(BM_ParseGitsOwn100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseGenerated100k(benchmark::State& state) {
  parse_100k(state, generated_status());
}
BENCHMARK(BM_ParseGenerated100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
