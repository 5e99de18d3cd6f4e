// Small texts behind the harness's notes about other sessions: the shell
// words that reveal a git command changing a repository, and names or paths
// made fit to stand inside a note.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// Yields the non-empty words of a command line one by one, split at white space and at
// ; & | ( ) and the backquote. `pos` starts at 0; none at the end.
[[nodiscard]] std::optional<std::string_view> next_shell_word(std::string_view command,
                                                              std::size_t& pos);
// Whether some git in the command runs a subcommand that changes the repository.
[[nodiscard]] bool runs_repo_changing_git(std::string_view command);

// Appends at most 64 characters of a name or path for a note, without controls and
// without the angle brackets that could fake a note's framing.
void push_note_safe(std::string_view text, std::string& out);

}  // namespace vx::core

namespace vx::core {

// Text from outside (a peer's letter, a remembered fact) with what could pass
// for the harness's own framing broken: the opening of a peer letter's header
// and of its closing paragraph lose their bracket ("[" becomes "("), in any
// case and after blanks, and note tags are broken as break_tags does.
[[nodiscard]] std::string defuse_framing(std::string_view text);

// Appends the text with every tag of that name broken, so that it can stand
// inside such a block without closing or opening one. A tag is matched as a
// reader would take it: any case, blanks after "<" and around "/", anything
// after the name ("</NOTE >", "< /note>", "<Note from="); its "<" becomes
// "‹". The one breaker of tags for every wrapper of outside text.
void break_tags(std::string_view text, std::string_view name, std::string& out);

}  // namespace vx::core
