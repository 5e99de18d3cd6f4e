// Reset durations of rate-limit headers.
#include <gtest/gtest.h>

#include "ai/money/limits.h"

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(ResetDuration, Texts) {
  struct Case {
    const char* text;
    std::optional<uint32_t> want;
  } cases[] = {{"1s", 1},
               {"6m0s", 360},
               {"1m30.5s", 90},
               {"250ms", 0},
               {"2h", 7200},
               {"1.5h", 5400},
               {" 3d ", 259200},
               {"12", std::nullopt},
               {"5x", std::nullopt},
               {"4294967296s", std::nullopt},
               {"", std::nullopt},
               {"  ", std::nullopt},
               {"1.2.3s", std::nullopt},
               {".s", std::nullopt},
               {"10us5ns", 0},
               {"4294967295s", 4294967295u}};
  for (const Case& c : cases) EXPECT_EQ(parse_reset_duration(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vx::ai
