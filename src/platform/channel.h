// The one multi-producer channel type: any thread sends, one thread receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace vx::platform {

// Why a wait for a value gave none.
enum class ChannelEnd : uint8_t { TimedOut, Closed };

// Thread-safe. Senders never block; a receiver blocks until a value arrives,
// the deadline passes, or the channel is closed and drained.
template <typename T>
class Channel {
 public:
  // Returns false when the channel is closed; the value is dropped then.
  bool send(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Blocks for the next value; none once closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // Waits at most `timeout`; none on time-out or when closed and empty.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // Waits at most `timeout`, and says whether nothing came yet or nothing ever
  // will: a value still queued is handed out before the close is reported.
  template <typename Rep, typename Period>
  std::expected<T, ChannelEnd> recv_wait(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    if (auto v = pop_locked()) return std::move(*v);
    return std::unexpected(closed_ ? ChannelEnd::Closed : ChannelEnd::TimedOut);
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mu_);
    return pop_locked();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Counted by Sender: the channel closes when the last counted sender goes.
  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    bool last = false;
    {
      std::lock_guard lock(mu_);
      last = senders_ > 0 && --senders_ == 0;
      if (last) closed_ = true;
    }
    if (last) cv_.notify_all();
  }

 private:
  // REQUIRES: mu_ held.
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
  std::size_t senders_ = 0;  // guarded by mu_
};

// A sending end that counts: copies count too, and when the last one is
// dropped the channel closes, so a receiver never waits for a sender that
// is gone.
template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {
    if (channel_) channel_->add_sender();
  }
  Sender(const Sender& other) : Sender(other.channel_) {}
  Sender(Sender&& other) noexcept : channel_(std::move(other.channel_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the channel is closed or this end was dropped.
  bool send(T value) const { return channel_ && channel_->send(std::move(value)); }
  void reset() {
    if (channel_) channel_->drop_sender();
    channel_.reset();
  }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

}  // namespace vx::platform
