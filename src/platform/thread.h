// Threads with a stack of a chosen size and a name the system shows (ps,
// top, a debugger), which std::thread cannot give.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vx::platform {

// The stack of the threads that run the interface's input and the session.
inline constexpr std::size_t kSessionThreadStack = 1'966'080;

// One thread. Not thread-safe itself: one owner starts, joins or detaches it.
// A thread still joinable when its owner goes is joined.
class Thread {
 public:
  Thread() = default;
  // Starts `body`. The name is cut to 15 bytes, the system's limit; a stack
  // size of 0 is the platform's default. The error is the errno of the start.
  [[nodiscard]] static std::expected<Thread, int> start(std::string_view name,
                                                        std::size_t stack_bytes,
                                                        std::move_only_function<void()> body);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  [[nodiscard]] bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

// The name as the system takes it: at most 15 bytes, never cut inside a
// UTF-8 sequence.
[[nodiscard]] std::string thread_name(std::string_view name);

// Runs `work(k)` for every k in [0, n), k > 0 each on a thread of its own
// and k = 0 on the calling thread (with any whose thread did not start);
// returns when all have run. For a large piece of work cut into a few parts.
void run_side_by_side(unsigned n, const std::function<void(unsigned)>& work);

// The processors this process may run on (its affinity, as `taskset` or a
// container's cpuset leaves it), at least one.
[[nodiscard]] unsigned usable_processors();

}  // namespace vx::platform
