// Child processes through posix_spawn: the parent's descriptors are all
// close-on-exec, so a child gets exactly the three streams it is given.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/check.h"

extern char** environ;

namespace vx::platform {
namespace {

std::string errno_text(int e) {
  return std::strerror(e);
}

bool name_matches(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' &&
         std::string_view(entry).substr(0, name.size()) == name;
}

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Environment Environment::of_process() {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.entries_.emplace_back(*e);
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& e : entries_)
    if (name_matches(e, name)) return e.substr(name.size() + 1);
  return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  for (auto& e : entries_) {
    if (name_matches(e, name)) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void Environment::unset(std::string_view name) {
  std::erase_if(entries_, [&](const std::string& e) { return name_matches(e, name); });
}

bool exited_normally(int wait_status) {
  return WIFEXITED(wait_status);
}
int exit_code(int wait_status) {
  return WEXITSTATUS(wait_status) & 0xff;
}

// kill(-group, 0) also succeeds for zombies, and an orphan's zombie stays in
// its group until init reaps it, which an init of a container may never do.
// So a group whose remaining members are all zombies counts as gone.
bool group_alive(pid_t group) {
  return !groups_alive({group}).empty();
}

std::vector<pid_t> groups_alive(const std::vector<pid_t>& groups) {
  // A quick test first: only a group that kill still reaches needs /proc.
  std::vector<pid_t> asked;
  for (pid_t g : groups)
    if (g > 0 && ::kill(-g, 0) == 0) asked.push_back(g);
  if (asked.empty()) return {};
  DIR* proc = ::opendir("/proc");
  if (!proc) return asked;
  std::vector<bool> live(asked.size(), false);
  size_t found = 0;
  char path[300];
  char buf[512];
  while (found < asked.size()) {
    dirent* d = ::readdir(proc);
    if (!d) break;
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", d->d_name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = 0;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
    const char* rp = std::strrchr(buf, ')');
    if (!rp) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(rp + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (state == 'Z' || state == 'X') continue;
    for (size_t i = 0; i < asked.size(); ++i)
      if (!live[i] && pgrp == asked[i]) {
        live[i] = true;
        ++found;
      }
  }
  ::closedir(proc);
  std::vector<pid_t> out;
  for (size_t i = 0; i < asked.size(); ++i)
    if (live[i]) out.push_back(asked[i]);
  return out;
}

std::expected<std::optional<int>, ProcessError> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0)
    return std::unexpected(
        ProcessError{ProcessErrorKind::Wait, ECHILD, "There is no child to wait for."});
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      return status_;
    }
    if (r == 0) return std::optional<int>{};
    if (errno == EINTR) continue;
    int e = errno;
    return std::unexpected(ProcessError{ProcessErrorKind::Wait, e, errno_text(e)});
  }
}

std::optional<int> Child::wait() {
  if (status_ || pid_ <= 0) return status_;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) {
      status_ = st;
      return status_;
    }
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<int> Child::peek_exit() const {
  if (status_ || pid_ <= 0) return status_;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
    if (errno != EINTR) return std::nullopt;
  if (info.si_pid != pid_) return std::nullopt;
  // The same bits as a wait status, so exited_normally and exit_code read it.
  switch (info.si_code) {
    case CLD_EXITED:
      return (info.si_status & 0xff) << 8;
    case CLD_KILLED:
      return info.si_status & 0x7f;
    case CLD_DUMPED:
      return (info.si_status & 0x7f) | 0x80;
    default:
      return std::nullopt;
  }
}

void Child::wait_exit_unreaped() {
  if (status_ || pid_ <= 0) return;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

bool Child::group_alive() const {
  return vx::platform::group_alive(pid_);
}

void Child::signal_group(int sig) const {
  if (pid_ > 0) ::kill(-pid_, sig);
}

void Child::end_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  signal_group(SIGTERM);
  auto until = std::chrono::steady_clock::now() + grace;
  bool gone = false;
  while (std::chrono::steady_clock::now() < until) {
    if (!status_) (void)try_wait();
    if (!group_alive()) {
      gone = true;
      break;
    }
    sleep_ms(1);
  }
  if (!gone) signal_group(SIGKILL);
  (void)wait();
}

