// What the git window's worker asks of the GitHub reader and what the reader
// answers the interface: the messages only; the thread is core/git/gh_reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/git/action.h"
#include "core/git/pr.h"

namespace vx::core::git {

// The order of the alternatives is their number.
namespace ghreq {
// The checkout's branch as GitHub knows it (none: no upstream); in "on"
// mode its pull request is asked for at once.
struct BranchChanged {
  std::optional<std::string> branch;
  // The login owning the push remote's repository: the branch's pull
  // request is the one from there. None when the address names none.
  std::optional<std::string> owner;
};
// HEAD moved to this commit (a commit or a push); in "on" mode the reader
// asks again until GitHub has caught up.
struct HeadAt {
  std::optional<std::string> oid;
};
// No number: the branch's pull request now; a number: that one, once.
struct LoadPullRequest {
  std::optional<std::uint32_t> number;
};
// The log of the failed steps of one check job, answered as a view.
struct FailedJobLog {
  std::string title;
  std::uint64_t job_id = 0;
  std::uint8_t origin = 0;  // comes back unchanged in the view
};
struct RunAction {
  GitAction action;
};
// A fixed wait between re-queries, whatever runs; none clears it.
struct SetCheckInterval {
  std::optional<std::chrono::milliseconds> interval;
};
}  // namespace ghreq
using GitHubRequest = std::variant<ghreq::BranchChanged, ghreq::HeadAt, ghreq::LoadPullRequest,
                                   ghreq::FailedJobLog, ghreq::RunAction, ghreq::SetCheckInterval>;

enum class GitHubAnswerKind : std::uint8_t {
  PrFound = 0,
  PrNotFound = 1,
  PrAskFailed = 2,
  PrUnavailable = 3,  // gh is not on PATH, GitHub is off, or the reader has ended
};

struct GitHubAnswer {
  GitHubAnswerKind kind = GitHubAnswerKind::PrUnavailable;
  // PrAskFailed: a retry is planned.
  bool retry = false;
  // PrFound: the record, whose `requery_soon` says whether a query is planned.
  std::shared_ptr<const PullRequestInfo> pr;
  // PrFound and PrNotFound: the branch asked for; none for a lookup by number.
  std::optional<std::string> branch;
  // PrNotFound: the checkout has no branch, so nothing was asked.
  bool no_branch = false;
  // PrAskFailed: one sentence.
  std::string sentence;
};

}  // namespace vx::core::git
