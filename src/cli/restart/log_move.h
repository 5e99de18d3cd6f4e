// Moving a session's log into the sessions directory of the worktree it
// restarts in, so that `--resume ID` there finds it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vx::cli {

// Moves the log (a plain file name, a regular file) with its index into
// `sessions_dir(data, into)`, made private (0700) when missing, and updates
// the catalogue. A target that is the log itself moves nothing (none); a
// target that exists already is refused. Gives the log's new path; the error
// is the reason for the person.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> move_session_log(
    const std::string& log_path, const std::filesystem::path& data, const std::string& into);

// Puts a moved log and its index back where they were, when the program
// could not start in the worktree after all.
void move_session_log_back(const std::string& moved, const std::string& log_path);

}  // namespace vx::cli
