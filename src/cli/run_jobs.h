// The table of a run's background jobs: offered to the session before its
// first turn, and held by the run so that no job outlives it.
#pragma once

#include <memory>
#include <optional>

#include "core/agent_session.h"
#include "core/agent_types.h"
#include "tools/context.h"
#include "tools/jobs.h"

namespace vx::cli {

// Offers a new job table to the session. Unless the --agent type's tool list
// leaves out `job_output`, the table goes into the tools' context, the
// session gains job_start, job_output and job_stop where they are missing,
// and its turns are told of jobs that ended unseen. The owner stops every job
// still running when it is let go; null when the session takes no jobs.
[[nodiscard]] std::unique_ptr<tools::JobTableOwner> new_job_table(
    core::AgentSession& session, tools::ToolContext& context,
    const std::optional<core::AgentType>& agent);

}  // namespace vx::cli
