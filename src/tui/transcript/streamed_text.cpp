#include "tui/transcript/streamed_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/pages.h"

namespace vx::tui {
namespace {

// Below this a string's few doublings cost less than the system calls of a mapping.
constexpr std::size_t kMappedFrom = 64 * 1024;
// A mapping's room is whole huge pages, reserved well ahead: pages not yet written cost
// nothing, and growing within the room moves nothing.
constexpr std::size_t kFirstRoom = 16 * platform::kHugePageBytes;

}  // namespace

StreamedText::StreamedText(const StreamedText& other) {
  append(other.view());
}

StreamedText::StreamedText(StreamedText&& other) noexcept
    : small_(std::move(other.small_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)) {
  other.small_.clear();
}

StreamedText& StreamedText::operator=(const StreamedText& other) {
  if (this != &other) {
    StreamedText copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StreamedText& StreamedText::operator=(StreamedText&& other) noexcept {
  if (this != &other) {
    release();
    small_ = std::move(other.small_);
    other.small_.clear();
    mapped_ = std::exchange(other.mapped_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
  }
  return *this;
}

StreamedText::~StreamedText() {
  release();
}

void StreamedText::release() {
  if (mapped_) ::munmap(mapped_, room_);
  mapped_ = nullptr;
  size_ = room_ = 0;
}

void StreamedText::clear() {
  release();
  small_.clear();
}

void StreamedText::append(std::string_view text) {
  if (text.empty()) return;
  if (!mapped_) {
    if (small_.size() + text.size() < kMappedFrom) {
      small_ += text;
      return;
    }
    // Whole huge pages at an address they fit: a fault then gives a whole huge page at once
    // where the system allows them, instead of one small page at a time (each a costly trip
    // to the kernel, more so in a virtual machine).
    const std::size_t room =
        platform::whole_huge_pages(std::max(kFirstRoom, 2 * (small_.size() + text.size())));
    mapped_ = platform::map_huge_room(room);
    if (!mapped_) throw std::bad_alloc();
    room_ = room;
    std::memcpy(mapped_, small_.data(), small_.size());
    size_ = small_.size();
    std::string().swap(small_);
  } else if (size_ + text.size() > room_) {
    const std::size_t room = platform::whole_huge_pages(std::max(2 * room_, size_ + text.size()));
    void* p = ::mremap(mapped_, room_, room, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mapped_ = static_cast<char*>(p);
    room_ = room;
  }
  std::memcpy(mapped_ + size_, text.data(), text.size());
  size_ += text.size();
}

}  // namespace vx::tui
