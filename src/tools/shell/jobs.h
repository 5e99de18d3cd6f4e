// Background jobs: process groups the session follows after the command that
// started them stopped being a tool call. The table keeps each job's newest
// output in memory and all of it (up to a cap) in a log file, notices when the
// group empties and stops groups on request or when the session ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "tools/shell/byte_ring.h"

namespace vx::tools {

inline constexpr size_t kJobRingBytes = 256 * 1024;
inline constexpr uint64_t kJobLogLimit = 32ull << 20;

// A job's log file, shared by the readers of its pipes.
struct JobLogFile {
  platform::UniqueFd fd;
  std::atomic<uint64_t> written{0};  // offered to the log, kept or not
  std::atomic<uint64_t> kept{0};     // really in the file
  // Why the log stopped before its cap: an errno, or kJobLogBudgetSpent; 0 while it keeps up.
  std::atomic<int> stop_reason{0};
};
// The log stopped because the session's output files hold their whole allowance.
inline constexpr int kJobLogBudgetSpent = -1;

// A Job without its ring, pipes and read position.
struct JobSnapshot {
  std::string command;
  std::optional<std::string> log_path;
  bool exit_code_known = false;
  uint32_t exit_code = 0;
  platform::MonoTime started;
  std::optional<platform::MonoTime> ended;
  std::optional<platform::MonoTime> end_seen;
  uint64_t total = 0;
  uint32_t id = 0;
  pid_t group = 0;
  bool stopped = false;
  uint8_t origin = 0;
  // The conversation whose model hears of the job's end (`JobTable::conversation`).
  uint32_t conversation = 0;
  // The log stopped at its cap or lost a chunk to a write error: it holds
  // only the first part of the output.
  bool log_partial = false;
  uint64_t log_kept = 0;    // the bytes the log file really holds
  int log_stop_reason = 0;  // see JobLogFile::stop_reason
};
// Why a log stopped, as a clause for the model ("the runtime folder is full: ...").
std::string job_log_stop_text(int reason);

// One job: its snapshot fields plus what only the table reads.
struct Job : JobSnapshot {
  ByteRing ring{kJobRingBytes};
  std::vector<int> open_pipes;
  uint64_t read_pos = 0;
};

// Shared by reference counting between the session, the readers and waiters.
struct JobTable {
  std::mutex mu;
  std::vector<Job> jobs;          // guarded by mu
  std::vector<uint32_t> removed;  // guarded by mu
  uint32_t last_id = 0;           // guarded by mu
  enum class LogDir { NotMade, Failed, Made };
  LogDir log_dir_state = LogDir::NotMade;  // guarded by mu
  std::string log_dir;                     // guarded by mu
  uint32_t conversation = 0;               // guarded by mu; see begin_job_conversation
  std::atomic<uint32_t> waiters{0};
  std::condition_variable cv;
  std::atomic<bool> changed{false};
  // Installed once, before the table is shared; called at most once per
  // clearing of `changed`.
  std::function<void()> notifier;
};
using JobTablePtr = std::shared_ptr<JobTable>;

// Where a job's output goes: its table, its log file (may be null), its id
// and process group.
struct JobHandle {
  JobTablePtr table;
  std::shared_ptr<JobLogFile> log;
  uint32_t id = 0;
  pid_t group = 0;
};

// A pipe reader thread and the flag it raises when it has finished.
struct ReaderThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Sets the changed flag, wakes waiters and calls the notifier.
void announce_job_change(JobTable& table);

JobHandle register_job(const JobTablePtr& table, std::string command, pid_t group, uint8_t origin);
// Starts the detached waiter of a job: it waits for the shell (when given),
// then for the group to empty, then briefly for the readers, and marks the end.
void start_job_waiter(const JobTablePtr& table, JobHandle handle,
                      std::optional<platform::Child> child, std::vector<ReaderThread> readers);
void append_job_output(const JobHandle& handle, std::string_view chunk);
// Reads `fd` 16 KiB at a time into `sink` until end of file or a read error.
void read_pipe_chunks(int fd, const std::function<void(std::string_view)>& sink);
// The reader body for a pipe that belongs to a job from its start.
void read_job_pipe(JobHandle handle, platform::UniqueFd fd,
                   std::shared_ptr<std::atomic<bool>> done);
// Lists the descriptor among the job's open pipes and starts its reader.
ReaderThread start_job_pipe_reader(const JobHandle& handle, platform::UniqueFd fd);

bool job_is_running(JobTable& table, uint32_t id);
void mark_job_ended(JobTable& table, uint32_t id, bool code_known, uint32_t code);
std::optional<JobSnapshot> job_snapshot(JobTable& table, uint32_t id);

struct NewJobOutput {
  JobSnapshot snapshot;
  std::string bytes;
  uint64_t skipped = 0;
};
std::optional<NewJobOutput> read_new_job_output(JobTable& table, uint32_t id, uint64_t cap);
// The output from byte `from` on, as far as the ring still keeps it (at most
// `cap` bytes, the newest), without moving the job's read position: for a
// reader beside the model. `skipped` counts the bytes no longer kept.
std::optional<NewJobOutput> peek_job_output(JobTable& table, uint32_t id, uint64_t from,
                                            uint64_t cap);
// Bytes [from, from + count) of a job's output as its log file holds them
// (the ring may have let them go, or a restart began the ring afresh); none
// when the log holds fewer: it stopped at its cap, or it is gone.
std::optional<std::string> read_job_log(const std::string& path, uint64_t from, uint64_t count);
std::string job_latest_line(JobTable& table, uint32_t id);
bool job_was_removed(JobTable& table, uint32_t id);
// Takes an ended job out of the table, deletes its log and lists its id among
// the removed. False for a running or unknown job.
bool remove_ended_job(JobTable& table, uint32_t id);
std::vector<uint32_t> job_ids(JobTable& table);

std::optional<JobSnapshot> stop_job(JobTable& table, uint32_t id);
void spawn_job_worker(const JobTablePtr& table, uint32_t id);
// Marks every running job stopped at once, then stops each on a thread of its
// own: what reads the table afterwards already sees them as stopped.
void stop_running_jobs_apart(const JobTablePtr& table);

// The session leaves its conversation for another (a new one, or one resumed).
// Jobs that still run and were not asked to stop go with it: their end is told
// to the conversation now begun. The ends of all others belong to the one left,
// whose model is gone: they are never told (true of a job as it reads the table).
void begin_job_conversation(JobTable& table);
// REQUIRES: table.mu held. Whether the job's end is for the conversation running now.
[[nodiscard]] bool job_of_this_conversation(const JobTable& table, const JobSnapshot& job);

// Stops every running job together, deletes the logs and the log directory.
void stop_all_jobs(JobTable& table);

// The session's hold on its job table: when it goes, every running job is
// stopped. A restart hands the jobs over by replacing the process, so no
// destructor runs.
class JobTableOwner {
 public:
  explicit JobTableOwner(JobTablePtr table) : table_(std::move(table)) {}
  ~JobTableOwner() {
    if (table_) stop_all_jobs(*table_);
  }
  JobTableOwner(const JobTableOwner&) = delete;
  JobTableOwner& operator=(const JobTableOwner&) = delete;
  const JobTablePtr& table() const { return table_; }

