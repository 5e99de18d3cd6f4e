// Whole writes to the standard streams for the command layer. Kept apart from
// the dispatcher so code that only prints needs none of the commands.
#include "cli/std_writes.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace vx::cli {
namespace {

std::mutex g_stdout_mu;  // guards whole writes to standard output

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_stdout(std::string_view text) {
  std::lock_guard lock(g_stdout_mu);
  std::fflush(stdout);
  write_all(STDOUT_FILENO, text);
}

void print_error(std::string_view sentence) {
  write_stderr(fmt::format("vexmoor: {}\n", sentence));
}

void write_stderr(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

}  // namespace vx::cli
