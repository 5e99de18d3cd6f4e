// What the git window and `/ship` do to a repository or to GitHub, as one
// value: its exact command lines, a one-line preview of them for the person,
// and the run that carries it out and words the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/session/record.h"

namespace vx::core::git {

enum class MergeMethod : std::uint8_t { Merge = 0, Squash = 1, Rebase = 2 };
// "merge", "squash", "rebase": gh's word for the way.
[[nodiscard]] std::string_view method_word(MergeMethod m);

struct PushTarget {
  std::string remote;
  std::string branch;
  std::uint32_t ahead = 0;  // 0 without an upstream
  bool set_upstream = false;
  friend bool operator==(const PushTarget&, const PushTarget&) = default;
};

// The alternatives in the order of their words' index.
namespace act {
struct Commit {
  std::vector<std::string> stage;   // added first
  std::vector<std::string> staged;  // staged already
  std::string message;
};
struct Push {
  PushTarget target;
};
struct PullRequest {
  std::string base, head, title, body;
  std::optional<PushTarget> push;  // the head is pushed first
};
struct Comment {
  std::string body;
  std::uint32_t number = 0;
};
struct Reply {
  std::string thread;
  std::string location;  // where the thread is, for the result sentence
  std::string body;
  std::uint32_t number = 0;
};
struct ReRun {
  std::vector<std::uint64_t> run_ids;
  std::uint32_t number = 0;
};
struct Merge {
  std::uint32_t number = 0;
  MergeMethod method = MergeMethod::Merge;
  bool auto_merge = false;
  bool delete_branch = false;
};
struct Branch {
  std::string name;
};
// `/ship`'s deploy command: run as the person's `!` line by the session,
// never by the repository worker.
struct Deploy {
  std::string command;
};
}  // namespace act
using GitAction = std::variant<act::Commit, act::Push, act::PullRequest, act::Comment, act::Reply,
                               act::ReRun, act::Merge, act::Branch, act::Deploy>;

struct GitCommand {
  std::string program;  // "git" or "gh"
  std::vector<std::string> args;
  friend bool operator==(const GitCommand&, const GitCommand&) = default;
};

// "commit", "push", "pull request", "comment", "reply", "re-run", "merge", "branch",
// "deploy".
[[nodiscard]] std::string_view action_word(const GitAction& action);

// The commands in the order they run; pure. None for a deploy, whose line
// is the person's shell's.
[[nodiscard]] std::vector<GitCommand> action_commands(const GitAction& action);
[[nodiscard]] GitCommand push_command(const PushTarget& target);
// The push a status offers: none on a detached head or when nothing is ahead.
// A branch whose upstream has another name is pushed under its own name with
// set_upstream on (ahead still counts the commits its upstream lacks).
[[nodiscard]] std::optional<PushTarget> push_target(const GitStatus& status);
// The remote of an upstream such as origin/main; "origin" when it names none.
[[nodiscard]] std::string upstream_remote(std::string_view upstream);
// The commands on one line for the person; never run.
[[nodiscard]] std::string render_command_chain(const GitAction& action);
// `path` (absolute, or relative to `cwd`) relative to `top` with "/"
// separators; none outside `top` or for `top` itself. Looks at no file.
[[nodiscard]] std::optional<std::string> repo_relative_path(std::string_view top,
                                                            std::string_view cwd,
                                                            std::string_view path);

struct GitActionResult {
  std::string message;
  std::string output;  // the tail of what the commands printed
  std::string url;     // the first address gh printed
  std::optional<session::CommitRecord> commit;
  bool has_number = false;
  std::uint32_t number = 0;
  std::string word;
  bool done = false;
};

// Runs the action in `dir`: reads through `quiet`, the action's own commands
// through `act`, which keeps the repository's hooks. Never fails otherwise.
[[nodiscard]] GitActionResult run_git_action(const GitRun& quiet, const GitRun& act,
                                             const std::string& dir, const GitAction& action);

[[nodiscard]] std::string first_nonblank_line(std::string_view text);

// Whether the action needs GitHub's reader (`gh`): every action but a commit,
// a push, a new branch and a deploy line.
[[nodiscard]] bool needs_github(const GitAction& action);

// A GitHub action refused unrun because no GitHub reader serves it:
// "WORD: gh is not on PATH, or github = \"off\"".
[[nodiscard]] GitActionResult gh_refusal(const GitAction& action);

}  // namespace vx::core::git
