// Room mapped for a few threads' scratch: on a huge page's boundary (so that
// its first write can bring in a whole huge page) and whole huge pages long.
#include "platform/pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vx::platform {

namespace {

// Whether every page of [at, at + size) is mapped. mincore answers ENOMEM for
// a page that is not, where a load would fault (and a sanitizer would report
// it before the test could).
bool all_mapped(const char* at, size_t size) {
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  return ::mincore(const_cast<char*>(at), size, resident.data()) == 0;
}

}  // namespace

TEST(HugeRegion, StartsOnABoundaryAndIsWholeHugePages) {
  HugeRegion region(3 * kHugePageBytes + 1);
  ASSERT_NE(region.data(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region.data()) % kHugePageBytes, 0u);
  EXPECT_EQ(region.size(), 4 * kHugePageBytes);
  // Writable from its first byte to its last.
  region.data()[0] = 'a';
  region.data()[region.size() - 1] = 'z';
  std::memset(region.data() + kHugePageBytes, 'm', 4096);
  EXPECT_EQ(region.data()[0], 'a');
  EXPECT_EQ(region.data()[region.size() - 1], 'z');
  EXPECT_EQ(region.data()[kHugePageBytes + 4095], 'm');
}

// The room is cut from a mapping of its own: all of its extent is mapped,
// and the mapping just above it (placed there on purpose) keeps every page
// and byte. A room cut past the end of what was mapped would run into that
// neighbour, or give part of it back to the system.
TEST(HugeRoom, IsAllItsOwnAndLeavesTheMappingAboveItWhole) {
  constexpr size_t kAbove = kHugePageBytes;
  for (size_t bytes : {size_t{1}, kHugePageBytes, 3 * kHugePageBytes + 1}) {
    const size_t whole = whole_huge_pages(bytes);
    std::vector<std::pair<char*, size_t>> held;
    bool beside = false;
    // The system maps at the top of the highest hole that fits: a hole made
    // just below a mapping of ours is it, unless a higher hole fits the room
    // too; each room kept fills such a hole, so a few tries reach ours.
    for (int attempt = 0; attempt < 32 && !beside; ++attempt) {
      const size_t hole = whole + 2 * kHugePageBytes;
      void* probe = ::mmap(nullptr, hole + kAbove, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      ASSERT_NE(probe, MAP_FAILED);
      char* above = static_cast<char*>(probe) + hole;
      ASSERT_EQ(::munmap(probe, hole), 0);
      held.emplace_back(above, kAbove);
      std::memset(above, 'n', kAbove);

      char* room = map_huge_room(bytes);
      ASSERT_NE(room, nullptr) << bytes;
      held.emplace_back(room, whole);
      beside = room < above && room + whole + 3 * kHugePageBytes >= above;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(room) % kHugePageBytes, 0u) << bytes;
      ASSERT_TRUE(all_mapped(room, whole)) << bytes;
      ASSERT_TRUE(room + whole <= above || room >= above + kAbove) << bytes;
      ASSERT_TRUE(all_mapped(above, kAbove)) << bytes << " attempt " << attempt;
      EXPECT_EQ(above[0], 'n') << bytes;
      EXPECT_EQ(above[kAbove - 1], 'n') << bytes;
      // Written from end to end, the room leaves its neighbour as it was.
      std::memset(room, 'r', whole);
      EXPECT_EQ(above[0], 'n') << bytes;
    }
    EXPECT_TRUE(beside) << "no room was mapped just below the mapping made for it, " << bytes;
    for (const auto& [at, size] : held) ::munmap(at, size);
  }
}

}  // namespace vx::platform
