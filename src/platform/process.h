// The one way the system starts a child process: an explicit environment, a
// process group of its own, pipes for its streams, and the whole group ended
// on a deadline or a cancel (SIGTERM, a grace period, then SIGKILL).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/clock.h"
#include "platform/landlock.h"
#include "platform/unique_fd.h"

namespace vx::platform {

// Confine: the child's Landlock confinement could not be made or applied;
// the program was not run.
enum class ProcessErrorKind { Spawn, Pipe, Wait, Io, Confine };

struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::Spawn;
  int sys_errno = 0;    // 0 when no system call failed
  std::string message;  // a whole sentence for the person
};

// A child's whole environment as "NAME=VALUE" entries; nothing is inherited
// implicitly. Not thread-safe; copy it per spawn.
class Environment {
 public:
  Environment() = default;
  // A copy of this process's environment at the moment of the call.
  static Environment of_process();

  std::optional<std::string> get(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Fd: the descriptor in SpawnSpec::err_fd (standard error only), e.g. a capture file.
enum class Stdio { Null, Pipe, Inherit, Fd };

// What to start. No PATH lookup happens here: `program` is a path.
struct SpawnSpec {
  std::string program;
  std::vector<std::string> args;  // argv[1..]; argv[0] is `program`
  std::string cwd;                // empty: this process's working directory
  Environment env;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  int err_fd = -1;  // with err == Stdio::Fd; left open, owned by the caller
  // true: setsid(), so the child leads a new session and a new process group
  // whose id is its pid; false: only a new process group.
  bool new_session = true;
  // Run under this Landlock confinement (see platform/landlock.h). The
  // child applies it before exec; when it cannot be built or applied the
  // program is not run and spawn fails with ProcessErrorKind::Confine, also
  // on a kernel without Landlock: the caller decides whether to run it bare.
  std::optional<Confinement> confine;
};

inline constexpr std::chrono::milliseconds kGroupGrace{200};

// A started child and the parent's ends of its pipes. One thread drives it at
// a time; signal_group and group_alive may be called from any thread. The
// destructor closes the pipes but neither kills nor reaps: a child that must
// not outlive its owner is ended with end_group first.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  // A child this process already has without having spawned it here, such as
  // one inherited across an exec of the program itself.
  static Child adopt(pid_t pid) {
    Child c;
    c.pid_ = pid;
    return c;
  }

  pid_t pid() const { return pid_; }
  // The child's process group; equal to its pid.
  pid_t group() const { return pid_; }
  UniqueFd& stdin_pipe() { return in_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  // The wait status once the child has been reaped.
  std::optional<int> status() const { return status_; }
  // Reaps without blocking: the wait status when the child has ended, none
  // while it runs.
  [[nodiscard]] std::expected<std::optional<int>, ProcessError> try_wait();
  // The wait status once the child has ended, without reaping it, so that its
  // pid (and group id) stay reserved while the caller still signals the group;
  // none while it runs or when it cannot be asked.
  std::optional<int> peek_exit() const;
  // Blocks until the child ends and reaps it; none when it cannot be waited for.
  std::optional<int> wait();
  // Blocks until the child has ended without reaping it, so that its pid (and
  // group id) cannot be reused while the caller still signals the group.
  void wait_exit_unreaped();

  // True while some process of the group exists (kill(-group, 0)).
  bool group_alive() const;
  void signal_group(int sig) const;
  // SIGTERM to the group, up to `grace` for it to empty (reaping the leader
  // meanwhile), SIGKILL to what is left, then reaps the leader.
  void end_group(std::chrono::milliseconds grace = kGroupGrace);

 private:
  friend std::expected<Child, ProcessError> spawn(const SpawnSpec& spec);
  pid_t pid_ = -1;
  std::optional<int> status_;
  UniqueFd in_, out_, err_;
};

[[nodiscard]] std::expected<Child, ProcessError> spawn(const SpawnSpec& spec);

bool exited_normally(int wait_status);
// The low 8 bits of the exit status; meaningful only after a normal exit.
int exit_code(int wait_status);

// True while some process of the group exists.
bool group_alive(pid_t group);
// The groups among `groups` that some process still belongs to (zombies do
// not count), in their order; one pass over /proc however many are asked.
std::vector<pid_t> groups_alive(const std::vector<pid_t>& groups);
// SIGTERM to each positive group, up to `grace` for them to empty, SIGKILL to
// the survivors, then up to `grace` more. Polls every 5 ms.
void stop_process_groups(const std::vector<pid_t>& groups,
                         std::chrono::milliseconds grace = kGroupGrace);

// Watches one process group from a thread of its own: at the deadline or when
// the cancel flag is set it ends the whole group (SIGTERM, grace, SIGKILL).
// Thread-safe. The owner keeps the leader unreaped until stop() returned, so
// the group id cannot be reused under the watcher.
class GroupWatcher {
 public:
  GroupWatcher(pid_t group, std::optional<MonoTime> deadline, std::optional<CancelFlag> cancel,
               std::chrono::milliseconds grace = kGroupGrace);
  ~GroupWatcher();
  GroupWatcher(const GroupWatcher&) = delete;
  GroupWatcher& operator=(const GroupWatcher&) = delete;

  // Ends the watch; when the watcher already fired, waits for its kill
  // sequence to finish. Idempotent.
  void stop();
  bool timed_out() const;
  bool cancelled() const;

 private:
  void run();
  pid_t group_;
  std::optional<MonoTime> deadline_;
  std::optional<CancelFlag> cancel_;
  std::chrono::milliseconds grace_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_requested_ = false;  // guarded by mu_
  bool timed_out_ = false;       // guarded by mu_
  bool cancelled_ = false;       // guarded by mu_
  std::thread thread_;
};

struct RunOptions {
  std::string input;  // written to standard input when the SpawnSpec asks for a pipe
  std::optional<std::chrono::nanoseconds> timeout;
  std::optional<CancelFlag> cancel;
  std::size_t output_limit = 16u << 20;  // per stream; later bytes are dropped
  std::chrono::milliseconds grace = kGroupGrace;
};

struct RunResult {
  int wait_status = 0;
  bool timed_out = false;
  bool cancelled = false;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  bool exited() const { return exited_normally(wait_status); }
  int code() const { return exit_code(wait_status); }
};

// Starts the child and follows it to its end on the calling thread (feeding
// its input and collecting both streams), while a GroupWatcher ends its whole
// group at the time-out or on cancel. Returns once the child has exited and
// its pipes are closed.
[[nodiscard]] std::expected<RunResult, ProcessError> run_process(const SpawnSpec& spec,
                                                                 const RunOptions& options);

}  // namespace vx::platform
