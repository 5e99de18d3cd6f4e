// The goal check. Every file-system failure around the status file is
// silent: at worst the command runs without one and its time in line counts
// as running time.
#include "tools/goal_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/goal/note.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/unique_fd.h"
#include "tools/shell/bash.h"

namespace vx::tools {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kWaiting = "waiting for slot";
constexpr auto kPollEvery = std::chrono::milliseconds(200);
constexpr uint64_t kOutputCap = 65536;
constexpr auto kStale = std::chrono::seconds(86400);

uint32_t saturated_ms(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0 : ms >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

bool read_waiting(const std::filesystem::path& path) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return false;
  const platform::UniqueFd fd = std::move(*opened);
  char buf[512];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  return status_says_waiting(std::string_view(buf, static_cast<size_t>(n)));
}

// Removes the status files older than a day that runs which ended badly left.
void remove_stale(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - mtime > kStale) (void)::unlink(it->path().c_str());
  }
}

// A fresh, empty status file in `dir`, readable by this user only; none when
// it cannot be made.
std::optional<std::filesystem::path> make_status_file(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  remove_stale(dir);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1000000000;
  std::filesystem::path file =
      dir / (std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".status");
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::nullopt;
  return file;
}

}  // namespace

bool status_says_waiting(std::string_view text) {
  if (!platform::utf8_is_valid(text)) {
    // A read cut inside a character is still text up to there.
    text = text.substr(0, platform::utf8_valid_prefix(text));
    if (text.size() < kWaiting.size()) return false;
  }
  while (size_t n = platform::unicode_space_at(text)) text.remove_prefix(n);
  return text.starts_with(kWaiting);
}

bool poll_build_slot(SlotWatch& w, SteadyClock::time_point now) {
  if (!w.last_poll || (now >= *w.last_poll && now - *w.last_poll >= kPollEvery)) {
    w.last_poll = now;
    w.waiting = read_waiting(w.path);
  }
  if (w.waiting && !w.waiting_since) w.waiting_since = now;
  if (!w.waiting && w.waiting_since) {
    if (now > *w.waiting_since) w.queued += now - *w.waiting_since;
    w.waiting_since.reset();
  }
  return w.waiting;
}

uint64_t check_fingerprint(int64_t code, std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto feed = [&h](unsigned char b) {
    if (b >= '0' && b <= '9') return;
    h ^= b;
    h *= 0x100000001b3ull;
  };
  const auto u = static_cast<uint64_t>(code);
  for (int i = 0; i < 8; ++i) feed(static_cast<unsigned char>(u >> (8 * i)));
  for (char c : text) feed(static_cast<unsigned char>(c));
  return h;
}

core::CheckRun run_goal_check(const core::GoalCheckRequest& request) {
  std::optional<SlotWatch> watch;
  EnvPairs extra;
  if (request.status_dir)
    if (auto file = make_status_file(*request.status_dir)) {
      extra.emplace_back("VEXMOOR_STEP_STATUS", file->string());
      watch.emplace();
      watch->path = *file;
    }
  const SteadyClock::time_point start = SteadyClock::now();
  const std::string command = add_wait_flag(request.command);
  RunLimits limits;
  limits.deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(request.limit);
  limits.output_cap = kOutputCap;
  const CancelProbe cancel = [&] { return request.cancelled && request.cancelled(); };
  const PauseProbe pause = [&] { return watch && poll_build_slot(*watch, SteadyClock::now()); };
  auto ran = run_shell_command(command, request.cwd, limits, cancel, extra, pause);
  const SteadyClock::time_point end = SteadyClock::now();
  if (watch) (void)::unlink(watch->path.c_str());

  std::chrono::nanoseconds queued{0};
  if (watch) {
    queued = watch->queued;
    if (watch->waiting_since && end > *watch->waiting_since) queued += end - *watch->waiting_since;
  }
  const std::chrono::nanoseconds total = end - start;
  core::CheckRun run;
  run.outcome.queued_ms = saturated_ms(queued);
  run.outcome.took_ms = saturated_ms(total > queued ? total - queued : std::chrono::nanoseconds(0));
  if (!ran) {
    run.outcome.tail = "the check did not start: " + ran.error();
    run.outcome.not_started = true;
    run.outcome.fingerprint = check_fingerprint(-1, run.outcome.tail);
    return run;
  }
  std::string output = std::move(ran->out);
  if (!platform::is_space(ran->err)) {
    if (!output.empty() && !output.ends_with('\n')) output += '\n';
    output += ran->err;
  }
  run.outcome.tail = std::string(core::take_text_tail(output, 40, 4096));
  run.cancelled = ran->cancelled;
  run.outcome.timed_out = ran->timed_out;
  if (ran->exited_normally) run.outcome.exit = static_cast<int32_t>(ran->exit_code);
  const int64_t code = run.outcome.exit ? *run.outcome.exit : -1;
  if (ran->timed_out)
    run.outcome.fingerprint = check_fingerprint(-1, "timed out");
  else if (core::is_build_window_held(run.outcome.tail))
    run.outcome.fingerprint = check_fingerprint(code, "the build window is held");
  else
    run.outcome.fingerprint = check_fingerprint(code, run.outcome.tail);
  return run;
}

}  // namespace vx::tools
