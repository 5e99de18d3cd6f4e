// The table of a run's background jobs: offered to the session before its
// first turn, and held by the run so that no job outlives it.
#pragma once

#include <memory>

#include "core/agent_session.h"
#include "tools/context.h"
#include "tools/shell/jobs.h"

namespace vx::cli {

// Offers a new job table to the session. While its jobs family is on (an
// --agent type's tool list that leaves out `job_output` turns it off), the
// table goes into the tools' context, the session gains job_start,
// job_output and job_stop where they are missing, and its turns are told of
// jobs that ended unseen. The owner stops every job still running when it is
// let go; null when the session takes no jobs.
[[nodiscard]] std::unique_ptr<tools::JobTableOwner> new_job_table(core::AgentSession& session,
                                                                  tools::ToolContext& context);

}  // namespace vx::cli
