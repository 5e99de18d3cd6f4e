// A child in this process's own group, on its terminal.
#include "platform/foreground_run.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>

namespace vx::platform {

std::expected<int, ProcessError> run_in_foreground(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const Environment& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Default dispositions and an empty mask: this process ignores SIGPIPE and blocks
  // signals in some threads, which the program must not inherit.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(ProcessError{ProcessErrorKind::Spawn, rc, std::strerror(rc)});
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(ProcessError{ProcessErrorKind::Wait, errno, std::strerror(errno)});
  }
  return status;
}

std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = sigabbrev_np(sig);
    std::string text =
        abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("wait status: {}", status);
}

}  // namespace vx::platform
