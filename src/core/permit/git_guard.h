// The git discard guard: before a shell command that would throw away
// uncommitted work (checkout ., restore, reset --hard, switch -f, clean -f)
// runs, git itself is asked what is at stake.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vx::core::permit {

// Makes a git child ignore what a repository's own configuration would run:
// no fsmonitor, no hooks, no external diff, and no bare repository found
// implicitly; variables that point git elsewhere are removed. For every git
// the permission layer starts, and for git commands it lets run unasked.
void neutralise_git_environment(platform::Environment& env);

// True when a command line may start git (a line that cannot be read may):
// the shell runner gives such a call the environment above when the engine
// let it run as read-only, so that the repository's configuration runs
// nothing unasked.
[[nodiscard]] bool line_runs_git(std::string_view line);

// The full path of a program found in the absolute directories of PATH.
[[nodiscard]] std::optional<std::string> find_program(std::string_view name);

// Runs `git status --porcelain --no-renames [-- pathspecs]` in dir and
// returns its output lines; none when git cannot start or fails.
using GitStatusRunner = std::optional<std::vector<std::string>> (*)(
    const std::string& dir, const std::vector<std::string>& pathspecs);
[[nodiscard]] std::optional<std::vector<std::string>> run_git_status(
    const std::string& dir, const std::vector<std::string>& pathspecs);

// A refusal text naming the files at stake, or none when the line may run.
[[nodiscard]] std::optional<std::string> guard_git_discard(std::string_view line,
                                                           std::string_view project_root,
                                                           GitStatusRunner runner = run_git_status);

}  // namespace vx::core::permit
