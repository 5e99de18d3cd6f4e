// A holder's way to the session worker that the session's end can take
// away: the background-request launcher sends through one, and emptying it
// drops its share of the worker's command channel.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/worker/types.h"
#include "platform/channel.h"

namespace vx::core {

// The channel closes when its last counted sender goes, so the worker's
// receive loop ends once the host's own sender and every link are gone,
// whichever thread still holds a link then.
class WorkerLink {
 public:
  explicit WorkerLink(const std::shared_ptr<WorkerCommands>& commands);
  // False once the link is emptied or the worker has stopped.
  bool send(WorkerCommand command);

 private:
  friend void close_worker_link(WorkerLink& link);
  std::mutex mu_;
  std::optional<platform::Sender<WorkerCommand>> sender_;  // guarded by mu_
};

void close_worker_link(WorkerLink& link);

}  // namespace vx::core
