// The end of an interactive session that asked to restart in place: the
// hand-off written for the program that replaces this one, the jobs' pipes
// kept open across the exec, and the words when the restart cannot happen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "platform/env.h"
#include "tools/shell/jobs.h"
#include "tui/host/host.h"

namespace vx::cli {

// All descriptors of all jobs, flattened in order.
[[nodiscard]] std::vector<int64_t> collect_job_fds(const std::vector<tools::HandoffJob>& jobs);

// "Resume this session with:" and the command; empty without an id.
[[nodiscard]] std::string resume_hint(const std::optional<std::string>& session_id);

// What is written on standard error after the session: the worker's note and
// the resume hint (only for a session whose log was written).
std::string interactive_farewell_text(const std::optional<std::string>& note,
                                      const std::optional<std::string>& session_id);

// "vexmoor: the restart did not start (REASON)" and, with an id, the resume hint.
[[nodiscard]] std::string restart_failed_text(std::string_view reason,
                                              const std::optional<std::string>& session_id);
// The failure of a move into a worktree; without `into` the restart's words.
[[nodiscard]] std::string move_failed_text(const std::optional<std::string>& into,
                                           const std::optional<std::string>& session_id,
                                           std::string_view reason);

// The new process's arguments: --resume, --model, --inline and the options
// that fix the run's provider (--agent, --replay, --url, --no-session).
[[nodiscard]] std::vector<std::string> restart_arguments(const tui::RestartRequest& request,
                                                         const std::optional<std::string>& sid,
                                                         bool inline_mode,
                                                         const CliOptions& options);

// The hand-off record of the request.
[[nodiscard]] tools::RestartHandoff restart_record(const tui::InteractiveExit& exit,
                                                   bool inline_mode, std::string from);

// This program as the system names it: /proc/self/exe less " (deleted)".
[[nodiscard]] std::optional<std::string> own_program_path();

// The programs a restart tries, in order: the installed build the request
// names, when its bytes still have the SHA-256 they had when it was seen,
// then this program. `passed_over` says why the installed build was not
// taken; empty when it was, or when the request names none.
struct RestartCandidates {
  std::vector<std::string> programs;
  std::string passed_over;
};
[[nodiscard]] RestartCandidates restart_candidates(const tui::RestartRequest& request,
                                                   const std::optional<std::string>& own);

struct RestartRun {
  const CliOptions* options = nullptr;
  const platform::EnvLookup* env = nullptr;
  bool inline_mode = false;
  std::string from;  // this build's version·commit
  // The table the carried jobs came from: a restart that does not happen
  // stops them there, with their files.
  tools::JobTablePtr jobs;
};

// Replaces this process (same pid) by a fresh start of this program, or of
// the installed build the request names.
// Returns only when that failed, with status 1, after saying why, with the
// carried jobs stopped.
[[nodiscard]] int restart_in_place(tui::InteractiveExit exit, const RestartRun& run);

}  // namespace vx::cli
