// Emptied links to the session worker.
#include "core/worker/link.h"

#include <utility>

namespace vx::core {

WorkerLink::WorkerLink(const std::shared_ptr<WorkerCommands>& commands)
    : sender_(platform::Sender<WorkerCommand>(commands)) {}

bool WorkerLink::send(WorkerCommand command) {
  std::lock_guard lock(mu_);
  return sender_ && sender_->send(std::move(command));
}

void close_worker_link(WorkerLink& link) {
  std::optional<platform::Sender<WorkerCommand>> gone;
  {
    std::lock_guard lock(link.mu_);
    gone = std::exchange(link.sender_, std::nullopt);
  }
}

}  // namespace vx::core
