#include "platform/pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/thread.h"

namespace vx::platform {

namespace {

// Past this size the pages are mapped by a few threads side by side: a fresh
// page is zeroed by whoever maps it, and megabytes of zeroing on the calling
// thread alone kept the whole program waiting.
constexpr uintptr_t kSharedBytes = 8 * 1024 * 1024;
constexpr unsigned kSharedThreads = 4;

#if defined(__GLIBC__)
// Blocks up to this size come from the heap; its top is given back past twice that.
constexpr int kLargeBlock = 32 * 1024 * 1024;
// A block this large, freed, makes glibc look at its heap's top (64 KiB and up).
constexpr size_t kTrimProbe = 128 * 1024;
#endif

}  // namespace

void prefer_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = whole_huge_pages(start);
  const uintptr_t to = (start + size) & ~(kHugePageBytes - 1);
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
    return std::clamp<uintptr_t>(whole_huge_pages(at), from, to);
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

char* map_huge_room(size_t bytes) {
  const size_t whole = whole_huge_pages(bytes);
  // One huge page more than asked, so that a boundary falls within; the
  // ends past it are given back.
  void* mapped = ::mmap(nullptr, whole + kHugePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = whole_huge_pages(start);
  if (aligned > start) (void)::munmap(mapped, aligned - start);
  const uintptr_t tail = start + kHugePageBytes - aligned;
  if (tail > 0) (void)::munmap(reinterpret_cast<void*>(aligned + whole), tail);
  char* at = reinterpret_cast<char*>(aligned);
  prefer_huge_pages(at, whole);
  return at;
}

HugeRegion::HugeRegion(size_t bytes) : data_(map_huge_room(bytes)) {
  if (data_) size_ = whole_huge_pages(bytes);
}

HugeRegion::~HugeRegion() {
  if (data_) (void)::munmap(data_, size_);
}

void keep_large_blocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargeBlock);
  // Every thread that allocates at once gets a heap of its own up to eight per processor,
  // and the free top of a thread's heap is never given back by a trim: after an index build
  // over 100,000 files, eight such heaps held 240 MB of free memory while the session
  // idled. Two heaps keep that to one, and the build was no slower on them.
  mallopt(M_ARENA_MAX, 2);
#endif
}

void give_back_free_memory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void give_back_thread_heap() {
#if defined(__GLIBC__)
  // malloc_trim gives back the free pages inside every heap and the main
  // heap's top, but never the top of a thread's own heap: there the last
  // request's body stayed resident between turns, as large as the whole
  // conversation. Freeing a block into that top while the trim threshold is
  // low makes glibc shrink it; the threshold goes back at once, so the turns
  // keep reusing their large blocks.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimProbe));
  if (void* probe = ::malloc(kTrimProbe)) {
    // The write keeps the pair from being optimised away.
    static_cast<volatile char*>(probe)[0] = 0;
    ::free(probe);
  }
  mallopt(M_TRIM_THRESHOLD, 2 * kLargeBlock);
#endif
}

}  // namespace vx::platform
