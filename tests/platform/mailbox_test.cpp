#include "platform/mailbox.h"

#include <gtest/gtest.h>

#include <thread>

namespace vx::platform {
namespace VX_UNITY_ID {

PendingRequest request_with(SharedBufferCell cell) {
  return {"prompt", "model", std::move(cell)};
}

TEST(TextMailbox, PostDiscardsThePendingRequest) {
  TextMailbox m;
  m.set_pending_request(request_with(std::make_shared<std::optional<std::string>>("buf")));
  post_latest_text(m, "hello");
  EXPECT_EQ(m.latest(), "hello");
  EXPECT_EQ(m.posts(), 1u);
  EXPECT_EQ(take_pending_request(m), std::nullopt);
}

TEST(TextMailbox, TakeAnswersTheBufferOnlyWhenItsLastHolder) {
  TextMailbox m;
  EXPECT_EQ(take_pending_request(m), std::nullopt);

  m.set_pending_request(request_with(std::make_shared<std::optional<std::string>>("kept")));
  EXPECT_EQ(take_pending_request(m), "kept");
  EXPECT_EQ(take_pending_request(m), std::nullopt);  // taken out

  auto shared = std::make_shared<std::optional<std::string>>("shared");
  m.set_pending_request(request_with(shared));
  EXPECT_EQ(take_pending_request(m), std::nullopt);  // someone else still holds the cell
  EXPECT_EQ(shared.use_count(), 1);

  m.set_pending_request(request_with(std::make_shared<std::optional<std::string>>()));
  EXPECT_EQ(take_pending_request(m), std::nullopt);  // the cell holds no buffer
}

TEST(TextMailbox, WaitersWakeOnPost) {
  auto m = std::make_shared<TextMailbox>();
  const std::uint64_t seen = m->posts();
  std::thread poster([m] { m->post_latest_text("news"); });
  EXPECT_EQ(m->wait_for_post(seen, std::chrono::seconds(10)), seen + 1);
  poster.join();
  EXPECT_EQ(m->latest(), "news");
  // Nothing new: the wait ends at its time-out with the same count.
  EXPECT_EQ(m->wait_for_post(seen + 1, std::chrono::milliseconds(1)), seen + 1);
}

}  // namespace
}  // namespace vx::platform
