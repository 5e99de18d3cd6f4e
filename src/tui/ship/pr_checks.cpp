// The rules go from "the pull request is gone" to "GitHub has not seen the
// push": the first that applies decides.
#include "tui/ship/pr_checks.h"

#include <fmt/format.h>

#include "tools/labels.h"
#include "tui/git/window.h"

namespace vx::tui {
namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::vector<std::string> failed_check_names(const std::vector<core::git::PrCheck>& checks) {
  std::vector<std::string> out;
  for (const core::git::PrCheck& c : checks)
    if (c.state == core::git::CheckState::Failed) out.push_back(c.name);
  return out;
}

PrCheckVerdict pr_checks_line(const GitWindow& w, std::uint32_t n) {
  using core::git::PrState;
  const core::git::PullRequestInfo* pr = w.branch_pr.get();
  if (!pr || pr->number != n)
    return {PrCheckKind::CannotWait,
            fmt::format("pull request #{} is not the branch's open one any more", n)};
  if (pr->state != PrState::Open)
    return {PrCheckKind::CannotWait, fmt::format("#{} is {}", n, pr_state_word(pr->state))};
  if (!w.status) return {PrCheckKind::Waiting, "the repository's status is being read"};
  const core::git::GitStatus& s = *w.status;
  if (s.ahead != 0)
    return {PrCheckKind::Failed,
            fmt::format("{} of {} {} not pushed: the checks run on what is pushed",
                        commit_count_text(s.ahead), s.head, s.ahead == 1 ? "is" : "are")};
  const bool more = w.head_moved || pr->requery_soon;
  if (pr->head_oid.empty() || pr->head_oid == s.oid || s.behind != 0) {
    const CheckCounts& c = w.check_counts;
    if (c.running != 0)
      return {PrCheckKind::Waiting, fmt::format("{} of #{} {}", tools::count_phrase(c.running, "check"), n,
                                                c.running == 1 ? "runs" : "run")};
    if (c.total != 0 && c.failed != 0)
      return {PrCheckKind::Failed, fmt::format("{} of {} checks of #{} failed: {}", c.failed,
                                               c.total, n, joined(failed_check_names(pr->checks)))};
    if (c.total != 0)
      return {PrCheckKind::Passed,
              fmt::format("every check of #{} passed: {}/{}", n, c.passed, c.total)};
    if (more) return {PrCheckKind::Waiting, fmt::format("no check of #{} has reported yet", n)};
    return {PrCheckKind::CannotWait,
            fmt::format("pull request #{} has no checks: nothing to wait for", n)};
  }
  if (more)
    return {PrCheckKind::Waiting, fmt::format("GitHub has not seen the push to #{} yet", n)};
  return {PrCheckKind::CannotWait,
          fmt::format("GitHub has not seen the push of {} yet: /goal resume looks again",
                      short_commit(s.oid))};
}

}  // namespace vx::tui
