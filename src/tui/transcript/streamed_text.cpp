#include "tui/transcript/streamed_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace vx::tui {
namespace {

// Below this a string's few doublings cost less than the system calls of a mapping.
constexpr std::size_t kMappedFrom = 64 * 1024;
// A mapping's room is whole huge pages, reserved well ahead: pages not yet written cost
// nothing, and growing within the room moves nothing.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kFirstRoom = 16 * kHugePage;

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// An anonymous mapping of `room` bytes (a multiple of kHugePage) at an address the huge
// pages fit: a fault then gives a whole huge page at once where the system allows them,
// instead of one small page at a time (each a costly trip to the kernel, more so in a
// virtual machine).
char* map_room(std::size_t room) {
  const std::size_t asked = room + kHugePage;
  void* p = ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(p, aligned - start);
  const std::size_t tail = asked - (aligned - start) - room;
  if (tail > 0) ::munmap(reinterpret_cast<char*>(aligned) + room, tail);
  char* at = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)::madvise(at, room, MADV_HUGEPAGE);
#endif
  return at;
}

}  // namespace

StreamedText::StreamedText(const StreamedText& other) { append(other.view()); }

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

StreamedText::~StreamedText() { release(); }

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
    const std::size_t room = whole_huge_pages(std::max(kFirstRoom, 2 * (small_.size() + text.size())));
    mapped_ = map_room(room);
    room_ = room;
    std::memcpy(mapped_, small_.data(), small_.size());
    size_ = small_.size();
    std::string().swap(small_);
  } else if (size_ + text.size() > room_) {
    const std::size_t room = whole_huge_pages(std::max(2 * room_, size_ + text.size()));
    void* p = ::mremap(mapped_, room_, room, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mapped_ = static_cast<char*>(p);
    room_ = room;
  }
  std::memcpy(mapped_ + size_, text.data(), text.size());
  size_ += text.size();
}

}  // namespace vx::tui
