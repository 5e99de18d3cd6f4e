// The move into a fresh worktree by exec of the program's own file.
#include "cli/restart/worktree_move.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/exit_status.h"
#include "cli/std_writes.h"
#include "platform/files.h"
#include "platform/text/text.h"

namespace vx::cli {
namespace {

int move_failed(const std::string& into, std::string_view reason) {
  write_stderr(fmt::format(
      "vexmoor: the session did not move into `{}` ({})\nThe worktree is there; this session "
      "stayed where it was.\n",
      platform::terminal_safe_text(into).view(), platform::terminal_safe_text(reason).view()));
  return 1;
}

}  // namespace

int move_session_into(const std::string& into) {
  // The arguments exactly as this process was started with them.
  auto cmdline = platform::read_file_text("/proc/self/cmdline");
  if (!cmdline || cmdline->empty()) return move_failed(into, "the program's arguments cannot be read");
  std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline->size();) {
    const std::size_t end = cmdline->find('\0', start);
    args.emplace_back(cmdline->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::chdir(into.c_str()) != 0) return move_failed(into, std::strerror(errno));
  // The new program blocks the signals it waits for itself.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  ::execv("/proc/self/exe", argv.data());
  const int err = errno;
  return move_failed(into, std::strerror(err));
}

}  // namespace vx::cli
