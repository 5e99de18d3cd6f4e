// A buffered reader of standard input (or any descriptor) that an interrupt
// can end: while a read runs, the process-wide "blocked on input" flag is
// raised, so that the interrupt handler ends the process at once instead of
// waiting for a read nothing would wake; and no read starts once the
// session's cancel flag is set. Used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace vx::platform {

struct InputError {
  int sys_errno = 0;  // 0 for "interrupted"
  std::string message;
};

class InterruptibleReader {
 public:
  InterruptibleReader(int fd, CancelFlag cancel, std::atomic<bool>& blocked_on_input,
                      size_t buffer_size = 8192)
      : fd_(fd), cancel_(std::move(cancel)), blocked_(blocked_on_input), buf_(buffer_size) {}

  // Up to `n` bytes; 0 at the end of input.
  [[nodiscard]] std::expected<size_t, InputError> read(char* out, size_t n);
  // One line without its "\n"; false at the end of input with nothing read.
  [[nodiscard]] std::expected<bool, InputError> read_line(std::string& line);

  enum class LineRead : uint8_t { Line, TooLong, End };
  // One line without its "\n" into `line`, or End at the end of input with nothing read.
  // A line longer than `most` bytes is dropped as it arrives, never held whole: `line` is
  // left empty and TooLong comes back once its line feed (or the end of input) is reached,
  // so the next call reads the next line.
  [[nodiscard]] std::expected<LineRead, InputError> read_bounded_line(std::string& line,
                                                                      size_t most);

 private:
  // Refills the empty buffer with one read; 0 at the end of input.
  [[nodiscard]] std::expected<size_t, InputError> fill();

  int fd_;
  CancelFlag cancel_;
  std::atomic<bool>& blocked_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace vx::platform
