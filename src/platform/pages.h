// Fresh memory mapped ahead of its first writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::platform {

// The size of a huge page where the kernel gives them on request: a region
// asked for in them faults far fewer times, each fault an exit on a virtual
// machine.
inline constexpr uintptr_t kHugePageBytes = 2 * 1024 * 1024;

// Maps the whole pages of [data, data + size) for writing in one call, where
// the first write to each would fault on its own: a megabyte written into
// fresh heap costs two to three times as much page by page on a virtual
// machine. Best effort: with an older kernel the writes fault as before.
void map_for_writing(void* data, size_t size);

// Asks for huge pages in the whole huge pages of [data, data + size), where
// the kernel gives them on request, without mapping any: a large place
// written by several threads faults in far fewer steps. Best effort.
void prefer_huge_pages(void* data, size_t size);

// `bytes` rounded up to whole huge pages.
inline constexpr size_t whole_huge_pages(size_t bytes) {
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// An anonymous mapping of `bytes` rounded up to whole huge pages, starting on
// a huge page's boundary and asked for in huge pages before anything is
// written to it: address space only until written. Null when the system would
// not map it; given back with munmap of its whole huge pages.
[[nodiscard]] char* map_huge_room(size_t bytes);

// Address space of its own that starts on a huge page's boundary and is
// asked for in huge pages before anything is written to it: scratch room that
// a few threads each write a little of costs a huge page each, where room
// from the heap cost a fault for each small page (the heap's own bookkeeping
// at a block's head held its first huge page to small pages). Empty when the
// system would not map it.
class HugeRegion {
 public:
  explicit HugeRegion(size_t bytes);
  ~HugeRegion();
  HugeRegion(const HugeRegion&) = delete;
  HugeRegion& operator=(const HugeRegion&) = delete;
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Called once at start: glibc maps each allocation over 128 KiB afresh and
// unmaps it when freed, raising that bound only after the first such free, so
// a tool's output of a megabyte and the request that carries it would be
// copied into new pages every time, and each page's first touch is dear (most
// of all in a virtual machine). Large blocks come from the heap instead, where
// freed ones are used again within a turn. Threads share two heaps.
void keep_large_blocks();

// Between turns: gives the free pages of every heap, and the main heap's top,
// back to the system.
void give_back_free_memory();

// Between turns, on a thread with a heap of its own (the session worker's,
// where a turn's request was built): gives that heap's free top back, which
// give_back_free_memory leaves.
void give_back_thread_heap();

}  // namespace vx::platform
