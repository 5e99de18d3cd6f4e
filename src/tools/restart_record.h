// The record a restarting interactive session leaves for the program it becomes: read once,
// removed before it is parsed, and trusted only as far as this process can check it. Jobs a
// new session does not take over are stopped, but only process groups this process started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/store.h"
#include "core/permit/mode.h"
#include "json/json.h"
#include "platform/env.h"
#include "tools/shell/jobs.h"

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
  int64_t offset = 0;  // the local zone's UTC offset in seconds at `at`
  std::string first;
  std::optional<std::string> into;
  std::optional<std::string> effort;
  std::vector<HandoffJob> jobs;
  std::vector<KeptGrant> kept;
  std::vector<std::string> notes;  // for the model, with the next message
  // The person's hand changes to remembered facts that the model has not
  // been told of yet.
  std::vector<core::memory::PersonEdit> edits;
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

// $XDG_RUNTIME_DIR/vexmoor/handoff, else handoff in the data directory; none
// without either. Nothing is created.
[[nodiscard]] std::optional<std::filesystem::path> handoff_dir(const platform::EnvLookup& env);

// The record as one JSON object, keys in the order the reader documents;
// optional keys are left out when empty.
[[nodiscard]] std::string handoff_json(const RestartHandoff& record);

// Writes the record as `<pid>.json` where read_restart_handoff accepts it: the
// directory made with its parents and kept 0700, the file 0600. The path, or
// the sentence saying why it was not written.
[[nodiscard]] std::expected<std::string, std::string> write_restart_handoff(
    const RestartHandoff& record, const platform::EnvLookup& env);

// The jobs array at the cursor.
[[nodiscard]] std::optional<std::vector<HandoffJob>> parse_handoff_jobs(json::JsonCursor& c);

// The groups (above 1) and descriptors of the jobs, in order.
[[nodiscard]] HandoffCleanup collect_live_jobs(const std::vector<HandoffJob>& jobs);

// Closes the descriptors and stops and reaps the groups on a detached thread.
void start_job_reaper(const HandoffCleanup& cleanup);

// Takes the carried jobs into the new session's table as if it had started
// them: ids, groups, commands, logs and counters kept, a reader on each pipe
// and a waiter per job. A job whose group this process did not start is not
// taken; its pipes are closed.
void adopt_handoff_jobs(const JobTablePtr& table, const std::vector<HandoffJob>& jobs);

// The mode a restarted session may take: never more permissive than the command line's.
[[nodiscard]] core::PermissionMode capped_handoff_mode(core::PermissionMode recorded,
                                                       core::PermissionMode command_line);

// `is_own_child_group` (whether `group` is led by a child of this process) is declared
// with the job table, which follows adopted jobs by it.
// Whether `group` is a job's group whose leader (the command's shell) has
// ended while processes it left behind go on: the group still has members,
// none of them is its leader, and they stay in the session the job's command
// led. The new process cannot wait for such a group, only follow it.
[[nodiscard]] bool is_leaderless_job_group(pid_t group);
// A group the new process takes over: its own child's, or a leaderless job's.
[[nodiscard]] bool is_own_job_group(pid_t group);
// Whether `path` is a file directly inside one of this process's own job log directories.
[[nodiscard]] bool is_own_job_log(std::string_view path);

}  // namespace vx::tools
