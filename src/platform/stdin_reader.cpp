#include "platform/stdin_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::expected<size_t, InputError> InterruptibleReader::read(char* out, size_t n) {
  blocked_.exchange(true);
  struct Lower {
    std::atomic<bool>& flag;
    ~Lower() { flag.exchange(false); }
  } lower{blocked_};
  if (cancel_.is_set()) return std::unexpected(InputError{0, "interrupted"});
  if (pos_ == len_ && n >= buf_.size()) return raw_read(fd_, out, n);
  if (pos_ == len_) {
    auto got = raw_read(fd_, buf_.data(), buf_.size());
    if (!got) return got;
    pos_ = 0;
    len_ = *got;
  }
  const size_t take = std::min(n, len_ - pos_);
  std::memcpy(out, buf_.data() + pos_, take);
  pos_ += take;
  return take;
}

std::expected<bool, InputError> InterruptibleReader::read_line(std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    auto got = read(&c, 1);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return !line.empty();
    if (c == '\n') return true;
    line.push_back(c);
  }
}

}  // namespace vx::platform
