// One run of an outside agent program, on the calling thread.
#include "core/agy/outside_child.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ai/transport/silence_bound.h"
#include "core/agy/request.h"
#include "core/claude_code/child.h"
#include "platform/foreground_run.h"
#include "platform/program_path.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace vx::core::agy {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kLineLimit = size_t{16} << 20;  // one output line may hold this much
constexpr size_t kStderrKept = 16384;             // more than the 2001 characters shown
constexpr int kSliceMs = 20;

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool unicode_blank_at_end(std::string_view text, bool front, size_t& width) {
  // ASCII blanks, NEL, NBSP and the other White_Space characters of two or three bytes.
  auto is_blank = [](char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  if (text.empty()) return false;
  size_t at = 0;
  if (!front) {
    at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  }
  size_t i = at;
  char32_t c = platform::decode_utf8_lenient(text, i);
  width = front ? i : text.size() - at;
  return is_blank(c);
}

// The standard error as the person reads it: valid UTF-8, trimmed, its last 2001
// characters, nothing that moves the terminal.
std::string stderr_text(std::string_view bytes) {
  std::string text = platform::utf8_lossy(bytes);
  std::string_view t = text;
  size_t w = 0;
  while (unicode_blank_at_end(t, true, w)) t.remove_prefix(w);
  while (unicode_blank_at_end(t, false, w)) t.remove_suffix(w);
  size_t chars = 0, at = t.size();
  while (at > 0 && chars < 2001) {
    --at;
    if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80) ++chars;
  }
  return platform::terminal_safe_text(t.substr(at)).str();
}

}  // namespace

OutsideChild::OutsideChild(platform::Child c) : child_(std::move(c)) {
  claude_code::note_child_group(child_.pid(), true);
  in_ = std::move(child_.stdin_pipe());
  out_ = std::move(child_.stdout_pipe());
  err_ = std::move(child_.stderr_pipe());
  for (int fd : {in_.get(), out_.get(), err_.get()})
    if (fd >= 0) set_nonblocking(fd);
  started_ = last_life_ = Clock::now();
}

std::expected<std::unique_ptr<OutsideChild>, int> OutsideChild::start(platform::SpawnSpec spec) {
  spec.new_session = true;  // a group of its own: the commands it runs end with it
  if (spec.program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    auto found = platform::find_in_path(spec.program, path ? std::optional<std::string_view>(path)
                                                           : std::nullopt);
    if (!found) return std::unexpected(ENOENT);
    spec.program = std::move(*found);
  }
  claude_code::close_inherited_on_exec();
  auto started = platform::spawn(spec);
  if (!started) return std::unexpected(started.error().sys_errno ? started.error().sys_errno : EIO);
  return std::make_unique<OutsideChild>(std::move(*started));
}

void OutsideChild::kill() {
  if (child_.pid() <= 0 || child_.status()) return;
  (void)::kill(-child_.pid(), SIGKILL);
  (void)child_.wait();
  claude_code::note_child_group(child_.pid(), false);
}

bool OutsideChild::silent_too_long(const OutsideWatch& watch) const {
  if (!watch.bound) return false;
  const auto since = watch.lines_are_life ? last_life_ : started_;
  return Clock::now() - since > ai::silence_bound(*watch.bound);
}

void OutsideChild::read_stderr() {
  char buf[4096];
  while (err_) {
    ssize_t n = ::read(err_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      err_.reset();
      return;
    }
    stderr_tail_.append(buf, static_cast<size_t>(n));
    if (stderr_tail_.size() > 2 * kStderrKept)
      stderr_tail_.erase(0, stderr_tail_.size() - kStderrKept);
  }
}

OutsideOutcome OutsideChild::run_lines(
    std::string_view program, std::string_view input, const OutsideWatch& watch,
    ai::FnRef<std::expected<bool, std::string>(std::string_view)> on_line) {
  return run_lines(program, input, watch, on_line, [] { return OutsideTick{}; });
}

