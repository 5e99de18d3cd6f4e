// The pull request of a branch (or of a number) as GitHub tells it through
// `gh api graphql`: the argument list of that call, and the reader of its
// answer into one record with the checks and the review threads in the order
// the git window shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/git/action.h"

namespace vx::core::git {

// Which pull request to ask for: one by number, or the open one of a branch.
using PullRequestKey = std::variant<std::uint32_t, std::string>;

enum class PrState : std::uint8_t { Open = 0, Draft = 1, Closed = 2, Merged = 3 };
enum class ReviewDecision : std::uint8_t {
  None = 0,
  Approved = 1,
  ChangesRequested = 2,
  ReviewRequired = 3
};
// The numeric order is the display order.
enum class CheckState : std::uint8_t { Failed = 0, Pending = 1, Passed = 2, Skipped = 3 };

// One check run, or one commit status (no workflow, no ids, no run time).
struct PrCheck {
  std::string name;
  std::string workflow;
  std::string url;  // http(s) only; empty otherwise
  std::uint64_t check_run_id = 0;
  std::uint64_t workflow_run_id = 0;
  std::uint64_t seconds = 0;
  CheckState state = CheckState::Pending;
  friend bool operator==(const PrCheck&, const PrCheck&) = default;
};

struct ReviewComment {
  std::string author;
  std::string body;
  friend bool operator==(const ReviewComment&, const ReviewComment&) = default;
};

struct ReviewThread {
  std::string id;  // GitHub's node id, which a reply names
  std::string path;
  std::vector<ReviewComment> comments;  // GitHub's order, at most 10
  std::string diff_hunk;                // the first non-empty one of the comments
  std::uint32_t line = 0;
  std::uint32_t comment_count = 0;
  bool resolved = false;
  friend bool operator==(const ReviewThread&, const ReviewThread&) = default;
};

// Texts are decoded (bad UTF-8 replaced) and may hold anything GitHub was
// given: whoever puts one on a terminal makes it terminal-safe first.
struct PullRequestInfo {
  std::string title;
  std::string url;  // http(s) only; empty otherwise
  std::string head_branch;
  std::string head_oid;
  std::string base_branch;
  std::string author;
  std::string head_owner;  // the login owning the head's repository
  std::string mergeable;   // as GitHub sends it
  std::string body;
  std::vector<PrCheck> checks;             // failed, pending, passed, skipped
  std::vector<ReviewThread> threads;       // unresolved first
  std::vector<MergeMethod> merge_methods;  // the allowed ones, preferred first
  std::uint32_t number = 0;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::uint32_t changed_files = 0;
  bool requery_soon = false;  // set by the GitHub reader, never by the parser
  PrState state = PrState::Open;
  ReviewDecision review_decision = ReviewDecision::None;
  friend bool operator==(const PullRequestInfo&, const PullRequestInfo&) = default;
};

struct PrAnswer {
  enum class Kind : std::uint8_t { Found, NoPullRequest, Failed };
  Kind kind = Kind::NoPullRequest;
  PullRequestInfo info;  // Found
  std::string failure;   // Failed: a sentence for the person
};

// "api", "graphql", the owner and repository placeholders gh fills in from
// its working directory, the number (-F, an integer) or the branch (-f, a
// string), and the query for that kind of key.
[[nodiscard]] std::vector<std::string> gh_pr_query_args(const PullRequestKey& key);

// What `gh` printed on success. Never fails: a malformed answer is `Failed`
// with "GitHub's answer is not JSON at byte N"; GitHub's own errors are
// passed on joined by "; ". With `head_owner`, only a pull request whose
// head repository that login owns (case aside) is taken: a fork's pull
// request from a branch of the same name is not the branch's.
[[nodiscard]] PrAnswer parse_pr_answer(std::string_view text,
                                       std::optional<std::string_view> head_owner = std::nullopt);

// The owner in a remote's address (https://host/OWNER/REPO.git,
// git@host:OWNER/REPO, ssh://git@host/OWNER/REPO); none for a local path or
// an address without both.
[[nodiscard]] std::optional<std::string> remote_owner(std::string_view url);

// Seconds since 1970 of the date at the start of `text` (a whole timestamp
// is accepted); none before 1970 or for a malformed date.
[[nodiscard]] std::optional<std::int64_t> parse_iso_date(std::string_view text);
// Seconds since 1970 of a GitHub timestamp such as 2024-05-06T12:34:56Z;
// fractions and offsets after the seconds are ignored.
[[nodiscard]] std::optional<std::int64_t> parse_iso_time(std::string_view text);

}  // namespace vx::core::git
