// What "only reads" means for a shell command: a listed command name, none of
// the flags that take it out of the class, redirections only to /dev/null, a
// descriptor or scratch space, and arguments that name nothing outside the
// project. Whatever cannot be read with certainty is not read-only.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/state.h"

namespace vx::core::permit {

[[nodiscard]] std::span<const std::string_view> read_only_commands();

using TextTest = std::function<bool(std::string_view)>;

struct ReadOnlyTests {
  std::span<const std::string_view> names;
  bool allow_more = false;  // auto or yolo mode
  TextTest output_ok;       // a redirection target other than /dev/null or a descriptor
  TextTest input_ok;        // an input redirection's file
  TextTest argument_ok;     // each argument word
  // Whether git may run where the command runs (its repository is the
  // project's own); empty: no further test.
  std::function<bool()> git_ok;
  // Where the command runs and what "~" names: where the directories below a
  // command's operands are found. With no wd, a command that follows links
  // below its operands cannot be judged and is not read-only.
  std::string wd;
  std::optional<std::string> home;
};

[[nodiscard]] bool is_read_only_command(std::string_view command, const ReadOnlyTests& tests);

// Whether an option takes the command out of the read-only class: it writes,
// runs a program, follows links or reads a list of further names.
[[nodiscard]] bool has_leaving_flag(std::string_view name, std::span<const std::string> args);
// The files the command's options read by name ("grep -f FILE"), each to be
// judged as a read of that path.
[[nodiscard]] std::vector<std::string> files_read_by_options(std::string_view name,
                                                             std::span<const std::string> args);
[[nodiscard]] bool is_read_only_git(std::span<const std::string> words);
[[nodiscard]] bool is_read_only_gh(std::span<const std::string> words);
[[nodiscard]] bool is_read_only_sed(std::span<const std::string> words);
[[nodiscard]] bool is_read_only_cargo(std::span<const std::string> words, bool allow_more);
[[nodiscard]] bool has_glob_risk(std::string_view command, bool loose, bool strict);

[[nodiscard]] bool target_inside(std::string_view text, std::string_view wd,
                                 std::string_view boundary);
[[nodiscard]] bool readable_file_inside(std::string_view text, std::string_view wd);
[[nodiscard]] bool argument_stays_inside(std::string_view word, std::string_view wd,
                                         std::string_view boundary,
                                         const std::optional<std::string>& home);
[[nodiscard]] bool resolves_inside(std::string_view path, std::string_view boundary);

[[nodiscard]] bool is_read_only_segment(const PermitState& state, std::string_view command,
                                        std::string_view wd);
// A command of a line with the directory it runs in: the project root, or
// for the commands after a leading `cd DIR &&`, that directory.
struct PlacedSegment {
  std::string command;
  std::string wd;
};
// The commands of a line as the read-only rule reads them; none when the
// line cannot be read so (it then is not read-only).
[[nodiscard]] std::optional<std::vector<PlacedSegment>> placed_segments(const PermitState& state,
                                                                        std::string_view line);
[[nodiscard]] bool is_read_only_bash_call(const PermitState& state, std::string_view line);
// The first argument of the line's commands that names a place outside the
// project, as written; none when every argument stays inside.
[[nodiscard]] std::optional<std::string> first_outside_word(const PermitState& state,
                                                            std::string_view line);
[[nodiscard]] std::optional<std::string> cd_target_in_project(const PermitState& state,
                                                              std::string_view command);

// True when git run from wd would find a repository of its own below the
// project root (a directory the model may have written), not the project's.
[[nodiscard]] bool nested_repository_between(std::string_view wd, std::string_view project_root);

}  // namespace vx::core::permit
