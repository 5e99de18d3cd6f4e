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
#include <thread>
#include <utility>

namespace vx::platform {

// Why a wait for a value gave none.
enum class ChannelEnd : uint8_t { TimedOut, Closed };

// Thread-safe. A receiver blocks until a value arrives, the deadline passes,
// or the channel is closed and drained. `send` never blocks; `send_bounded`,
// for a sender that can outrun the receiver, folds into the last value queued
// or waits for room (see there).
template <typename T>
class Channel {
 public:
  Channel() = default;
  // `bound`: how many queued values make `send_bounded` wait; 0 never does.
  explicit Channel(std::size_t bound) : bound_(bound) {}

  // Returns false when the channel is closed; the value is dropped then.
  bool send(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
      urgent_ = true;
    }
    cv_.notify_one();
    return true;
  }

  // For a sender that can produce faster than the receiver takes (a turn's
  // streamed text): `fold(last, value)`, called under the channel's lock,
  // may take `value` into the last value still queued and say so; nothing is
  // queued then, and the receiver gets both as one. Otherwise the value is
  // queued once the channel holds fewer than `bound` values: the sender waits
  // for the receiver to take some. The receiving thread itself never waits
  // (it would wait for itself), and a close wakes a waiting sender, whose
  // value is then dropped with false. Only a sender the receiver never waits
  // for may call this: the input reader, whose pause the receiver awaits,
  // uses `send`.
  template <typename Fold>
  bool send_bounded(T value, Fold&& fold) {
    return send_bounded_made([&](T& last) { return fold(last, value); },
                             [&]() -> T&& { return std::move(value); });
  }

  // As send_bounded, for a value that costs more to build than to fold:
  // `fold_into(last)` takes it into the last value queued, and `make()`
  // builds it only when it is queued on its own. A value sent `lazy` does not
  // end the receiver's recv_patient_for: it is taken when that wait ends.
  template <typename FoldInto, typename Make>
  bool send_bounded_made(FoldInto&& fold_into, Make&& make, bool lazy = false) {
    bool wake = true;
    {
      std::unique_lock lock(mu_);
      if (closed_) return false;
      if (!queue_.empty() && fold_into(queue_.back())) return true;
      if (bound_ > 0 && queue_.size() >= bound_ && std::this_thread::get_id() != receiver_) {
        ++waiting_;
        room_.wait(lock, [&] { return closed_ || queue_.size() < bound_; });
        --waiting_;
        if (closed_) return false;
        // Another sender's value may be the last one now.
        if (!queue_.empty() && fold_into(queue_.back())) return true;
      }
      queue_.push_back(make());
      if (!lazy) urgent_ = true;
      wake = !lazy || !patient_;
    }
    if (wake) cv_.notify_one();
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

  // As recv_for, for a receiver that shows lazy values only at set times:
  // with nothing queued it waits the whole `timeout` unless a value that is
  // not lazy comes (or the channel closes), and lazy values sent meanwhile
  // fold or queue without waking it.
  template <typename Rep, typename Period>
  std::optional<T> recv_patient_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    if (queue_.empty()) {
      patient_ = true;
      urgent_ = false;
      cv_.wait_for(lock, timeout, [&] { return closed_ || urgent_; });
      patient_ = false;
    }
    return pop_locked();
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
    room_.notify_all();
  }

  // Whether a value still waiting to be taken satisfies `pred` (called under the lock).
  template <typename Pred>
  bool any_queued(Pred&& pred) const {
    std::lock_guard lock(mu_);
    for (const T& v : queue_)
      if (pred(v)) return true;
    return false;
  }

  // How many values wait to be taken.
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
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
    if (last) {
      cv_.notify_all();
      room_.notify_all();
    }
  }

 private:
  // REQUIRES: mu_ held. The caller is the receiving thread.
  std::optional<T> pop_locked() {
    receiver_ = std::this_thread::get_id();
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    if (waiting_ > 0) room_.notify_one();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable room_;  // a bounded sender waits here for the receiver
  std::deque<T> queue_;           // guarded by mu_
  bool closed_ = false;           // guarded by mu_
  std::size_t senders_ = 0;       // guarded by mu_
  const std::size_t bound_ = 0;
  std::size_t waiting_ = 0;   // bounded senders waiting for room; guarded by mu_
  bool patient_ = false;      // the receiver is in recv_patient_for; guarded by mu_
  bool urgent_ = false;       // a value that ends a patient wait came; guarded by mu_
  std::thread::id receiver_;  // the thread that last took or waited; guarded by mu_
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
