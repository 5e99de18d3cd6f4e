// Where a call's path comes from and where it lies: links followed for paths
// that need not exist, the places a tool may read, list or write without
// asking, the system's own secret files, and the component tests of the bans.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

// The string argument `key` of an argument text, read by the tools' rule
// (ai::arg_string); none when the text cannot be read.
[[nodiscard]] std::optional<std::string> tool_arg_string(std::string_view args,
                                                         std::string_view key);

// The reading the call carries, or a fresh one of its text.
[[nodiscard]] std::shared_ptr<const ai::ToolCallArgs> call_args(const ToolCallView& call);

// The text forms read the text first.
[[nodiscard]] CallSubject call_subject(std::string_view tool, const ai::ToolCallArgs& read,
                                       std::string_view project_root);
[[nodiscard]] CallSubject call_subject(std::string_view tool, std::string_view args,
                                       std::string_view project_root);

// wd joined with the `path` argument; no argument gives wd (wd/. for grep and find).
[[nodiscard]] std::string call_path(std::string_view tool, const ai::ToolCallArgs& read,
                                    std::string_view wd);
[[nodiscard]] std::string call_path(std::string_view tool, std::string_view args,
                                    std::string_view wd);

inline constexpr int kMaxLinks = 40;
// Follows symbolic links component by component; missing parts stay joined.
[[nodiscard]] std::string resolve_links(std::string_view path, int& counter);
[[nodiscard]] std::string resolve_links(std::string_view path);

// The key path of a call whose subject is a path: links followed, then mapped
// back through the session's directory aliases. Uses the per-batch cache.
[[nodiscard]] std::optional<std::string> resolve_call_path(PermitState& state,
                                                           const ToolCallView& call);

[[nodiscard]] bool inside_project(const PermitState& state, std::string_view path);
[[nodiscard]] bool inside_find_area(const PermitState& state, std::string_view path);
[[nodiscard]] bool may_write_without_asking(const PermitState& state, std::string_view path);
[[nodiscard]] bool inside_scratch_dir(const PermitState& state, std::string_view path);
[[nodiscard]] bool is_secret_config_path(std::string_view path, std::string_view config_dir);
[[nodiscard]] bool has_component_pair(const std::vector<std::string_view>& comps,
                                      std::string_view first, std::string_view second);

enum class PatternMatch : uint8_t { None = 0, Deeper = 1, Matched = 2 };
[[nodiscard]] PatternMatch match_component_patterns(const std::vector<std::string_view>& patterns,
                                                    const std::vector<std::string_view>& comps);
// One glob of a whole component, ASCII case ignored.
[[nodiscard]] bool component_glob(std::string_view pattern, std::string_view text);

[[nodiscard]] bool is_listed_subagent_type(const std::vector<std::string>& list,
                                           std::string_view name);

// realpath(3) of a path; none when it cannot be resolved.
[[nodiscard]] std::optional<std::string> real_path(std::string_view path);

// The symbolic links below a directory a command reads: a command that follows
// them while it walks the tree (diff does, by default) reads wherever they
// lead, which judging its operands alone does not see. The walk looks at no
// more than this many entries for one command: a larger tree cannot be judged
// at a cost fit for a decision made before a call, so such a command is not
// read-only.
inline constexpr std::size_t kMaxWalkedEntries = 20000;

// Whether `leads_inside` holds for every link below `dir`, given the link's
// path (dir joined with the names down to it). Links to directories are
// followed, as the command follows them, each directory walked once. A `dir`
// that is no directory has nothing below it. The entries looked at are taken
// from `budget`; running out of it gives false. Touches the disk; no state.
[[nodiscard]] bool links_below_lead_inside(
    std::string_view dir, const std::function<bool(std::string_view)>& leads_inside,
    std::size_t& budget);

}  // namespace vx::core::permit