namespace {

// Everything a confined child needs, made ready by the parent. posix_spawn
// has no step between fork and exec, so a confined child is started with a
// vfork-style clone instead: it runs on the parent's memory until exec, and
// makes raw system calls only.
struct ConfinedStart {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;    // null: stay where the parent is
  int stdio[3] = {-1, -1, -1};  // -1: inherit; every other descriptor is 3 or above
  bool new_session = true;
  int ruleset = -1;
  int report = -1;  // write end of the close-on-exec failure pipe
};

enum ConfinedStage : int { kStageSetup = 1, kStageCwd, kStageConfine, kStageExec };

__attribute__((no_sanitize_address)) int confined_child(void* arg) {
  const auto* c = static_cast<const ConfinedStart*>(arg);
  int failure[2] = {kStageSetup, 0};
  long rc = c->new_session ? ::syscall(SYS_setsid) : ::syscall(SYS_setpgid, 0, 0);
  int e = rc < 0 ? errno : 0;
  for (int fd = 0; fd < 3 && e == 0; ++fd)
    if (c->stdio[fd] >= 0 && ::syscall(SYS_dup3, c->stdio[fd], fd, 0) < 0) e = errno;
  if (e == 0) {
    // Handlers of this process end at exec by themselves; ignored signals
    // (SIGPIPE) would stay ignored, so every signal goes back to its default.
    unsigned long kernel_action[8] = {};  // SIG_DFL, no flags, empty mask
    for (int sig = 1; sig < 65; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP)
        (void)::syscall(SYS_rt_sigaction, sig, kernel_action, nullptr, 8);
    unsigned long empty = 0;
    if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty, nullptr, 8) != 0) e = errno;
  }
  if (e == 0 && c->cwd) {
    failure[0] = kStageCwd;
    if (::syscall(SYS_chdir, c->cwd) != 0) e = errno;
  }
  if (e == 0) {
    failure[0] = kStageConfine;
    e = apply_landlock_ruleset(c->ruleset);
  }
  if (e == 0) {
    failure[0] = kStageExec;
    ::syscall(SYS_execve, c->program, c->argv, c->envp);
    e = errno;
  }
  failure[1] = e;
  (void)::syscall(SYS_write, c->report, failure, sizeof failure);
  ::syscall(SYS_exit, 127);
  return 127;
}

// A descriptor numbered 3 or above, so that putting the child's streams in
// place cannot overwrite it.
std::expected<void, ProcessError> lift_above_stdio(UniqueFd& fd) {
  if (fd.get() < 0 || fd.get() > 2) return {};
  int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) {
    int e = errno;
    return std::unexpected(ProcessError{ProcessErrorKind::Spawn, e, errno_text(e)});
  }
  fd.reset(lifted);
  return {};
}

