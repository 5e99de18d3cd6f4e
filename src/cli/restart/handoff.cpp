// Trust in a hand-off goes no further than this process can check: the file's
// owner and mode are checked by the reader, the permission mode is capped at
// the one this run was started with, and processes are only taken over when
// they are this process's own children.
#include "cli/restart/handoff.h"

#include "ai/traits.h"
#include "core/memory/store.h"
#include "core/permit/setup.h"
#include "core/permit/state.h"
#include "core/turn/memory_recall.h"

namespace vx::cli {

std::optional<TakenHandoff> take_restart_handoff(core::AgentSession& session,
                                                 const std::optional<std::string>& resume,
                                                 const std::string& path) {
  tools::HandoffRead read = tools::read_restart_handoff(path);
  if (!read.record) {
    if (!read.cleanup.empty()) tools::start_job_reaper(read.cleanup);
    return std::nullopt;
  }
  tools::RestartHandoff& record = *read.record;
  if (record.sid != resume.value_or(std::string())) {
    const tools::HandoffCleanup jobs = tools::collect_live_jobs(record.jobs);
    if (!jobs.empty()) tools::start_job_reaper(jobs);
    return std::nullopt;
  }

  TakenHandoff taken;
  if (session.services.permit && session.services.permit->mode) {
    const core::PermissionMode ceiling = session.services.permit->mode->effective();
    const core::PermissionMode recorded = record.mode.value_or(ceiling);
    session.services.permit->mode->choose(tools::capped_handoff_mode(recorded, ceiling));
  }
  if (session.services.permit && !record.kept.empty()) {
    std::vector<core::permit::SessionGrant> grants;
    grants.reserve(record.kept.size());
    for (const tools::KeptGrant& g : record.kept)
      grants.push_back({g.tool, g.args, g.reason, g.human});
    core::permit::restore_session_grants(*session.services.permit, grants);
  }
  if (record.effort) {
    const ai::EffortLevel asked = ai::parse_effort(*record.effort);
    if (asked != ai::EffortLevel::None) {
      taken.effort = ai::clamp_effort(
          asked, ai::model_efforts(session.choice.model, session.choice.traits_flags));
      session.choice.effort = *taken.effort;
    }
  }
  // The finished `!` commands' output goes with the next message, as it
  // would have in the process that restarted.
  for (std::string& note : record.notes)
    session.conversation.pending_notes.push_back(std::move(note));
  if (session.services.memory && session.services.memory->hub)
    for (core::memory::PersonEdit& edit : record.edits)
      core::memory::log_person_edit(*session.services.memory->hub, std::move(edit));
  taken.record = std::move(record);
  return taken;
}

}  // namespace vx::cli
