// The command goes to bash as one argument; nothing of it is parsed here.
#include "tui/shell_job.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/child_env.h"
#include "core/env.h"
#include "platform/program_path.h"
#include "tui/fold.h"

namespace vx::tui {

std::string shell_status_text(int wait_status) {
  std::string out;
  if (WIFEXITED(wait_status)) {
    if (WEXITSTATUS(wait_status) == 0) return out;
    out = "exit code ";
    push_decimal(static_cast<std::uint64_t>(WEXITSTATUS(wait_status)), out);
  } else if (WIFSIGNALED(wait_status)) {
    out = "killed by signal ";
    push_decimal(static_cast<std::uint64_t>(WTERMSIG(wait_status)), out);
  } else {
    out = "ended abnormally";
  }
  return out;
}

ShellDone run_shell_command(const std::string& command) {
  ShellDone done;
  const auto path = core::process_env().lookup("PATH");
  auto bash =
      platform::find_in_path("bash", path ? std::optional<std::string_view>(*path)
                                          : std::optional<std::string_view>("/usr/bin:/bin"));
  if (!bash) {
    done.status = "bash was not found";
    return done;
  }
  platform::SpawnSpec spec;
  spec.program = *bash;
  // Both streams in the order they were written.
  spec.args = {"-c", "exec 2>&1\n" + command};
  spec.env = core::scrubbed_child_env();
  spec.in = platform::Stdio::Null;
  spec.out = platform::Stdio::Pipe;
  spec.err = platform::Stdio::Null;
  auto child = platform::spawn(spec);
  if (!child) {
    done.status = child.error().message;
    return done;
  }
  char buf[8192];
  bool cut = false;
  for (;;) {
    const ssize_t n = ::read(child->stdout_pipe().get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = kShellOutputCap - std::min(done.output.size(), kShellOutputCap);
    if (static_cast<std::size_t>(n) > room) cut = true;
    done.output.append(buf, std::min(static_cast<std::size_t>(n), room));
  }
  if (cut) done.output += "\n[output cut]\n";
  const auto status = child->wait();
  done.status = status ? shell_status_text(*status) : "could not be waited for";
  return done;
}

void run_shell_in_background(std::shared_ptr<UiEvents> ui, std::string command) {
  try {
    std::thread([ui = std::move(ui), command = std::move(command)] {
      pthread_setname_np(pthread_self(), "shell");
      (void)ui->send(run_shell_command(command));
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the command did not run.
    (void)ui->send(ShellDone{{}, "could not start"});
  }
}

}  // namespace vx::tui
