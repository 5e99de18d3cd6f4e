// How the worktree machinery runs git: one record whatever happened, the
// program found on PATH the safe way, credentials of model providers kept out
// of the child, and nothing that could stop to ask the person.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace vx::core::git {

// The outcome of one run. `out` is the child's standard output byte for byte
// (empty when it did not start or timed out); `text` its standard error,
// decoded and trimmed, or the sentence saying why it did not run to its end.
struct GitOutput {
  std::string out;
  std::string text;
  bool ok = false;  // ran to its end with exit status 0
};

// Runs `program` ("git" or "gh") in `dir` with git's optional locks off, so
// that a read never takes the index lock from under the person's own git, and
// with the checkout's fsmonitor and hooks off.
[[nodiscard]] GitOutput run_git_quiet(const std::string& dir, std::string_view program,
                                      const std::vector<std::string>& args);

// Runs a command that changes the repository or GitHub (commit, push, a pull
// request) in a session of its own, with every editor a program that returns
// at once and no prompt for credentials; the repository's hooks run.
[[nodiscard]] GitOutput run_git_noninteractive(const std::string& dir, std::string_view program,
                                               const std::vector<std::string>& args);

// What one run adds to the prepared environment (set after it, so a private
// index or object directory wins) and the bytes for its standard input.
struct GitExtras {
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> input;
};
[[nodiscard]] GitOutput run_git_quiet_with(const std::string& dir, std::string_view program,
                                           const std::vector<std::string>& args,
                                           const GitExtras& extras);
[[nodiscard]] GitOutput run_git_noninteractive_with(const std::string& dir,
                                                    std::string_view program,
                                                    const std::vector<std::string>& args,
                                                    const GitExtras& extras);

// While one lives on a thread, every git or gh that thread runs leads a
// session of its own and is ended, with its helpers, once `stop` is set: a
// read blocked on a file that never ends (a FIFO in .git/info) must not hold
// the session's quit. Scopes nest; the innermost holds.
class GitStopScope {
 public:
  explicit GitStopScope(platform::CancelFlag stop);
  ~GitStopScope();
  GitStopScope(const GitStopScope&) = delete;
  GitStopScope& operator=(const GitStopScope&) = delete;

 private:
  const platform::CancelFlag* outer_;
  platform::CancelFlag stop_;
};

// Whether PATH's absolute entries hold an executable `program`.
[[nodiscard]] bool find_on_path(std::string_view program);

// `git fetch --quiet --no-tags origin` in `dir`, in a session of its own whose
// whole group is ended at the deadline.
[[nodiscard]] GitOutput git_fetch_background(const std::string& dir,
                                             std::chrono::milliseconds timeout);

// The two operations as the worktree functions take them, so that tests can
// drive them with fakes.
using GitRun = std::function<GitOutput(const std::string& dir, std::string_view program,
                                       const std::vector<std::string>& args)>;
using GitFetch = std::function<GitOutput(const std::string& dir, std::chrono::milliseconds)>;

}  // namespace vx::core::git
