// Process entry only: prepares the process and hands the arguments to the
// program's own entry.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "platform/pages.h"
#include "version.h"

namespace {

// A closed standard descriptor would otherwise be taken by the next file the
// program opens, and output meant for the terminal would land in it.
void reopen_closed_std_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) _exit(2);
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The fast road: nothing else is touched for a lone version request.
  if (vx::cli::lone_version_request(argc - 1, argv + 1)) {
    auto line = vx::version_line();
    (void)!write(STDOUT_FILENO, line.data(), line.size());
    return 0;
  }
  vx::platform::keep_large_blocks();
  std::signal(SIGPIPE, SIG_IGN);
  reopen_closed_std_fds();
  pthread_setname_np(pthread_self(), "main");
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = vx::cli::program_entry(args);
  std::fflush(stdout);
  return status;
}
