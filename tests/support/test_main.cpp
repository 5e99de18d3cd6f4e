// The entry of every test program: GoogleTest's own, with the skip policy of
// skip_policy.h deciding the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/skip_policy.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  vx::test::install_skip_policy();
  return vx::test::skip_policy_exit_status(RUN_ALL_TESTS());
}
