// A running job's age as the sidebar and the jobs window write it.
#include <gtest/gtest.h>

#include "tui/main/sidebar.h"

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(JobAge, SecondsThenWholeMinutesHoursAndDays) {
  struct Case {
    int64_t seconds;
    const char* want;
  };
  const Case cases[] = {{0, "0s"},    {59, "59s"},    {60, "1m"},    {95, "1m"},     {3599, "59m"},
                        {3600, "1h"}, {86399, "23h"}, {86400, "1d"}, {200000, "2d"}, {-5, "0s"}};
  const platform::MonoTime start{};
  for (const Case& c : cases) {
    std::string out;
    push_job_age(start + std::chrono::seconds(c.seconds), start, out);
    EXPECT_EQ(out, c.want) << c.seconds;
  }
  std::string none;
  push_job_age(std::nullopt, start, none);
  EXPECT_EQ(none, "0s");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
