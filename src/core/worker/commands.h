// The interface's commands that the worker runs because they need the
// session, the backend or the permission engine: the person's own shell
// command (`!`), the skills list, the check of a git
// action before the interface runs it, and the changes of model facts,
// effort, speed tier and account.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/action.h"
#include "core/worker/state.h"

namespace vx::core {

// What the shell escape shows the person: the moved directory, the output,
// its errors and the job line, each part ended by a line feed when another
// follows.
std::string shell_escape_output(const ShellEscapeRun& run, std::string_view project_dir);
// "exit code 1", "taken off by Ctrl+C", ...; empty when it succeeded or went
// to the background.
std::string shell_escape_status(const ShellEscapeRun& run,
                                std::optional<std::chrono::nanoseconds> timeout);
// The harness note the next turn carries about the command.
std::string shell_escape_note(std::string_view command, std::string_view output,
                              std::string_view status);
// A note of the shell escape read back, as views into its text: the command's first line,
// what it printed (the rest of a command of several lines comes first in it) and the status
// (empty when it succeeded). None for any other text.
struct ShellEscapeNote {
  std::string_view command;
  std::string_view output;
  std::string_view status;
};
[[nodiscard]] std::optional<ShellEscapeNote> read_shell_escape_note(std::string_view text);

// A word of a git command line: bare when it is made of safe characters,
// else in single quotes.
std::string git_action_word(std::string_view word);
// The lines a git action runs, one per command.
std::vector<std::string> git_action_lines(const GitAction& action);
// What the permission check of a git window's or /ship's action is given: the deploy's own
// line, else the action's commands; `ticket` comes back with the verdict.
[[nodiscard]] GitAction git_action_to_check(const git::GitAction& action, std::uint64_t ticket);

// The text sheet of /skills.
std::string skills_sheet(const AgentSession& s);

// The commands themselves; each answers false when the interface has gone.
bool run_shell_escape(WorkerState& w, std::string command);
bool check_git_action(WorkerState& w, GitAction action);
bool list_skills(WorkerState& w, bool show);
void apply_model_facts(AgentSession& s, const ModelFacts& facts);
bool switch_model_on_worker(WorkerState& w, const SwitchModelRequest& request);

}  // namespace vx::core
