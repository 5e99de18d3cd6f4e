// The workflow engine's two speed goals: a warm work-tree snapshot (the private index and
// object directory already made) against a plain `git status` of the same repository
// (goal: at most twice its time), and the plan check of a 200-step workflow (goal: under
// 10 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/workflow/check.h"
#include "core/workflow/snapshot.h"
#include "platform/process.h"
#include "platform/program_path.h"

namespace {

namespace fs = std::filesystem;
namespace wf = vx::core::workflow;

void write_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

// A repository of 2,000 committed files in 20 directories, with a few edits and new files.
struct Repo {
  fs::path root;
  Repo() {
    char templ[] = "/tmp/vexmoor-wf-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) std::abort();
    root = templ;
    write_file(root / ".gitignore", "target/\n");
    for (int d = 0; d < 20; ++d) {
      fs::create_directories(root / fmt::format("d{}", d));
      for (int f = 0; f < 100; ++f)
        write_file(root / fmt::format("d{}/f{}.txt", d, f), fmt::format("file {} {}\n", d, f));
    }
    const std::string cd = "cd '" + root.string() + "' && ";
    if (std::system((cd + "git init -q && git add -A && git -c user.name=b -c user.email=b@b "
                          "commit -qm init")
                        .c_str()) != 0)
      std::abort();
    for (int i = 0; i < 10; ++i) write_file(root / fmt::format("d{}/f0.txt", i), "edited\n");
    for (int i = 0; i < 10; ++i) write_file(root / fmt::format("new{}.txt", i), "new\n");
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Repo& repo() {
  static Repo r;
  return r;
}

void BM_GitStatus(benchmark::State& state) {
  vx::platform::SpawnSpec spec;
  spec.env = vx::platform::Environment::of_process();
  spec.program = vx::platform::find_in_path("git", spec.env.get("PATH")).value_or("/usr/bin/git");
  spec.args = {"status", "--porcelain"};
  spec.cwd = repo().root.string();
  spec.new_session = false;
  for (auto _ : state) {
    auto ran = vx::platform::run_process(spec, {});
    if (!ran || ran->code() != 0) state.SkipWithError("git status failed");
  }
}
BENCHMARK(BM_GitStatus)->Unit(benchmark::kMillisecond);

void BM_WarmSnapshot(benchmark::State& state) {
  const fs::path scratch = repo().root / "target" / "scratch";
  if (!wf::snapshot_work_tree(repo().root, scratch)) state.SkipWithError("no snapshot");
  for (auto _ : state) benchmark::DoNotOptimize(wf::snapshot_work_tree(repo().root, scratch));
}
BENCHMARK(BM_WarmSnapshot)->Unit(benchmark::kMillisecond);

void BM_PlanCheck200(benchmark::State& state) {
  std::string text = "---\nname: big\n---\n";
  for (int i = 0; i < 200; ++i) {
    text += fmt::format("## s{}\n", i);
    if (i > 0) text += fmt::format("after: s{}\n", i - 1);
    if (i % 10 == 9)
      text += "kind: check\ncommand: make test\n\n";
    else
      text += i > 0 ? fmt::format("\nDo part {} using {{{{s{}}}}}.\n\n", i, i - 1)
                    : std::string("\nStart.\n\n");
  }
  for (auto _ : state) {
    auto plan = wf::check_workflow_plan(text, "big");
    if (!plan) state.SkipWithError(plan.error().message.c_str());
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanCheck200)->Unit(benchmark::kMillisecond);

}  // namespace
