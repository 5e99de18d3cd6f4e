#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vx::test {

TEST(Binary, VersionLineNamesTheProgramAndEndsWithUtc) {
  for (const char* flag : {"-V", "--version"}) {
    auto r = run_command(program_path() + " " + flag);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vexmoor ", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with(" UTC\n")) << r.out;
  }
}

}  // namespace vx::test
