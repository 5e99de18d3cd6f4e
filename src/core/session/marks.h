// Per-session flags and notes the person sets (`marks`), and the history of
// submitted prompts (`prompts`), both beside the logs of a project.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/error.h"

namespace vx::core::session {

struct SessionMark {
  std::string id;
  bool flag = false;
  std::string note;  // may hold tabs, never a line feed
  bool operator==(const SessionMark&) const = default;
};

// The marks in file order; empty when the file is missing or unreadable.
std::vector<SessionMark> read_marks(const std::string& dir);
// The first mark of the id, else a new one appended to the list.
SessionMark& mark_for(std::vector<SessionMark>& marks, std::string_view id);
// Writes the list back atomically (0600), dropping marks with nothing set.
[[nodiscard]] std::expected<void, SessionError> write_marks(std::vector<SessionMark> marks,
                                                            const std::string& dir);

// A note as it is stored: carriage returns and line feeds become spaces, so a
// note can never forge a line of its own.
std::string fold_note(std::string_view note);

// Read-modify-write of one mark under the directory's lock (1 s deadline).
[[nodiscard]] std::expected<void, SessionError> toggle_session_flag(const std::string& dir,
                                                                    std::string_view id);
[[nodiscard]] std::expected<void, SessionError> set_session_note(const std::string& dir,
                                                                 std::string_view id,
                                                                 std::string_view note);

// Appends a prompt to `prompts` in the log's directory; rewrites the file from
// its recalled tail once it passes 1 MiB. Errors end the step quietly.
void record_prompt(const std::string& log_path, std::string_view prompt);
// The recalled prompts, oldest first, at most 500.
std::vector<std::string> read_prompt_history(const std::string& dir);

}  // namespace vx::core::session
