// A bounded byte ring that keeps the newest bytes: the tail of a captured
// stream and a job's in-memory output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vx::tools {

// Not thread-safe; its owner's lock guards it.
class ByteRing {
 public:
  explicit ByteRing(size_t capacity = 0) : cap_(capacity) {}
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  void clear() {
    start_ = 0;
    size_ = 0;
  }
  // Appends, dropping the oldest bytes beyond the capacity.
  void push(std::string_view bytes) {
    if (cap_ == 0) return;
    if (buf_.size() < cap_) buf_.resize(cap_);
    if (bytes.size() >= cap_) {
      bytes = bytes.substr(bytes.size() - cap_);
      std::copy(bytes.begin(), bytes.end(), buf_.begin());
      start_ = 0;
      size_ = cap_;
      return;
    }
    size_t drop = size_ + bytes.size() > cap_ ? size_ + bytes.size() - cap_ : 0;
    start_ = (start_ + drop) % cap_;
    size_ -= drop;
    size_t end = (start_ + size_) % cap_;
    size_t first = std::min(bytes.size(), cap_ - end);
    std::copy(bytes.begin(), bytes.begin() + first, buf_.begin() + end);
    std::copy(bytes.begin() + first, bytes.end(), buf_.begin());
    size_ += bytes.size();
  }
  // Drops the `n` oldest bytes.
  void drop_front(size_t n) {
    n = std::min(n, size_);
    start_ = cap_ ? (start_ + n) % cap_ : 0;
    size_ -= n;
  }
  // The byte at position `i` (0 = oldest); `i` below size().
  char at(size_t i) const { return buf_[(start_ + i) % cap_]; }
  // The bytes from position `from` (0 = oldest) to the end, oldest first.
  std::string copy(size_t from = 0) const {
    std::string out;
    if (from >= size_) return out;
    out.reserve(size_ - from);
    for (size_t i = from; i < size_;) {
      size_t at = (start_ + i) % cap_;
      size_t run = std::min(size_ - i, cap_ - at);
      out.append(buf_.data() + at, run);
      i += run;
    }
    return out;
  }

 private:
  size_t cap_;
  std::vector<char> buf_;
  size_t start_ = 0;
  size_t size_ = 0;
};

}  // namespace vx::tools
