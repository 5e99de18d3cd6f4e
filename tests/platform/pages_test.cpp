// Room mapped for a few threads' scratch: on a huge page's boundary (so that
// its first write can bring in a whole huge page) and whole huge pages long.
#include "platform/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vx::platform {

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

}  // namespace vx::platform
