// The opening every front end that keeps a session shares: the log it
// continues, the session assembled with the model that log remembers, and
// then the log the run writes.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/run/session_run.h"
#include "cli/run/session_setup.h"
#include "platform/env.h"

namespace vx::cli {

struct RunOpening {
  // The continued log until open_run_log takes it over.
  std::optional<core::session::ResumedSession> resumed;
  SessionSetup setup;
};

// find_session_to_resume, its warnings, and assemble_session with the
// continued log's model and effort. The error is one sentence.
[[nodiscard]] std::expected<RunOpening, std::string> open_run_session(
    const CliOptions& options, AuthStoreCache& cache, const platform::EnvLookup& env,
    const std::string& cwd);

// The log the run writes (new_session_for_run), the continued conversation
// and schedules given to the session, and the session id announced.
[[nodiscard]] std::optional<RunLog> open_run_log(RunOpening& opening, const CliOptions& options,
                                                 const platform::EnvLookup& env,
                                                 const std::string& cwd);

// "NAME@account", or the model alone without an account.
[[nodiscard]] std::string session_model_label(const core::AgentSession& s);

// The log learns the model and effort the session runs on now, so that the
// next record that carries them (a model record, a fold's snapshot) says what
// the session holds, not what the log recorded last. A session without a
// model leaves the recorder as it is.
void note_session_choice(core::session::SessionRecorder& r, const core::AgentSession& s);

}  // namespace vx::cli
