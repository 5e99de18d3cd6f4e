// Line readers of the sign-ins. Standard input is read with read(2) one byte at a time:
// nothing is buffered past the line, so a chooser answer and a key that follow each other
// on a pipe reach their own readers.
#include "cli/login/key_entry.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/login/console.h"
#include "cli/std_writes.h"
#include "platform/sigint.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {

void StdoutConsole::write(std::string_view text) { write_stdout(text); }

void ShownBufferConsole::write(std::string_view text) {
  write_stdout(text);
  out_ += text;
}

namespace {

constexpr size_t kKeyCap = 65536;

enum class ReadEnd { Line, EndOfInput, Failed };

// Appends up to `cap` bytes, stopping after a line end. A signal interrupts the wait only
// when it was Ctrl+C under the sign-in's handler; any other is resumed.
ReadEnd read_line_into(std::string& out, size_t cap, int& error) {
  while (out.size() < cap) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n == 1) {
      out.push_back(c);
      if (c == '\n') return ReadEnd::Line;
      continue;
    }
    if (n == 0) return ReadEnd::EndOfInput;
    if (errno == EINTR && !platform::sigint_seen()) continue;
    if (errno == EBADF) return ReadEnd::EndOfInput;
    error = errno;
    return ReadEnd::Failed;
  }
  return ReadEnd::Line;
}

}  // namespace

std::mutex& stdin_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> read_stdin_line() {
  std::lock_guard hold(stdin_lock());
  std::string line;
  int error = 0;
  if (read_line_into(line, SIZE_MAX, error) == ReadEnd::Failed) return std::nullopt;
  if (!platform::utf8_is_valid(line)) return std::nullopt;
  return line;
}

std::string read_hidden_line() {
  termios saved{};
  if (tcgetattr(0, &saved) != 0) return read_stdin_line().value_or(std::string());
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  (void)tcsetattr(0, TCSANOW, &quiet);
  auto line = read_stdin_line();
  // Put back even after Ctrl+C: a terminal left without echo is the worst end of a prompt.
  (void)tcsetattr(0, TCSANOW, &saved);
  return line.value_or(std::string());
}

std::expected<std::string, std::string> read_key_from_stdin(std::string_view value) {
  if (value != "-") return std::string(value);
  std::lock_guard hold(stdin_lock());
  std::string line;
  int error = 0;
  if (read_line_into(line, kKeyCap, error) == ReadEnd::Failed)
    return std::unexpected(
        std::string("--key -: the key was not read from stdin: ") +
        (platform::sigint_seen() ? std::string("Ctrl+C") : std::string(std::strerror(error))));
  if (!platform::utf8_is_valid(line))
    return std::unexpected(
        std::string("--key -: the key was not read from stdin: stream did not contain valid UTF-8"));
  return std::string(platform::trim_unicode_space(line));
}

}  // namespace vx::cli
