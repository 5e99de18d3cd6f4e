// The GitHub reader "vexmoor-gh": one thread that runs every `gh` of the git
// window, so that the worker never waits on the network. It asks for the
// branch's pull request when the branch or HEAD changes, asks again while
// checks run (the wait doubling up to 5 minutes) and after failures, and
// answers the interface directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/git/github.h"
#include "core/git/panel.h"
#include "core/git/runner.h"

namespace vx::core::git {

using GhClock = std::chrono::steady_clock;

// The reader's state, owned by its thread. Waits are in milliseconds.
struct GhReaderState {
  std::string top;  // where gh runs: the checkout's top, as the worker's
  std::optional<std::string> branch;
  std::optional<std::string> owner;  // of the push remote; see ghreq::BranchChanged
  std::optional<std::string> expected_head;
  std::chrono::milliseconds base_wait{20000};  // zero: checks_poll = "off"
  bool manual = false;  // github = "manual": only the interface's requests ask
  std::chrono::milliseconds current_wait{20000};
  std::optional<GhClock::time_point> deadline;  // the next planned query
  std::optional<std::chrono::milliseconds> fixed_interval;
  GitRun run;  // gh and the reads of actions
  GitRun act;  // an action's own commands
  ReplySink sink;
  std::uint32_t failures = 0;  // consecutive failed queries
  std::uint8_t countdown = 0;  // re-queries left while GitHub lags behind a push
};

// Serves requests until the channel is closed and drained or the interface
// stops listening; closes the channel when it ends, so that the worker's
// later messages come back undelivered. `gh_found`: whether gh is on PATH;
// without it the reader answers `PrUnavailable` and serves only the actions
// that need no GitHub.
void gh_reader(GhReaderState state, GhRequests& requests, bool gh_found);

// One request at `now`; false once the interface stops listening.
[[nodiscard]] bool serve_github_request(GhReaderState& state, GitHubRequest request,
                                        GhClock::time_point now);

// Asks for the branch's pull request, answers and plans the next query.
// False once the interface stops listening.
[[nodiscard]] bool refresh_pull_request(GhReaderState& state, GhClock::time_point now);

// The first non-blank line of gh's error text, or a sentence saying it said
// nothing.
[[nodiscard]] std::string first_gh_error_line(std::string_view text);

// The body of the failed-steps view from what `gh run view --log-failed`
// printed: the last 200 lines, each without gh's job and step columns and
// without its leading timestamp.
[[nodiscard]] std::string failed_job_log_body(std::string_view out);

}  // namespace vx::core::git
