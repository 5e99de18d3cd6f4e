// Isolated steps: an agent step with `isolate: on` works in a git worktree of its own,
// detached at the project's HEAD, so that several steps can edit files at once; what it
// changed comes back into the project's work tree as one binary diff applied three-way, and
// the worktree is removed.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/workflow/run.h"

namespace vx::core::workflow {

// The worktree of a step: `target/wt-{name}` under the project root, `name` being the
// step's subagent name ("wf1-fix").
[[nodiscard]] std::filesystem::path isolated_worktree(const std::filesystem::path& root,
                                                      std::string_view name);

// Runs `run_subagent` with the worktree as its working directory and brings its changes
// back. The diff is applied against a private index seeded from the work tree, so the
// person's index and staged changes are never touched and an unstaged edit of a touched
// file does not stop it. The worktree is gone when this returns. Git runs without the
// providers' secrets. Called on the step's thread.
[[nodiscard]] StepOutcome run_isolated_step(
    const std::filesystem::path& root, std::string_view name,
    const std::function<StepOutcome(const std::filesystem::path& worktree)>& run_subagent);

}  // namespace vx::core::workflow
