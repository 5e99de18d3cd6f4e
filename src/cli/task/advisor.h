// The advisor of /ask: each question runs as a subagent of the `advisor` type on a
// vexmoor-advisor thread of its own, at most four at once; its events and its answer go to the
// interface.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/task/task.h"
#include "core/worker/types.h"
#include "platform/thread.h"

namespace vx::cli {

// At most this many advisor questions run at once.
inline constexpr uint32_t kAdvisorsAtOnce = 4;

// Owned by the session; used from the session worker's thread. The advisor threads share only
// the count of questions under way (atomic) and the closing flag with it.
class SubagentSpawner {
 public:
  explicit SubagentSpawner(std::shared_ptr<ProcessSubagentRunner> runner);
  ~SubagentSpawner();
  SubagentSpawner(const SubagentSpawner&) = delete;
  SubagentSpawner& operator=(const SubagentSpawner&) = delete;

  // Starts the advisor for one question; the sentence for the person when it does not start.
  [[nodiscard]] std::optional<std::string> spawn_subagent_thread(core::AdviceLaunch launch);
  // Stops what still runs and waits for every advisor thread started.
  void join_advisor_threads();

 private:
  struct Started {
    platform::Thread thread;
    std::shared_ptr<std::atomic<bool>> running;
  };
  std::shared_ptr<ProcessSubagentRunner> runner_;
  std::shared_ptr<std::atomic<uint32_t>> under_way_ = std::make_shared<std::atomic<uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<Started> threads_;
};

// The advisor's answer as the interface shows it, from the subagent's outcome: "subagent " is
// cut from an error, and an empty answer is the error "finished but answered nothing".
[[nodiscard]] core::ToolCallResult advisor_answer(core::ToolCallResult outcome);

}  // namespace vx::cli