 private:
  JobTablePtr table_;
};

// One running job as a restart hands it on; `fds` are duplicates (close-on-
// exec still set: the hand-off clears it before exec).
struct HandoffJob {
  std::string command;
  std::optional<std::string> log_path;
  std::vector<int> fds;
  uint64_t total = 0;
  uint64_t read_pos = 0;
  uint32_t id = 0;
  pid_t group = 0;
  uint8_t origin = 0;
};
std::vector<HandoffJob> running_jobs_for_handoff(JobTable& table);

// Re-creates a handed-on job in the new session's table (keeping its id,
// group, command, log, total and read position).
JobHandle recreate_job(const JobTablePtr& table, const HandoffJob& job);
// Starts a reader for the next usable inherited descriptor (3 and above,
// open, close-on-exec clear, a pipe), or none when no usable one is left.
// `next` walks `fds` across calls.
std::optional<ReaderThread> reattach_job_pipe(const JobHandle& handle, const std::vector<int>& fds,
                                              size_t& next);
// The waiter of a re-created job: the leader is still this process's child.
void start_adopted_job_waiter(const JobTablePtr& table, const JobHandle& handle,
                              std::vector<ReaderThread> readers);
// Closes the inherited descriptors that are pipes and, when groups are given,
// starts a detached thread that stops them and reaps their leaders.
void adopt_restart_jobs(const std::vector<pid_t>& groups, const std::vector<int>& fds);

// Whether `group` is led by a child of this process (and so was started by it); defined
// with the restart record, which reads the process table for it.
[[nodiscard]] bool is_own_child_group(pid_t group);

}  // namespace vx::tools