OutsideOutcome OutsideChild::run_lines(
    std::string_view program, std::string_view input, const OutsideWatch& watch,
    ai::FnRef<std::expected<bool, std::string>(std::string_view)> on_line,
    ai::FnRef<OutsideTick()> on_tick) {
  int slice = kSliceMs;
  auto failed = [](std::string text) { return OutsideOutcome{OutsideEnd::Failed, std::move(text)}; };
  std::string buf(65536, '\0');
  while (true) {
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {out_.get(), POLLIN, 0};
    if (err_) fds[count++] = {err_.get(), POLLIN, 0};
    if (in_) fds[count++] = {in_.get(), POLLOUT, 0};
    (void)::poll(fds, count, slice);
    if (watch.cancel.is_set()) return {OutsideEnd::Cancelled, {}};
    while (in_ && !input.empty()) {
      ssize_t n = ::write(in_.get(), input.data(), input.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) input = {};  // it stopped reading; what it says next tells why
      else input.remove_prefix(static_cast<size_t>(n));
    }
    if (in_ && input.empty()) in_.reset();  // it sees the end of its input
    read_stderr();
    while (true) {
      ssize_t n = ::read(out_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n < 0) return failed(fmt::format("{}: {}", program, std::strerror(errno)));
      if (n == 0) {
        if (pending_.empty()) return {OutsideEnd::OutputEnded, {}};
        std::string last = std::move(pending_);
        pending_.clear();
        auto done = on_line(last);
        if (!done) return failed(std::move(done.error()));
        return {*done ? OutsideEnd::Answered : OutsideEnd::OutputEnded, {}};
      }
      last_life_ = Clock::now();
      std::string_view chunk(buf.data(), static_cast<size_t>(n));
      while (!chunk.empty()) {
        size_t nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
          pending_.append(chunk);
          break;
        }
        std::string_view line = chunk.substr(0, nl + 1);
        if (!pending_.empty()) {
          pending_.append(line);
          line = pending_;
        }
        auto done = on_line(line);
        pending_.clear();
        if (!done) return failed(std::move(done.error()));
        if (*done) return {OutsideEnd::Answered, {}};
        chunk.remove_prefix(nl + 1);
      }
      if (pending_.size() > kLineLimit)
        return failed(not_json_text(
            program, json::JsonError{kLineLimit, json::JsonErrorKind::UnexpectedEnd}));
    }
    const OutsideTick tick = on_tick();
    if (tick.life) last_life_ = Clock::now();
    slice = std::clamp(tick.next_ms, 1, kSliceMs);
    if (silent_too_long(watch)) return {OutsideEnd::Silent, {}};
  }
}

std::optional<int> OutsideChild::collect_output(std::string& out, size_t keep,
                                               ai::Duration bound) {
  char buf[16384];
  while (true) {
    if (out_) {
      pollfd p{out_.get(), POLLIN, 0};
      (void)::poll(&p, 1, kSliceMs);
    } else {
      ::usleep(kSliceMs * 1000);
    }
    while (out_) {
      const ssize_t n = ::read(out_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        out_.reset();
        break;
      }
      const size_t room = keep > out.size() ? keep - out.size() : 0;
      out.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    // Once it has ended, a command it left behind goes with the group, so that the pipe
    // closes; what is in the pipe is still read.
    if (!child_.status() && child_.peek_exit()) kill();
    if (!out_ && child_.status()) return child_.status();
    if (Clock::now() - started_ > bound) {
      kill();
      return std::nullopt;
    }
  }
}

OutsideOutcome OutsideChild::no_answer(std::string_view shown, const OutsideWatch& watch) {
  std::optional<int> status;
  while (true) {
    // Not reaped yet: its group is killed whole before the leader is reaped.
    status = child_.peek_exit();
    if (status) break;
    if (watch.cancel.is_set()) return {OutsideEnd::Cancelled, {}};
    if (silent_too_long(watch)) return {OutsideEnd::Silent, {}};
    if (err_) {
      pollfd p{err_.get(), POLLIN, 0};
      (void)::poll(&p, 1, kSliceMs);
      read_stderr();
    } else {
      ::usleep(kSliceMs * 1000);
    }
  }
  read_stderr();
  std::string tail = stderr_text(stderr_tail_);
  return {OutsideEnd::Failed,
          fmt::format("`{}` ended ({}) without an answer{}{}", shown,
                      platform::wait_status_text(*status), tail.empty() ? "" : ": ", tail)};
}

}  // namespace vx::core::agy
