#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/thread.h"

namespace vx::platform {

namespace {

// A region this large is asked for in huge pages where the kernel gives them
// on request: far fewer faults, each an exit on a virtual machine.
constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
// Past this size the pages are mapped by a few threads side by side: a fresh
// page is zeroed by whoever maps it, and megabytes of zeroing on the calling
// thread alone kept the whole program waiting.
constexpr uintptr_t kSharedBytes = 8 * 1024 * 1024;
constexpr unsigned kSharedThreads = 4;

}  // namespace

void prefer_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + size) & ~(kHugePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void map_for_writing(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(data);
  prefer_huge_pages(data, size);
  const uintptr_t from = (start + page - 1) & ~(page - 1);
  const uintptr_t to = (start + size) & ~(page - 1);
  if (to <= from) return;
  const auto threads = static_cast<unsigned>(
      to - from < kSharedBytes ? 1 : std::min(kSharedThreads, usable_processors()));
  // Each piece starts on a huge page's boundary, so no huge page is split
  // between two threads.
  const auto cut = [&](unsigned k) {
    if (k == 0) return from;
    if (k == threads) return to;
    const uintptr_t at = from + (to - from) / threads * k;
    return std::clamp((at + kHugePage - 1) & ~(kHugePage - 1), from, to);
  };
  run_side_by_side(threads, [&](unsigned k) {
    const uintptr_t lo = cut(k), hi = cut(k + 1);
    if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vx::platform
