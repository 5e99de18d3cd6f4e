// How many sessions occupy a checkout: each live session holds an flock on a
// slot file in the checkout's git directory; a dead one's slot is unlocked and
// cleared by the next registration. Registrations pass one at a time through
// the gate file `sessions.lock`.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "core/session/error.h"
#include "platform/unique_fd.h"

namespace vx::core::session {

// The registration: other occupants when it was made, and the own slot's
// locked descriptor; the registration ends when the descriptor is closed.
struct OccupancyHold {
  unsigned others = 0;
  platform::UniqueFd slot;
};

// `parent` is the process id of this process's parent session when this run
// is a subagent that joins its group; none otherwise.
[[nodiscard]] std::expected<OccupancyHold, SessionError> occupancy_register(
    const std::string& git_dir, std::optional<pid_t> parent);

// Releases the descriptor's lock and closes it; errors are ignored.
void release_flock_fd(platform::UniqueFd& fd);

}  // namespace vx::core::session
