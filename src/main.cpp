// Process entry only: prepares the process and hands the arguments to the
// program's own entry.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/entry.h"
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

// glibc maps each allocation over 128 KiB afresh and unmaps it when freed,
// raising that bound only after the first such free: a tool's output of a
// megabyte and the request that carries it are then copied into new pages
// every time, and each page's first touch is dear (most of all in a virtual
// machine). Large blocks come from the heap from the start, where freed ones
// are used again; the heap is trimmed past twice that size, as glibc itself
// would do once it had raised the bound.
void keep_large_blocks() {
#if defined(__GLIBC__)
  constexpr int kLarge = 32 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLarge);
  mallopt(M_TRIM_THRESHOLD, 2 * kLarge);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // The fast road: nothing else is touched for a lone version request.
  if (vx::cli::lone_version_request(argc - 1, argv + 1)) {
    auto line = vx::version_line();
    (void)!write(STDOUT_FILENO, line.data(), line.size());
    return 0;
  }
  keep_large_blocks();
  std::signal(SIGPIPE, SIG_IGN);
  reopen_closed_std_fds();
  pthread_setname_np(pthread_self(), "main");
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = vx::cli::program_entry(args);
  std::fflush(stdout);
  return status;
}
