// Matching rules against calls: the wildcard match of shell rule patterns with
// the wrapper words looked through, the ssh rule form, the classifications of
// rules (foreign code, broad, gh writes), rule lookup in a list, and the
// repetition of earlier decisions of the session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

[[nodiscard]] bool command_pattern_match(std::string_view pattern, std::string_view text);
[[nodiscard]] bool match_permission_rule(std::string_view pattern, std::string_view segment,
                                         std::string_view command_line,
                                         std::string_view project_root);

struct SshCommand {
  std::string program;
  std::vector<std::string> identity_files;  // sorted
  std::optional<std::string> user;
  std::string host;
  std::optional<uint16_t> port;
  std::optional<std::string> strict_host_key_checking;
  bool known_hosts_null = false;
  std::string prefix;  // up to the end of the destination word
};
[[nodiscard]] std::optional<SshCommand> parse_ssh_command(std::string_view text);
// input_file_strict: the " < FILE" form needs an existing project file, the
// first segment and a line that keeps the shell state; off for rule offers.
[[nodiscard]] bool plain_remote_command(std::string_view text, std::string_view segment,
                                        std::string_view command_line,
                                        std::string_view project_root,
                                        bool input_file_strict = true);

[[nodiscard]] bool is_foreign_code_name(std::string_view name);
[[nodiscard]] bool rule_runs_foreign_code(const PermissionRule& rule);
[[nodiscard]] bool rule_is_broad(const PermissionRule& rule);
[[nodiscard]] bool rule_is_gh_write(std::string_view pattern);

[[nodiscard]] std::optional<std::string> wrapped_script_text(const PermitState& state,
                                                             std::string_view command_line,
                                                             bool transcript_check);

// `**` crosses directories, `*` stays within one component, `?` one
// character, `[...]` a class.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);
// `*` any run; every other character itself.
[[nodiscard]] bool star_match(std::string_view pattern, std::string_view text);

// The texts a shell command line may really run: each segment with its
// wrapper words dropped, absolute program paths reduced to their names, every
// suffix of a wrapper's words (env, xargs, sudo, ...), and the scripts of
// shells' -c and eval, read again. Lines that cannot be split are listed
// apart, with the inline code of interpreters; overflow tells that the reading
// was cut short.
struct CommandVariants {
  std::vector<std::string> texts;
  std::vector<std::string> unreadable;
  bool overflow = false;
  bool opaque = false;  // some command cannot be known: every rule could apply
};
[[nodiscard]] CommandVariants command_variants(const PermitState& state, std::string_view line);

// The first rule of the list that matches the call. Shell commands are looked
// at through wrappers (env, xargs, sudo, shells' -c, absolute program paths),
// and a line that cannot be read matches every rule that could apply to it:
// these lists only narrow, so reading too much into them is the safe side.
[[nodiscard]] const PermissionRule* find_matching_rule(PermitState& state,
                                                       const std::vector<PermissionRule>& rules,
                                                       const ToolCallView& call,
                                                       const CallSubject& subject);
[[nodiscard]] bool match_rule_pattern(const PermitState& state, std::string_view pattern,
                                      std::string_view args, const CallSubject& subject);
[[nodiscard]] std::optional<PermitDecision> repeat_decision(PermitState& state,
                                                            const ToolCallView& call,
                                                            PermissionMode mode);

}  // namespace vx::core::permit
