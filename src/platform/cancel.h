// The one cancel-flag type: shared by reference, set by any thread, polled by workers.
#pragma once

#include <atomic>
#include <memory>

namespace vx::platform {

// Thread-safe. Cheap to copy; copies share one flag.
class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void set() const { flag_->store(true, std::memory_order_release); }
  void clear() const { flag_->store(false, std::memory_order_release); }
  bool is_set() const { return flag_->load(std::memory_order_acquire); }
  const std::atomic<bool>* raw() const { return flag_.get(); }
  friend bool operator==(const CancelFlag& a, const CancelFlag& b) { return a.flag_ == b.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace vx::platform
