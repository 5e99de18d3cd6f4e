// One-line labels of tool calls for every place a call is shown to the person, and the
// small text helpers of the same family: first lines, shell words that reveal a git command
// changing a repository, names fit for peer notes and count wording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/peer/note_text.h"
#include "json/json.h"

namespace vx::tools {

// Trims the text, takes its first line without trailing white space, appends it terminal
// safe, and " …" when the trimmed text goes on past a line feed.
void push_first_line(std::string_view text, std::string& out);

// Appends the label of a call. Nothing is cut to a width; callers fit it to their space.
// A web call whose address or query carries a credential is labelled with the refusal,
// never with the secret.
void describe_tool_call(std::string_view tool, std::string_view arguments, std::string& out);
[[nodiscard]] std::string tool_call_label(std::string_view tool, std::string_view arguments);

// The credential guard's refusal for a web_fetch address or web_search query, if any.
[[nodiscard]] std::optional<std::string> scan_web_call_for_secrets(std::string_view tool,
                                                                   std::string_view arguments);

// Two string arguments of one call; both absent when the text does not parse.
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> string_arg_pair(
    std::string_view arguments, std::string_view key_one, std::string_view key_two);

// At a string value its decoded text with white space collapsed; any other value is
// skipped and gives none.
[[nodiscard]] std::optional<std::string> read_collapsed_string(json::JsonCursor& c);

// The shell words of a command line, git commands that change a repository, and names
// fit for a note live with the engine, which writes the notes.
using core::next_shell_word;
using core::push_note_safe;
using core::runs_repo_changing_git;

// "1 file", "3 files".
[[nodiscard]] std::string count_phrase(std::uint64_t count, std::string_view noun);

}  // namespace vx::tools
