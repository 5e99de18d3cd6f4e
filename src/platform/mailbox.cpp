// Mailbox operations. A dropped request releases its texts and its hold on the buffer cell
// outside the lock, so a waiter is never held up by freeing memory.
#include "platform/mailbox.h"

namespace vx::platform {

void TextMailbox::post_latest_text(std::string_view text) {
  std::optional<PendingRequest> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++posts_;
    dropped.swap(pending_);
    latest_.assign(text);
  }
  wake_.notify_all();
}

std::optional<std::string> TextMailbox::take_pending_request() {
  std::optional<PendingRequest> taken;
  {
    std::lock_guard<std::mutex> g(lock_);
    taken.swap(pending_);
  }
  if (!taken || !taken->cell) return std::nullopt;
  SharedBufferCell cell = std::move(taken->cell);
  taken.reset();
  if (cell.use_count() != 1) return std::nullopt;
  return std::move(*cell);
}

void TextMailbox::set_pending_request(PendingRequest request) {
  std::optional<PendingRequest> replaced(std::move(request));
  {
    std::lock_guard<std::mutex> g(lock_);
    pending_.swap(replaced);
  }
}

std::string TextMailbox::latest() const {
  std::lock_guard<std::mutex> g(lock_);
  return latest_;
}

std::uint64_t TextMailbox::posts() const {
  std::lock_guard<std::mutex> g(lock_);
  return posts_;
}

std::uint64_t TextMailbox::wait_for_post(std::uint64_t seen,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(lock_);
  wake_.wait_for(g, timeout, [&] { return posts_ != seen; });
  return posts_;
}

}  // namespace vx::platform
