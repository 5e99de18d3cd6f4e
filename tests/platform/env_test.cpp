#include "platform/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace vx::platform {
namespace VX_UNITY_ID {

TEST(PairListEnv, FirstPairWinsAndSnapshotIsTheSameList) {
  auto pairs = make_env_pairs({{"A", "1"}, {"B", "2"}, {"A", "3"}});
  PairListEnv env(pairs);
  EXPECT_EQ(env.lookup("A"), "1");
  EXPECT_EQ(env.lookup("B"), "2");
  EXPECT_EQ(env.lookup("a"), std::nullopt);
  EXPECT_EQ(env.snapshot(), pairs);
  EXPECT_FALSE(env.stdin_is_terminal());
}

TEST(ProcessEnv, InvalidUtf8CountsAsUnsetAndSnapshotIsMadeOnce) {
  ::setenv("VX_TEST_GOOD", "value", 1);
  ::setenv("VX_TEST_BAD", "caf\xE9", 1);
  ::unsetenv("VX_TEST_UNSET");
  const std::vector<std::string> names = {"VX_TEST_BAD", "VX_TEST_GOOD", "VX_TEST_UNSET"};
  ProcessEnv env(names);
  EXPECT_EQ(env.lookup("VX_TEST_GOOD"), "value");
  EXPECT_EQ(env.lookup("VX_TEST_BAD"), std::nullopt);
  EXPECT_EQ(env.lookup("VX_TEST_UNSET"), std::nullopt);

  EnvPairs snap = env.snapshot();
  ASSERT_EQ(snap->size(), 1u);
  EXPECT_EQ((*snap)[0], (EnvPair{"VX_TEST_GOOD", "value"}));
  // Later changes are seen by lookup but not by the once-made snapshot.
  ::setenv("VX_TEST_GOOD", "changed", 1);
  EXPECT_EQ(env.lookup("VX_TEST_GOOD"), "changed");
  EXPECT_EQ(env.snapshot(), snap);
  ::unsetenv("VX_TEST_GOOD");
  ::unsetenv("VX_TEST_BAD");
}

}  // namespace
}  // namespace vx::platform
