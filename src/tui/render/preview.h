// Small text operations that preview a tool call on the screen: the old and new texts of an
// edit-like call, the line its edit starts at, its one-line summary, and the rows and box
// size of a command shown in the permission prompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::tui {

// The old and new texts of a `write` (old empty, new "content") or an `edit` ("old", "new");
// none for other tools, for arguments that are not a JSON object, or when a text is missing
// or not a string.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> edit_texts_from_args(
    std::string_view tool, std::string_view json_args);

// The first line an edit's text stands at: 1 for a `write`; for an `edit` the number after
// "from line " in the given text (its result), none when absent or not a plain number; none
// for other tools.
[[nodiscard]] std::optional<std::uint64_t> edit_start_line(std::string_view tool,
                                                           std::string_view text);

// Appends "tool argument" in at most 40 characters: the file name of a path, the pattern of a
// search, or the whole summary, trimmed; terminal-safe.
void tool_call_summary(std::string_view tool, std::string_view summary, std::string& out);

// Folds a command (which may hold style escapes) into rows of `width` columns (at least 6);
// continuation rows start with "  ↪ " and the escapes in force, and a row cut inside a style
// ends with ESC [0m.
void wrap_command_rows(std::string_view command, std::size_t width, std::vector<std::string>& rows);

}  // namespace vx::tui
