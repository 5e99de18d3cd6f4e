// The record a restarting interactive session leaves for the program it becomes: read once,
// removed before it is parsed, and trusted only as far as this process can check it. Jobs a
// new session does not take over are stopped, but only process groups this process started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permission_mode.h"
#include "json/json.h"
#include "tools/jobs.h"

namespace vx::tools {

struct KeptGrant {
  std::string tool;
  std::string args;
  std::string reason;
  bool human = false;
};

struct RestartHandoff {
  std::string sid;
  std::string draft;
  uint64_t cursor = 0;
  std::optional<core::PermissionMode> mode;
  bool inline_mode = false;
  std::string from;
  std::string said;
  uint64_t at = 0;
  uint64_t offset = 0;
  std::string first;
  std::optional<std::string> into;
  std::optional<std::string> effort;
  std::vector<HandoffJob> jobs;
  std::vector<KeptGrant> kept;
};

struct HandoffCleanup {
  std::vector<pid_t> groups;
  std::vector<int64_t> fds;
  bool empty() const { return groups.empty() && fds.empty(); }
};

struct HandoffRead {
  std::optional<RestartHandoff> record;
  HandoffCleanup cleanup;
};

// The path named by VEXMOOR_HANDOFF, taken out of the environment at once so no child
// inherits it; none when unset or empty. Call on the main thread before others start.
[[nodiscard]] std::optional<std::string> take_handoff_path();

// Reads and removes the record. Only a regular file of this user with mode 0600, not a
// link and with one name, inside a directory of this user that no one else may enter, is
// read at all; anything else is left alone and gives nothing. A record that is unusable
// gives its jobs to clean up; process groups whose leader is not this process's child and
// log paths outside this process's own jobs directories are never taken from it.
[[nodiscard]] HandoffRead read_restart_handoff(const std::string& path);

// The jobs array at the cursor.
[[nodiscard]] std::optional<std::vector<HandoffJob>> parse_handoff_jobs(json::JsonCursor& c);

// The groups (above 1) and descriptors of the jobs, in order.
[[nodiscard]] HandoffCleanup collect_live_jobs(const std::vector<HandoffJob>& jobs);

// Closes the descriptors and stops and reaps the groups on a detached thread.
void start_job_reaper(const HandoffCleanup& cleanup);

// The mode a restarted session may take: never more permissive than the command line's.
[[nodiscard]] core::PermissionMode capped_handoff_mode(core::PermissionMode recorded,
                                                       core::PermissionMode command_line);

// Whether `group` is led by a child of this process (and so was started by it).
[[nodiscard]] bool is_own_child_group(pid_t group);
// Whether `path` is a file directly inside one of this process's own job log directories.
[[nodiscard]] bool is_own_job_log(std::string_view path);

}  // namespace vx::tools
