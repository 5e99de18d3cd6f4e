// The shell runner: finds the shell, starts one command line in a process
// group of its own with the child environment, captures both streams and
// follows it in 1 ms rounds until it exits, passes its deadline, is cancelled
// or is sent to the background as a job.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/program_path.h"
#include "platform/process.h"
#include "tools/shell/jobs.h"

namespace vx::tools {

struct RunLimits {
  // None, or the largest duration, means no deadline.
  std::optional<std::chrono::nanoseconds> deadline;
  uint64_t output_cap = 32768;  // each stream keeps half as head and half as tail
};

using CancelProbe = std::function<bool()>;
// Asked once per round; time spent paused does not count toward the deadline.
using PauseProbe = std::function<bool()>;

// The offer to turn a running command into a job instead of killing it.
struct BackgroundOffer {
  JobTablePtr table;
  std::function<bool()> probe;  // the person asked for the background (Ctrl+B)
  bool at_ceiling = false;      // the run's deadline is the session's ceiling
  std::string command;
};

struct ShellRun {
  std::string out;
  std::string err;
  bool exited_normally = false;
  uint32_t exit_code = 0;
  bool job_registered = false;
  uint32_t job_id = 0;
  int32_t job_group = 0;
  bool timed_out = false;
  bool cancelled = false;
  bool truncated = false;
  bool backgrounded = false;
  // Lines the command printed that `out` and `err` leave out (their cut middles).
  uint64_t lines_left_out = 0;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

using platform::find_in_path;
// bash from PATH, else /bin/sh; resolved once per process.
const std::string& resolve_shell();

// The spawn record of a shell child: `shell -c command` in `cwd`, stdin from
// the null device, both outputs piped, its own session, and the environment
// edits of a shell child (non-interactive editors and pagers, git's fsmonitor
// off, providers' secrets removed, the session id handed on, then `extra`).
// `base`, when given, stands for the process's environment (see ToolContext::child_env).
platform::SpawnSpec bash_child_env(const std::string& shell, std::string_view command,
                                   std::string_view cwd, const EnvPairs& extra,
                                   const platform::Environment* base = nullptr);

// Spawns the command; an error text when it cannot. A working directory that
// no longer exists is refused rather than replaced by another directory.
// `neutral_git`: git in the command runs with the repository's own
// configuration neutralised (for commands let run unasked as read-only).
// `confine`: the command runs under it, the spill directory writable too;
// when it cannot be applied nothing runs and the text says so.
[[nodiscard]] std::expected<platform::Child, std::string> spawn_shell_command(
    std::string_view command, std::string_view cwd, const EnvPairs& extra, bool neutral_git = false,
    const platform::Confinement* confine = nullptr, const platform::Environment* base = nullptr);

[[nodiscard]] std::expected<ShellRun, std::string> run_bash(platform::Child child,
                                                            const RunLimits& limits,
                                                            const CancelProbe& cancel,
                                                            std::optional<BackgroundOffer> offer,
                                                            const PauseProbe& pause);

// Ends the child's process group (SIGTERM, 200 ms, SIGKILL) and reaps it.
void kill_process_group(platform::Child& child);

[[nodiscard]] std::expected<ShellRun, std::string> run_shell_command(
    std::string_view command, std::string_view cwd, const RunLimits& limits,
    const CancelProbe& cancel, const EnvPairs& extra, const PauseProbe& pause);
[[nodiscard]] std::expected<ShellRun, std::string> run_bash_command(
    std::string_view command, std::string_view cwd, const RunLimits& limits,
    const CancelProbe& cancel, std::optional<BackgroundOffer> offer, bool neutral_git = false,
    const platform::Confinement* confine = nullptr, const platform::Environment* base = nullptr);

}  // namespace vx::tools
