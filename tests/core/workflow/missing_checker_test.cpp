#include "core/workflow/missing_checker.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(MissingCheckerBackend, EverySendFailsWithTheSameTextAndTouchesNothing) {
  MissingCheckerBackend backend;
  int calls = 0;
  auto sink = [&](std::string_view) { ++calls; };
  auto first = backend.send_turn("", ai::Duration::zero(), sink);
  backend.set_cancel_flag(platform::CancelFlag());
  backend.set_first_answer_limit(std::chrono::seconds(5));
  backend.warm_up();
  auto later = backend.send_turn("{\"model\":\"x\"}", std::chrono::seconds(30), sink);
  ASSERT_FALSE(first);
  ASSERT_FALSE(later);
  EXPECT_EQ(first.error(), "a workflow's check has no checker model");
  EXPECT_EQ(later.error(), first.error());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(backend.backend_wire(), ai::Wire::Anthropic);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