std::expected<pid_t, ProcessError> spawn_confined(const SpawnSpec& spec, UniqueFd (&child_ends)[3],
                                                  char* const* argv, char* const* envp) {
  const int abi = landlock_abi();
  if (abi <= 0)
    return std::unexpected(ProcessError{ProcessErrorKind::Confine, 0,
                                        "This kernel has no Landlock, so the command cannot be "
                                        "confined and was not run."});
  auto ruleset_made = make_landlock_ruleset(*spec.confine, abi);
  if (!ruleset_made)
    return std::unexpected(ProcessError{ProcessErrorKind::Confine, 0, ruleset_made.error()});
  UniqueFd ruleset = std::move(*ruleset_made);
  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) < 0) {
    int e = errno;
    return std::unexpected(ProcessError{ProcessErrorKind::Pipe, e,
                                        fmt::format("Could not make a pipe: {}.", errno_text(e))});
  }
  UniqueFd report_read(report_fds[0]), report_write(report_fds[1]);
  const Stdio modes[3] = {spec.in, spec.out, spec.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::Fd) {
      child_ends[fd].reset(::fcntl(spec.err_fd, F_DUPFD_CLOEXEC, 3));
      continue;
    }
    if (modes[fd] != Stdio::Null) continue;
    child_ends[fd].reset(::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    if (!child_ends[fd]) {
      int e = errno;
      return std::unexpected(ProcessError{ProcessErrorKind::Spawn, e, errno_text(e)});
    }
  }
  ConfinedStart start;
  for (UniqueFd* fd : {&child_ends[0], &child_ends[1], &child_ends[2], &ruleset, &report_write})
    VX_TRY_VOID(lift_above_stdio(*fd));
  for (int fd = 0; fd < 3; ++fd) start.stdio[fd] = child_ends[fd] ? child_ends[fd].get() : -1;
  start.program = spec.program.c_str();
  start.argv = argv;
  start.envp = envp;
  start.cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();
  start.new_session = spec.new_session;
  start.ruleset = ruleset.get();
  start.report = report_write.get();

  // The child shares this memory until exec: no handler of this process
  // may run in it, so every signal stays blocked until the clone returns.
  constexpr size_t kStack = 64 * 1024;
  auto stack = std::make_unique<unsigned char[]>(kStack);
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid =
      ::clone(confined_child, stack.get() + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0)
    return std::unexpected(
        ProcessError{ProcessErrorKind::Spawn, clone_errno, errno_text(clone_errno)});
  report_write.reset();
  int failure[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(report_read.get(), failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof failure)) return pid;  // exec succeeded
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  const int e = failure[1];
  if (failure[0] == kStageConfine)
    return std::unexpected(ProcessError{
        ProcessErrorKind::Confine, e,
        fmt::format("The kernel refused to confine the command ({}), so it was not run.",
                    errno_text(e))});
  return std::unexpected(ProcessError{ProcessErrorKind::Spawn, e, errno_text(e)});
}

}  // namespace

std::expected<Child, ProcessError> spawn(const SpawnSpec& spec) {
  struct PipePair {
    UniqueFd parent, child;
  };
  auto make_pipe = [](bool parent_reads) -> std::expected<PipePair, ProcessError> {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) {
      int e = errno;
      return std::unexpected(ProcessError{
          ProcessErrorKind::Pipe, e, fmt::format("Could not make a pipe: {}.", errno_text(e))});
    }
    PipePair p;
    if (parent_reads) {
      p.parent.reset(fds[0]);
      p.child.reset(fds[1]);
    } else {
      p.parent.reset(fds[1]);
      p.child.reset(fds[0]);
    }
    return p;
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  Child child;
  PipePair pipes[3];
  const Stdio modes[3] = {spec.in, spec.out, spec.err};
  for (int fd = 0; fd < 3; ++fd) {
    switch (modes[fd]) {
      case Stdio::Pipe: {
        auto p = make_pipe(fd != 0);
        if (!p) return std::unexpected(p.error());
        pipes[fd] = std::move(*p);
        posix_spawn_file_actions_adddup2(&actions, pipes[fd].child.get(), fd);
        break;
      }
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
        break;
      case Stdio::Inherit:
        break;
      case Stdio::Fd:
        posix_spawn_file_actions_adddup2(&actions, spec.err_fd, fd);
        break;
    }
  }
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  // The child starts with default dispositions and an empty mask: this
  // process ignores SIGPIPE and blocks signals in some threads.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  flags |= spec.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  if (!spec.new_session) posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : spec.env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (spec.confine) {
    UniqueFd child_ends[3];
    for (int fd = 0; fd < 3; ++fd) child_ends[fd] = std::move(pipes[fd].child);
    pid = VX_TRY(spawn_confined(spec, child_ends, argv.data(), envp.data()));
    child.pid_ = pid;
    child.in_ = std::move(pipes[0].parent);
    child.out_ = std::move(pipes[1].parent);
    child.err_ = std::move(pipes[2].parent);
    return child;
  }
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) {
    return std::unexpected(ProcessError{ProcessErrorKind::Spawn, rc, errno_text(rc)});
  }
  child.pid_ = pid;
  child.in_ = std::move(pipes[0].parent);
  child.out_ = std::move(pipes[1].parent);
  child.err_ = std::move(pipes[2].parent);
  return child;
}

