// Which session log a run continues: the one --continue or --resume ID names, or none (a new
// session). An ID names a log of the project's listing only, never a path.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/options.h"
#include "core/session/recorder.h"
#include "platform/env.h"

namespace vx::cli {

// The path of the log to continue; none for a new session; the error is one sentence.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> session_log_to_resume(
    const CliOptions& options, const platform::EnvLookup& env, const std::string& cwd);

// The log above opened under its lock and read back (one-shot runs); the error names the log.
[[nodiscard]] std::expected<std::optional<core::session::ResumedSession>, std::string>
find_session_to_resume(const CliOptions& options, const platform::EnvLookup& env,
                       const std::string& cwd);

}  // namespace vx::cli
