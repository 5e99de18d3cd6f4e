// The job tools: job_start runs a command as a background job, job_output
// reports what it printed since the last look (optionally waiting), job_stop
// ends its whole process group.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolset/types.h"
#include "tools/context.h"
#include "tools/shell/jobs.h"

namespace vx::tools {

// `confine`: the job's command runs under it; `base`: the environment it starts from (both
// as spawn_shell_command takes them).
core::ToolOutput tool_job_start(const JobTablePtr& table, std::string_view command,
                                const std::string& cwd,
                                const platform::Confinement* confine = nullptr,
                                const platform::Environment* base = nullptr);
core::ToolOutput tool_job_stop(JobTable& table, uint64_t id);
core::ToolOutput job_output_report(JobTable& table, uint64_t id, uint64_t cap);
core::ToolOutput wait_job_output(JobTable& table, uint64_t id, uint64_t cap, uint64_t wait_ms,
                                 bool until_end, const ToolContext& ctx);

// When the session allows background jobs: installs `table` in the context
// (releasing one installed before) and offers job_start, job_output and
// job_stop. Otherwise does nothing.
void job_tool_specs(ToolContext& ctx, std::vector<core::ToolSpec>& list, bool allowed,
                    JobTablePtr table);

std::string command_label(std::string_view command);
std::string job_status_text(const JobSnapshot& s, platform::MonoTime now);
std::string no_such_job_text(JobTable& table, uint64_t id);

}  // namespace vx::tools
