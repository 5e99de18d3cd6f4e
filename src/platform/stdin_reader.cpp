#include "platform/stdin_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vx::platform {

namespace {

std::expected<size_t, InputError> raw_read(int fd, char* out, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, out, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    const int e = errno;
    return std::unexpected(InputError{e, std::string("cannot read the input: ") + strerror(e)});
  }
}

}  // namespace

// The guard is up only around a read of the descriptor itself, and the cancel flag is
// looked at before each one, so a signal can always end a read that nothing would wake.
struct InputGuard {
  std::atomic<bool>& flag;
  explicit InputGuard(std::atomic<bool>& f) : flag(f) { flag.exchange(true); }
  ~InputGuard() { flag.exchange(false); }
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;
};

std::expected<size_t, InputError> InterruptibleReader::fill() {
  InputGuard guard(blocked_);
  if (cancel_.is_set()) return std::unexpected(InputError{0, "interrupted"});
  auto got = raw_read(fd_, buf_.data(), buf_.size());
  if (!got) return got;
  pos_ = 0;
  len_ = *got;
  return *got;
}

std::expected<size_t, InputError> InterruptibleReader::read(char* out, size_t n) {
  if (cancel_.is_set()) return std::unexpected(InputError{0, "interrupted"});
  if (pos_ == len_ && n >= buf_.size()) {
    InputGuard guard(blocked_);
    if (cancel_.is_set()) return std::unexpected(InputError{0, "interrupted"});
    return raw_read(fd_, out, n);
  }
  if (pos_ == len_) {
    auto got = fill();
    if (!got) return got;
  }
  const size_t take = std::min(n, len_ - pos_);
  std::memcpy(out, buf_.data() + pos_, take);
  pos_ += take;
  return take;
}

std::expected<bool, InputError> InterruptibleReader::read_line(std::string& line) {
  auto got = read_bounded_line(line, SIZE_MAX);
  if (!got) return std::unexpected(got.error());
  return *got != LineRead::End;
}

std::expected<InterruptibleReader::LineRead, InputError> InterruptibleReader::read_bounded_line(
    std::string& line, size_t most) {
  line.clear();
  if (cancel_.is_set()) return std::unexpected(InputError{0, "interrupted"});
  bool over = false;
  for (;;) {
    if (pos_ == len_) {
      auto got = fill();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) {
        if (over) return LineRead::TooLong;
        return line.empty() ? LineRead::End : LineRead::Line;
      }
    }
    const char* from = buf_.data() + pos_;
    const size_t avail = len_ - pos_;
    const auto* feed = static_cast<const char*>(std::memchr(from, '\n', avail));
    const size_t take = feed != nullptr ? static_cast<size_t>(feed - from) : avail;
    if (!over && take > most - line.size()) {
      over = true;
      std::string().swap(line);  // give the memory back: the rest is dropped as it comes
    }
    if (!over) line.append(from, take);
    pos_ += take;
    if (feed != nullptr) {
      ++pos_;
      return over ? LineRead::TooLong : LineRead::Line;
    }
  }
}

}  // namespace vx::platform
