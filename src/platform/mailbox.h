// The text mailbox between the interface, the session worker and the model-request step: the
// latest posted text with a post counter, and at most one pending request that a new post
// discards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vx::platform {

// A byte buffer handed back and forth by reference counting; the request writer's buffer
// lives in one so that a discarded request gives its memory back to the next one.
using SharedBufferCell = std::shared_ptr<std::optional<std::string>>;

struct PendingRequest {
  std::string first;
  std::string second;
  SharedBufferCell cell;
};

// Thread-safe; shared between threads through std::shared_ptr.
class TextMailbox {
 public:
  // Counts the post, drops a pending request, keeps a copy of the text and wakes every waiter.
  void post_latest_text(std::string_view text);
  // Takes the pending request out. Answers the cell's buffer when the request held the cell's
  // last reference; otherwise none.
  [[nodiscard]] std::optional<std::string> take_pending_request();
  // Places a request, replacing one that was pending.
  void set_pending_request(PendingRequest request);

  [[nodiscard]] std::string latest() const;
  [[nodiscard]] std::uint64_t posts() const;
  // Waits until the post counter differs from `seen` or the time is up; answers the counter.
  std::uint64_t wait_for_post(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable wake_;
  std::optional<PendingRequest> pending_;  // guarded by lock_
  std::string latest_;                     // guarded by lock_
  std::uint64_t posts_ = 0;                // guarded by lock_
};

// The free-function forms used across modules.
inline void post_latest_text(TextMailbox& m, std::string_view text) {
  m.post_latest_text(text);
}
[[nodiscard]] inline std::optional<std::string> take_pending_request(TextMailbox& m) {
  return m.take_pending_request();
}

}  // namespace vx::platform
