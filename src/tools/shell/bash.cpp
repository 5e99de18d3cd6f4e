// The shell runner. The calling thread polls the child in 1 ms rounds, so a
// short command returns within about a millisecond of its exit.
#include "tools/shell/bash.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/child_env.h"
#include "core/permit/git_guard.h"
#include "platform/text/strings.h"
#include "tools/shell/capture.h"
#include "tools/shell/spill.h"

namespace vx::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GIT_CONFIG_COUNT as git reads it: an optional '+', then decimal digits.
uint64_t parse_git_config_count(const char* v) {
  if (!v) return 0;
  return platform::parse_plus_decimal(v).value_or(0);
}

bool is_directory(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void sleep_1ms() {
  // A sleep cut short by a signal is resumed for the time left.
  timespec req{0, 1'000'000}, rem{};
  while (::nanosleep(&req, &rem) < 0 && errno == EINTR) req = rem;
}

}  // namespace

const std::string& resolve_shell() {
  static const std::string shell = [] {
    const char* path = std::getenv("PATH");
    auto found = find_in_path("bash", path ? std::optional<std::string_view>(path) : std::nullopt);
    return found ? *found : std::string("/bin/sh");
  }();
  return shell;
}

platform::SpawnSpec bash_child_env(const std::string& shell, std::string_view command,
                                   std::string_view cwd, const EnvPairs& extra,
                                   const platform::Environment* base) {
  platform::SpawnSpec spec;
  spec.program = shell;
  spec.args = {"-c", std::string(command)};
  spec.cwd = std::string(cwd);
  spec.in = platform::Stdio::Null;
  spec.out = platform::Stdio::Pipe;
  spec.err = platform::Stdio::Pipe;
  spec.new_session = true;
  auto& env = spec.env;
  env = core::scrubbed_child_env(base);
  env.set("GIT_EDITOR", "true");
  env.set("EDITOR", "true");
  env.set("VISUAL", "true");
  env.set("PAGER", "cat");
  env.set("GIT_PAGER", "cat");
  env.set("GIT_TERMINAL_PROMPT", "0");
  env.set("DEBIAN_FRONTEND", "noninteractive");
  uint64_t n = parse_git_config_count(std::getenv("GIT_CONFIG_COUNT"));
  env.set(fmt::format("GIT_CONFIG_KEY_{}", n), "core.fsmonitor");
  env.set(fmt::format("GIT_CONFIG_VALUE_{}", n), "false");
  env.set("GIT_CONFIG_COUNT", fmt::format("{}", n + 1));
  for (const auto& [k, v] : extra) env.set(k, v);
  return spec;
}

std::expected<platform::Child, std::string> spawn_shell_command(
    std::string_view command, std::string_view cwd, const EnvPairs& extra, bool neutral_git,
    const platform::Confinement* confine, const platform::Environment* base) {
  const std::string& shell = resolve_shell();
  platform::SpawnSpec spec = bash_child_env(shell, command, cwd, extra, base);
  if (neutral_git) core::permit::neutralise_git_environment(spec.env);
  if (confine) {
    spec.confine = *confine;
    if (!confine->scratch.empty()) spec.env.set("TMPDIR", confine->scratch);
    const SpillDirPaths spill = spill_dir_paths();
    for (const std::string* dir : {&spill.made, &spill.resolved})
      if (!dir->empty()) spec.confine->writable.push_back(*dir);
  }
  auto child = platform::spawn(std::move(spec));
  if (child) return std::move(*child);
  if (child.error().kind == platform::ProcessErrorKind::Confine) {
    return std::unexpected(fmt::format(
        "it may run unasked only inside the kernel's read-only confinement, which could not be "
        "applied, so nothing was run ({})",
        child.error().message));
  }
  if (child.error().sys_errno == ENOENT && !cwd.empty() && !is_directory(cwd)) {
    // Running in a surviving parent instead would let an approved relative
    // command (rm -rf ./*) act on other files.
    return std::unexpected(
        fmt::format("the working directory {} is gone, so the command was not run: in another "
                    "directory its relative "
                    "paths would name other files",
                    cwd));
  }
  return std::unexpected(
      fmt::format("{} in the directory {}: {}", shell, cwd, child.error().message));
}

void kill_process_group(platform::Child& child) {
  child.end_group();
}

