// The fatal hook runs in a signal handler on whatever thread failed, so the
// state it reads is lock-free: two atomic flags swapped (never read then
// written), so the guard and the hook give the terminal back at most once,
// and the saved attributes behind an atomic pointer.
#include "tui/term/terminal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/fd_write.h"

namespace vx::tui {
namespace {

std::atomic<bool> g_terminal_active{false};
std::atomic<bool> g_alternate_screen_active{false};
// The descriptor of the latest enter; the hook writes there.
std::atomic<int> g_terminal_fd{STDOUT_FILENO};
// Two slots, so that a new enter never rewrites the record the hook may be
// reading; the pointer names the one published last. Never cleared.
termios g_saved_slots[2];
std::atomic<const termios*> g_saved_terminal_attributes{nullptr};
std::mutex g_saved_mu;  // serialises the writers of the slots

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
struct sigaction g_kept_actions[std::size(kFatalSignals)];
std::terminate_handler g_kept_terminate = nullptr;
std::once_flag g_hook_once;

TerminalError sys_error(int err, std::string_view what) {
  return {err, fmt::format("The terminal {}: {}.", what, std::strerror(err))};
}

void store_saved_attributes(const termios& saved) {
  std::lock_guard lock(g_saved_mu);
  const termios* current = g_saved_terminal_attributes.load(std::memory_order_acquire);
  termios* slot = current == &g_saved_slots[0] ? &g_saved_slots[1] : &g_saved_slots[0];
  *slot = saved;
  g_saved_terminal_attributes.store(slot, std::memory_order_release);
}

termios raw_attributes(const termios& saved) {
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Hands the signal on to the hook that was there before ours: its handler,
// or the default action, so that the process still ends by the signal.
void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  restore_terminal_on_panic();
  errno = saved_errno;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& kept = g_kept_actions[i];
    if ((kept.sa_flags & SA_SIGINFO) && kept.sa_sigaction) {
      kept.sa_sigaction(sig, info, context);
      return;
    }
    if (!(kept.sa_flags & SA_SIGINFO) && kept.sa_handler != SIG_DFL && kept.sa_handler != SIG_IGN) {
      kept.sa_handler(sig);
      return;
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // A fault happens again when the handler returns; a signal that was sent
  // is sent again, and arrives once the handler has returned.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

[[noreturn]] void on_terminate() {
  restore_terminal_on_panic();
  if (g_kept_terminate) g_kept_terminate();
  std::abort();
}

void install_fatal_hook() {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[i], &action, &g_kept_actions[i]);
  }
  g_kept_terminate = std::set_terminate(on_terminate);
}

// Each step of leaving runs even when an earlier one failed.
void leave_steps(int fd, const termios& saved, bool alternate_screen) {
  if (alternate_screen) (void)write_fully(fd, kLeaveFullScreen);
  (void)write_fully(fd, kLeaveModes);
  (void)::tcsetattr(fd, TCSANOW, &saved);
  (void)::tcflush(fd, TCIFLUSH);
}

std::expected<void, TerminalError> write_sequence(int fd, std::string_view bytes) {
  if (write_fully(fd, bytes)) return {};
  return std::unexpected(sys_error(errno, "could not be written to"));
}

}  // namespace

bool write_fully(int fd, std::string_view bytes) {
  const int err = platform::write_all_raw(fd, bytes, 1000);
  if (err != 0) errno = err;
  return err == 0;
}

TerminalGuard::TerminalGuard(TerminalGuard&& other) noexcept
    : saved_(other.saved_),
      fd_(std::exchange(other.fd_, -1)),
      full_screen_(other.full_screen_),
      alternate_screen_(other.alternate_screen_) {}

TerminalGuard& TerminalGuard::operator=(TerminalGuard&& other) noexcept {
  if (this != &other) {
    release();
    saved_ = other.saved_;
    fd_ = std::exchange(other.fd_, -1);
    full_screen_ = other.full_screen_;
    alternate_screen_ = other.alternate_screen_;
  }
  return *this;
}

TerminalGuard::~TerminalGuard() {
  release();
}

void TerminalGuard::release() {
  if (fd_ < 0) return;
  terminal_leave(*this);
  ::close(fd_);
  fd_ = -1;
}

std::expected<TerminalGuard, TerminalError> terminal_enter(bool full_screen) {
  return terminal_enter_on(STDOUT_FILENO, full_screen);
}

std::expected<TerminalGuard, TerminalError> terminal_enter_on(int fd, bool full_screen) {
  if (!::isatty(fd)) return std::unexpected(TerminalError{ENOTTY, "stdout is not a terminal"});
  TerminalGuard guard;
  if (::tcgetattr(fd, &guard.saved_) != 0)
    return std::unexpected(sys_error(errno, "settings could not be read"));
  const termios raw = raw_attributes(guard.saved_);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0)
    return std::unexpected(sys_error(errno, "could not be put into raw mode"));
  store_saved_attributes(guard.saved_);
  g_terminal_fd.store(fd);
  g_terminal_active.store(true);
  std::call_once(g_hook_once, install_fatal_hook);