void stop_process_groups(const std::vector<pid_t>& groups, std::chrono::milliseconds grace) {
  auto any_alive = [&] {
    for (pid_t g : groups)
      if (group_alive(g)) return true;
    return false;
  };
  auto wait_empty = [&] {
    auto until = std::chrono::steady_clock::now() + grace;
    while (any_alive() && std::chrono::steady_clock::now() < until) sleep_ms(5);
  };
  for (pid_t g : groups)
    if (g > 0) ::kill(-g, SIGTERM);
  wait_empty();
  for (pid_t g : groups)
    if (group_alive(g)) ::kill(-g, SIGKILL);
  wait_empty();
}

GroupWatcher::GroupWatcher(pid_t group, std::optional<MonoTime> deadline,
                           std::optional<CancelFlag> cancel, std::chrono::milliseconds grace)
    : group_(group), deadline_(deadline), cancel_(std::move(cancel)), grace_(grace) {
  if (group_ > 0 && (deadline_ || cancel_)) thread_ = std::thread([this] { run(); });
}

GroupWatcher::~GroupWatcher() {
  stop();
}

void GroupWatcher::stop() {
  {
    std::lock_guard lock(mu_);
    stop_requested_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool GroupWatcher::timed_out() const {
  std::lock_guard lock(mu_);
  return timed_out_;
}

bool GroupWatcher::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

void GroupWatcher::run() {
  // The cancel flag cannot wake a condition variable, so it is polled.
  constexpr auto kPoll = std::chrono::milliseconds(10);
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop_requested_) return;
    auto now = std::chrono::steady_clock::now();
    if (cancel_ && cancel_->is_set()) {
      cancelled_ = true;
      break;
    }
    if (deadline_ && now >= *deadline_) {
      timed_out_ = true;
      break;
    }
    auto wake = now + kPoll;
    if (deadline_ && *deadline_ < wake) wake = *deadline_;
    cv_.wait_until(lock, wake);
  }
  lock.unlock();
  // The leader stays unreaped until stop(), so the group id is still ours.
  stop_process_groups({group_}, grace_);
}

std::expected<RunResult, ProcessError> run_process(const SpawnSpec& spec,
                                                   const RunOptions& options) {
  auto started = spawn(spec);
  if (!started) return std::unexpected(started.error());
  Child child = std::move(*started);

  std::optional<MonoTime> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  GroupWatcher watcher(child.group(), deadline, options.cancel, options.grace);

  RunResult result;
  struct Stream {
    UniqueFd* fd;
    std::string* text;
    bool* truncated;
  };
  Stream streams[2] = {{&child.stdout_pipe(), &result.out, &result.out_truncated},
                       {&child.stderr_pipe(), &result.err, &result.err_truncated}};
  std::size_t written = 0;
  if (child.stdin_pipe() && options.input.empty()) child.stdin_pipe().reset();
  if (child.stdin_pipe()) ::fcntl(child.stdin_pipe().get(), F_SETFL, O_NONBLOCK);

  char buf[16384];
  for (;;) {
    pollfd fds[3];
    int n = 0;
    int map[3];
    for (int i = 0; i < 2; ++i) {
      if (*streams[i].fd) {
        fds[n] = {streams[i].fd->get(), POLLIN, 0};
        map[n++] = i;
      }
    }
    if (child.stdin_pipe()) {
      fds[n] = {child.stdin_pipe().get(), POLLOUT, 0};
      map[n++] = 2;
    }
    if (n == 0) break;
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (map[k] == 2) {
        ssize_t w =
            ::write(fds[k].fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size())
          child.stdin_pipe().reset();
        continue;
      }
      Stream& s = streams[map[k]];
      ssize_t r = ::read(fds[k].fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        s.fd->reset();
        continue;
      }
      std::size_t room = options.output_limit - std::min(options.output_limit, s.text->size());
      std::size_t take = std::min(room, static_cast<std::size_t>(r));
      s.text->append(buf, take);
      if (take < static_cast<std::size_t>(r)) *s.truncated = true;
    }
  }
  child.stdin_pipe().reset();
  child.wait_exit_unreaped();
  watcher.stop();
  auto st = child.wait();
  if (!st)
    return std::unexpected(
        ProcessError{ProcessErrorKind::Wait, ECHILD, "The child process could not be waited for."});
  result.wait_status = *st;
  result.timed_out = watcher.timed_out();
  result.cancelled = watcher.cancelled();
  return result;
}

}  // namespace vx::platform
