// What a model reads before it drafts a commit message or a pull request,
// and, for a commit, exactly which files the commit takes: gathered from the
// checkout without changing anything in it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/git/action.h"
#include "core/git/runner.h"
#include "core/settings/record.h"

namespace vx::core::git {

// Paths are relative to the checkout's top with "/" separators.
struct CommitDraft {
  std::vector<std::string> add;     // to stage before committing
  std::vector<std::string> staged;  // staged already; taken as they are
  std::vector<std::string> left;    // changed, and left out of the commit
  std::string text;                 // the model's input
};

struct PullRequestDraft {
  std::string remote;
  std::string branch;
  std::string default_branch;
  std::string text;                // the model's input
  std::optional<PushTarget> push;  // what must be pushed first
  std::uint32_t commits = 0;       // over the default branch; at least 1
};

using PreparedChange = std::variant<CommitDraft, PullRequestDraft>;

// A commit's request: the paths the session changed (absolute, or relative
// to the session's directory) and the scope.
struct CommitRequest {
  std::vector<std::string> paths;
  CommitScope scope = CommitScope::Session;
};

// A commit draft when `commit` is given, else a pull request draft; or one
// sentence saying why there is none. Runs only reads in `top`.
[[nodiscard]] std::expected<PreparedChange, std::string> prepare_change(
    const GitRun& run, const std::string& top, const std::string& cwd,
    const std::optional<CommitRequest>& commit);

}  // namespace vx::core::git