  guard.fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (guard.fd_ < 0) {
    const int err = errno;
    (void)::tcsetattr(fd, TCSANOW, &guard.saved_);
    g_terminal_active.store(false);
    return std::unexpected(sys_error(err, "descriptor could not be duplicated"));
  }
  guard.full_screen_ = full_screen;
  auto fail = [&](TerminalError error) {
    terminal_leave(guard);
    ::close(std::exchange(guard.fd_, -1));
    return std::unexpected(std::move(error));
  };
  if (auto w = write_sequence(guard.fd_, kEnterModes); !w) return fail(w.error());
  if (full_screen) {
    if (auto w = write_sequence(guard.fd_, kEnterFullScreen); !w) return fail(w.error());
    guard.alternate_screen_ = true;
  }
  g_terminal_active.store(true);
  g_alternate_screen_active.store(guard.alternate_screen_);
  return guard;
}

void terminal_leave(TerminalGuard& guard) {
  if (guard.fd_ < 0) return;
  g_alternate_screen_active.store(false);
  if (!g_terminal_active.exchange(false)) return;
  leave_steps(guard.fd_, guard.saved_, guard.alternate_screen_);
  guard.alternate_screen_ = false;
}

void terminal_mark_alternate_left(TerminalGuard& guard) {
  guard.alternate_screen_ = false;
  g_alternate_screen_active.store(false);
}

std::expected<void, TerminalError> terminal_suspend(TerminalGuard& guard) {
  g_terminal_active.store(false);
  g_alternate_screen_active.store(false);
  if (guard.alternate_screen_) {
    guard.alternate_screen_ = false;
    if (auto w = write_sequence(guard.fd_, kLeaveFullScreen); !w) return w;
  }
  if (auto w = write_sequence(guard.fd_, kLeaveModes); !w) return w;
  if (::tcsetattr(guard.fd_, TCSANOW, &guard.saved_) != 0)
    return std::unexpected(sys_error(errno, "settings could not be restored"));
  return {};
}

std::expected<void, TerminalError> terminal_resume(TerminalGuard& guard) {
  const termios raw = raw_attributes(guard.saved_);
  if (::tcsetattr(guard.fd_, TCSANOW, &raw) != 0)
    return std::unexpected(sys_error(errno, "could not be put into raw mode"));
  if (auto w = write_sequence(guard.fd_, kEnterModes); !w) return w;
  if (guard.full_screen_) {
    if (auto w = write_sequence(guard.fd_, kEnterFullScreen); !w) return w;
    guard.alternate_screen_ = true;
  }
  g_terminal_active.store(true);
  g_alternate_screen_active.store(guard.alternate_screen_);
  return {};
}

void restore_terminal_on_panic() {
  if (!g_terminal_active.exchange(false)) return;
  const int fd = g_terminal_fd.load();
  if (g_alternate_screen_active.exchange(false)) (void)write_fully(fd, kLeaveFullScreen);
  (void)write_fully(fd, kFatalClear);
  (void)write_fully(fd, kLeaveModes);
  if (const termios* saved = g_saved_terminal_attributes.load(std::memory_order_acquire))
    (void)::tcsetattr(fd, TCSANOW, saved);
}

}  // namespace vx::tui
