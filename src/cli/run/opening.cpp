#include "cli/run/opening.h"

#include <utility>

#include "cli/task/task.h"

namespace vx::cli {

std::expected<RunOpening, std::string> open_run_session(const CliOptions& options,
                                                        AuthStoreCache& cache,
                                                        const platform::EnvLookup& env,
                                                        const std::string& cwd) {
  auto resumed = find_session_to_resume(options, env, cwd);
  if (!resumed) return std::unexpected(std::move(resumed.error()));
  warn_resumed_log(*resumed);
  std::optional<RememberedModel> remembered;
  if (*resumed && (*resumed)->loaded.state.model)
    remembered = RememberedModel{*(*resumed)->loaded.state.model, (*resumed)->loaded.state.effort};
  auto assembled = assemble_session(options, cache, cwd, remembered, subagent_task_tool());
  if (!assembled) return std::unexpected(std::move(assembled.error()));
  return RunOpening{std::move(*resumed), std::move(*assembled)};
}

std::optional<RunLog> open_run_log(RunOpening& opening, const CliOptions& options,
                                   const platform::EnvLookup& env, const std::string& cwd) {
  core::AgentSession& session = *opening.setup.session;
  std::optional<RunLog> log = new_session_for_run(std::move(opening.resumed), options.no_session,
                                                  env, cwd, session_model_label(session));
  opening.resumed.reset();
  restore_session_state(session, log);
  // A continued log last recorded the model it ran on then; the session may
  // run on another now (--model, --effort, the settings): whatever the log
  // records before the first turn says so.
  if (log) note_session_choice(log->recorder, session);
  if (log && opening.setup.journal_path) {
    const auto& r = log->recorder;
    *opening.setup.journal_path = r.log ? r.log->path : r.planned_path;
  }
  resume_run_schedules(opening.setup.schedules.get(), log ? &*log : nullptr);
  // Schedules the log brought back offer the cron tools too.
  if (opening.setup.schedules) offer_schedule_tools(session, *opening.setup.schedules);
  announce_run_session(nullptr, env, cwd, log ? &log->recorder : nullptr);
  return log;
}

std::string session_model_label(const core::AgentSession& s) {
  return s.choice.account.empty() ? s.choice.model : s.choice.model + "@" + s.choice.account;
}

void note_session_choice(core::session::SessionRecorder& r, const core::AgentSession& s) {
  if (s.choice.model.empty()) return;
  core::session::note_session_model(r, session_model_label(s), s.choice.effort);
}

}  // namespace vx::cli
