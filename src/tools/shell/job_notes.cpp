// Notes of ended background jobs.
#include "tools/shell/job_notes.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "tools/shell/job_tools.h"

namespace vx::tools {

std::optional<std::string> take_ended_jobs_note(JobTable& table, platform::MonoTime now) {
  std::vector<JobSnapshot> taken;
  bool any_seen = false;
  {
    std::lock_guard lock(table.mu);
    for (Job& job : table.jobs) {
      if (!job.ended || job.end_seen) continue;
      job.end_seen = now;
      any_seen = true;
      // The end of a job the conversation left behind is not this model's news.
      if (job_of_this_conversation(table, job))
        taken.push_back(static_cast<const JobSnapshot&>(job));
    }
  }
  if (any_seen) announce_job_change(table);
  if (taken.empty()) return std::nullopt;
  std::string note = "<note from=\"vexmoor\">";
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) note += "; ";
    note += fmt::format("job {} ({}) {}", taken[i].id, command_label(taken[i].command),
                        job_status_text(taken[i], now));
  }
  note += "</note>";
  return note;
}

std::function<std::optional<std::string>()> make_turn_input_watch(
    JobTablePtr jobs, std::shared_ptr<core::CrewRegistry> crew, const platform::Clock& clock) {
  return [jobs = std::move(jobs), crew = std::move(crew), &clock]() -> std::optional<std::string> {
    std::optional<std::string> job_note;
    if (jobs) job_note = take_ended_jobs_note(*jobs, clock.mono_now());
    std::optional<std::string> crew_note;
    if (crew) crew_note = core::take_crew_end_notes(*crew);
    return core::join_turn_input_notes(std::move(job_note), std::move(crew_note));
  };
}

}  // namespace vx::tools
