// Continuing a session: the listing of the project's session directory is the only place
// an ID is looked up in, so an ID cannot lead to a file elsewhere.
#include "cli/session_run.h"

#include <fmt/format.h>

#include "core/session/catalog.h"
#include "core/session/store.h"
#include "platform/files.h"

namespace vx::cli {

std::expected<std::optional<std::string>, std::string> session_log_to_resume(
    const CliOptions& options, const platform::EnvLookup& env, const std::string& cwd) {
  if (options.no_session) return std::nullopt;
  auto data = platform::data_dir(env);
  if (!data) return std::nullopt;
  std::string dir = platform::sessions_dir(*data, cwd).string();
  if (!options.resume) {
    if (!options.continue_last) return std::nullopt;
    return core::session::most_recent_session(dir);
  }
  const std::string& id = *options.resume;
  if (id.empty()) return std::nullopt;
  auto missing = [&] {
    return std::unexpected(fmt::format("there is no session `{}` for this directory", id));
  };
  if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos || id == "." ||
      id == "..")
    return missing();
  auto log = core::session::find_session_log(dir, id);
  if (!log) return missing();
  return log;
}

std::expected<std::optional<core::session::ResumedSession>, std::string> find_session_to_resume(
    const CliOptions& options, const platform::EnvLookup& env, const std::string& cwd) {
  auto path = session_log_to_resume(options, env, cwd);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path) return std::nullopt;
  auto resumed = core::session::resume_session_log(**path);
  if (!resumed) return std::unexpected(fmt::format("{}: {}", **path, resumed.error().message));
  return std::optional<core::session::ResumedSession>(std::move(*resumed));
}

}  // namespace vx::cli