std::expected<ShellRun, std::string> run_bash(platform::Child child, const RunLimits& limits,
                                              const CancelProbe& cancel,
                                              std::optional<BackgroundOffer> offer,
                                              const PauseProbe& pause) {
  if (!child.stdout_pipe()) {
    kill_process_group(child);
    return std::unexpected(std::string("could not open the stdout of the child process"));
  }
  if (!child.stderr_pipe()) {
    kill_process_group(child);
    return std::unexpected(std::string("could not open the stderr of the child process"));
  }
  size_t half = static_cast<size_t>(limits.output_cap / 2);
  auto out = std::make_shared<StreamCapture>("out", half);
  auto err = std::make_shared<StreamCapture>("err", half);
  std::vector<ReaderThread> readers;
  readers.push_back(start_stream_reader(out, std::move(child.stdout_pipe())));
  readers.push_back(start_stream_reader(err, std::move(child.stderr_pipe())));

  std::optional<Clock::time_point> deadline;
  auto start = Clock::now();
  if (limits.deadline && *limits.deadline != std::chrono::nanoseconds::max() &&
      *limits.deadline <
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - start)) {
    deadline = start + *limits.deadline;
  }

  enum class Outcome { Exited, TimedOut, Cancelled, Backgrounded } outcome;
  auto last = start;
  for (;;) {
    auto st = child.try_wait();
    if (!st) {
      kill_process_group(child);
      for (auto& r : readers) r.thread.detach();
      return std::unexpected(st.error().message);
    }
    if (st->has_value()) {
      outcome = Outcome::Exited;
      break;
    }
    if (cancel && cancel()) {
      outcome = Outcome::Cancelled;
      break;
    }
    if (offer && offer->probe && offer->probe()) {
      outcome = Outcome::Backgrounded;
      break;
    }
    if (pause) {
      auto now = Clock::now();
      if (pause() && deadline) *deadline += now - last;
      last = now;
    }
    if (deadline && Clock::now() >= *deadline) {
      outcome = Outcome::TimedOut;
      break;
    }
    sleep_1ms();
  }

  ShellRun run;
  if (outcome == Outcome::TimedOut) {
    run.timed_out = true;
    if (offer && offer->at_ceiling) {
      outcome = Outcome::Backgrounded;
    } else {
      kill_process_group(child);
    }
  } else if (outcome == Outcome::Cancelled) {
    run.cancelled = true;
    kill_process_group(child);
  }

  auto hand_over = [&](bool wait_for_shell) {
    pid_t group = child.pid();
    JobHandle handle = register_job(offer->table, offer->command, group, 1);
    attach_stream_to_job(*out, handle);
    attach_stream_to_job(*err, handle);
    std::optional<platform::Child> shell;
    if (wait_for_shell) shell = std::move(child);
    start_job_waiter(offer->table, handle, std::move(shell), std::move(readers));
    readers.clear();
    run.job_registered = true;
    run.job_id = handle.id;
    run.job_group = group;
  };

  if (outcome == Outcome::Backgrounded) {
    run.backgrounded = true;
    hand_over(true);
  } else {
    auto until = Clock::now() + 200ms;
    while (Clock::now() < until && !(readers[0].done->load() && readers[1].done->load()))
      sleep_1ms();
    if (outcome == Outcome::Exited && offer && child.pid() > 0 &&
        platform::group_alive(child.pid())) {
      hand_over(false);
    }
  }

  auto o = stream_text(*out);
  auto e = stream_text(*err);
  run.out = std::move(o.text);
  run.err = std::move(e.text);
  run.truncated = o.truncated || e.truncated;
  run.lines_left_out = o.lines_left_out + e.lines_left_out;
  if (outcome == Outcome::Exited && child.status()) {
    run.exited_normally = platform::exited_normally(*child.status());
    run.exit_code = static_cast<uint32_t>(platform::exit_code(*child.status()));
  }
  for (auto& r : readers) {
    if (r.done->load()) {
      r.thread.join();
    } else {
      r.thread.detach();
    }
  }
  return run;
}

std::expected<ShellRun, std::string> run_shell_command(
    std::string_view command, std::string_view cwd, const RunLimits& limits,
    const CancelProbe& cancel, const EnvPairs& extra, const PauseProbe& pause) {
  auto child = spawn_shell_command(command, cwd, extra);
  if (!child) return std::unexpected(child.error());
  return run_bash(std::move(*child), limits, cancel, std::nullopt, pause);
}

std::expected<ShellRun, std::string> run_bash_command(
    std::string_view command, std::string_view cwd, const RunLimits& limits,
    const CancelProbe& cancel, std::optional<BackgroundOffer> offer, bool neutral_git,
    const platform::Confinement* confine, const platform::Environment* base) {
  auto child = spawn_shell_command(command, cwd, {}, neutral_git, confine, base);
  if (!child) return std::unexpected(child.error());
  return run_bash(std::move(*child), limits, cancel, std::move(offer), {});
}

}  // namespace vx::tools
