// One-line labels of tool calls for every place a call is shown to the person, and the
// small text helpers of the same family: first lines, shell words that reveal a git command
// changing a repository, names fit for peer notes and count wording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// True only at the literal true; any other value is skipped.
[[nodiscard]] bool read_json_bool(json::JsonCursor& c);

// Yields the non-empty words of a command line one by one, split at white space and at
// ; & | ( ) and the backquote. `pos` starts at 0; none at the end.
[[nodiscard]] std::optional<std::string_view> next_shell_word(std::string_view command,
                                                              std::size_t& pos);
// Whether some git in the command runs a subcommand that changes the repository.
[[nodiscard]] bool runs_repo_changing_git(std::string_view command);

// Appends at most 64 characters of a name or path for a note, without controls and
// without the angle brackets that could fake a note's framing.
void push_note_safe(std::string_view text, std::string& out);

// "1 file", "3 files".
[[nodiscard]] std::string count_phrase(std::uint64_t count, std::string_view noun);

}  // namespace vx::tools
