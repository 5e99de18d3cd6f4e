// Taking the terminal over (raw mode, reports, keyboard protocol, and in full
// screen the alternate screen and mouse) and giving it back exactly as it was
// found: at the end, around a child program, and on a fatal error.
#pragma once

#include <termios.h>

#include <expected>
#include <string>
#include <string_view>

namespace vx::tui {

// Bracketed paste, focus reports, in-band size reports, keyboard-protocol
// flags 1 pushed, and the background-colour query.
inline constexpr std::string_view kEnterModes =
    "\x1b[?2004h\x1b[?1004h\x1b[?2048h\x1b[>1u\x1b]11;?\x1b\\";
// Alternate screen, button-event mouse tracking, SGR mouse format.
inline constexpr std::string_view kEnterFullScreen = "\x1b[?1049h\x1b[?1002h\x1b[?1006h";
inline constexpr std::string_view kLeaveFullScreen = "\x1b[?1006l\x1b[?1002l\x1b[?1049l";
// Undoes kEnterModes in reverse order; nothing undoes the query.
inline constexpr std::string_view kLeaveModes = "\x1b[<u\x1b[?2048l\x1b[?1004l\x1b[?2004l";
// Carriage return, then erase to the end of the screen: the fatal report
// starts on a clean line.
inline constexpr std::string_view kFatalClear = "\r\x1b[J";

struct TerminalError {
  int sys_errno = 0;    // 0 when no system call failed
  std::string message;  // a whole sentence for the person
};

// What terminal_enter changed and how to undo it. Belongs to the interface
// thread. Ending it gives the terminal back (terminal_leave) and closes the
// duplicate descriptor. Movable, not copyable.
class TerminalGuard {
 public:
  TerminalGuard() = default;
  TerminalGuard(TerminalGuard&& other) noexcept;
  TerminalGuard& operator=(TerminalGuard&& other) noexcept;
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  ~TerminalGuard();

  // A duplicate of the terminal's descriptor, owned by the guard; frames are
  // written through it. -1 for an empty guard.
  int fd() const { return fd_; }
  bool full_screen() const { return full_screen_; }
  bool alternate_screen() const { return alternate_screen_; }
  const termios& saved() const { return saved_; }

 private:
  friend std::expected<TerminalGuard, TerminalError> terminal_enter_on(int, bool);
  friend void terminal_leave(TerminalGuard&);
  friend std::expected<void, TerminalError> terminal_suspend(TerminalGuard&);
  friend std::expected<void, TerminalError> terminal_resume(TerminalGuard&);
  friend void terminal_mark_alternate_left(TerminalGuard&);
  void release();

  termios saved_{};
  int fd_ = -1;
  bool full_screen_ = false;
  bool alternate_screen_ = false;
};

// Takes the terminal on standard output over. Fails with "stdout is not a
// terminal" when it is none, or with the system error of the step that
// failed; the terminal is then left as it was found.
[[nodiscard]] std::expected<TerminalGuard, TerminalError> terminal_enter(bool full_screen);
// The same on another descriptor (a pseudo-terminal in tests). The fatal hook
// gives back the terminal on the descriptor of the latest enter.
[[nodiscard]] std::expected<TerminalGuard, TerminalError> terminal_enter_on(int fd,
                                                                            bool full_screen);

// Gives the terminal back and discards input nobody read, so replies and keys
// typed during the shutdown do not reach the shell. Never fails; leaving
// twice, or after the fatal hook gave the terminal back, does nothing.
void terminal_leave(TerminalGuard& guard);

// The alternate screen was left by bytes the caller wrote itself (the
// transcript printed into the normal screen at the end): neither leaving nor
// the fatal hook leaves it again, which would print over that transcript.
void terminal_mark_alternate_left(TerminalGuard& guard);

// Gives the terminal to a child program for a while, keeping typed-ahead
// input; the guard stays valid. The first failing step's error is returned.
[[nodiscard]] std::expected<void, TerminalError> terminal_suspend(TerminalGuard& guard);
// Takes the terminal back after terminal_suspend.
[[nodiscard]] std::expected<void, TerminalError> terminal_resume(TerminalGuard& guard);

// The body of the fatal hook (fatal signals and std::terminate), installed by
// the first terminal_enter of the process: when the terminal is taken over it
// leaves full screen, clears below the cursor, leaves the modes and restores
// the saved attributes. Async-signal-safe; does nothing the second time.
void restore_terminal_on_panic();

// Writes all of `bytes`, going on after short writes, interruptions and a
// full non-blocking descriptor. Async-signal-safe. False on another error or
// when the descriptor stays full for a second.
bool write_fully(int fd, std::string_view bytes);

}  // namespace vx::tui
