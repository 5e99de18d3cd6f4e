// The worktree's life: add, the subagent, add -A and diff in it, apply back, remove.
#include "core/workflow/isolate.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <system_error>

#include "core/git/runner.h"
#include "core/workflow/snapshot.h"

namespace vx::core::workflow {
namespace {

namespace fs = std::filesystem;

git::GitOutput git_in(const fs::path& dir, std::vector<std::string> args,
                      const git::GitExtras& extras = {}) {
  args.insert(args.begin(), {"-C", dir.string()});
  return git::run_git_noninteractive_with(dir.string(), "git", args, extras);
}

// A private directory for the apply's own index; removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "vexmoor-apply-XXXXXX").string();
    if (!ec && ::mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

StepOutcome failed(std::string text) {
  return {false, std::move(text)};
}

// Everything after the worktree was added; the caller removes it.
StepOutcome work_and_apply(
    const fs::path& root, const fs::path& wt,
    const std::function<StepOutcome(const fs::path& worktree)>& run_subagent) {
  StepOutcome outcome = run_subagent(wt);
  if (!outcome.ok) return outcome;
  if (auto added = git_in(wt, {"add", "-A"}); !added.ok) return failed(added.text);
  auto diff = git_in(wt, {"diff", "--binary", "HEAD"});
  if (!diff.ok) return failed(diff.text);
  if (diff.out.empty()) return outcome;
  // `apply --3way` works on the index as well as the files: on the person's own index it
  // would stage the step's changes and refuse any file with an unstaged edit. A private
  // index brought up to the work tree takes its place.
  // Its objects go to a private directory too, the repository's read as alternates, so
  // that the person's untracked files leave no objects behind in their repository.
  TempDir scratch;
  const fs::path index = scratch.path / "index";
  const auto objects = git_output(root, {"rev-parse", "--git-path", "objects"});
  std::error_code ec;
  if (scratch.path.empty() || !objects || !fs::create_directory(scratch.path / "objects", ec))
    return failed("the isolated step's changes did not apply: a private index could not be made");
  const EnvPairs env = {{"GIT_OBJECT_DIRECTORY", (scratch.path / "objects").string()},
                        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (root / *objects).string()}};
  if (!seed_private_index(root, index, env))
    return failed("the isolated step's changes did not apply: a private index could not be made");
  git::GitExtras extras;
  extras.env = env;
  extras.env.emplace_back("GIT_INDEX_FILE", index.string());
  extras.input = std::move(diff.out);
  auto applied = git_in(root, {"apply", "--3way"}, extras);
  if (!applied.ok) {
    if (applied.text.find(" did not start: ") != std::string::npos)
      return failed("git apply: " + applied.text);
    return failed("the isolated step's changes did not apply: " + applied.text);
  }
  return outcome;
}

}  // namespace

fs::path isolated_worktree(const fs::path& root, std::string_view name) {
  return root / "target" / fmt::format("wt-{}", name);
}

StepOutcome run_isolated_step(
    const fs::path& root, std::string_view name,
    const std::function<StepOutcome(const fs::path& worktree)>& run_subagent) {
  const fs::path wt = isolated_worktree(root, name);
  // git makes the folder that holds the worktree when it is missing; the step leaves
  // none behind that it made (an isolated step running beside it may still need it,
  // and then it is not empty and stays).
  std::error_code ec;
  const bool made_holder = !fs::exists(wt.parent_path(), ec) && !ec;
  const auto drop_holder = [&] {
    if (made_holder) fs::remove(wt.parent_path(), ec);
  };
  if (auto added = git_in(root, {"worktree", "add", "--detach", wt.string(), "HEAD"}); !added.ok) {
    drop_holder();
    return failed(added.text);
  }
  StepOutcome outcome = work_and_apply(root, wt, run_subagent);
  (void)git_in(root, {"worktree", "remove", "--force", wt.string()});
  drop_holder();
  return outcome;
}

}  // namespace vx::core::workflow
