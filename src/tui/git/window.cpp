// Rows are rebuilt whole from the data after every answer: the lists are
// short (a status and 30 commits), and a rebuild never leaves the selection
// on a header.
#include "tui/git/window.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/git/calls.h"
#include "tui/git/link_state.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

using core::git::DiffKind;
using core::git::EntryKind;
using core::git::GitEntry;

bool git_window_selectable(const GitRow& row) {
  return !std::holds_alternative<std::monostate>(row.action);
}

std::string git_window_safe(std::string_view text) {
  return platform::terminal_safe_text(text).str();
}

// "M path", or "R old → new" for a rename.
std::string entry_text(char mark, const GitEntry& e) {
  std::string text(1, mark);
  text += ' ';
  if (!e.orig_path.empty()) {
    text += git_window_safe(e.orig_path);
    text += " → ";
  }
  text += git_window_safe(e.path);
  return text;
}

void push_section(std::vector<GitRow>& rows, std::string_view name, std::vector<GitRow> section) {
  if (section.empty()) return;
  rows.push_back(
      {fmt::format("{} · {}", core::translate(name), section.size()), {}, StyleSlot::heading});
  for (GitRow& r : section) rows.push_back(std::move(r));
}

void status_rows(GitWindow& w) {
  const core::git::GitStatus& s = *w.status;
  w.title += " · ";
  w.title += git_head_text(s);
  std::vector<std::string> label;
  if (s.ahead > 0) label.push_back(fmt::format("↑{}", s.ahead));
  if (s.behind > 0) label.push_back(fmt::format("↓{}", s.behind));
  if (!s.upstream.empty()) label.push_back(git_window_safe(s.upstream));
  for (const std::string& piece : label) {
    if (!w.label.empty()) w.label += ' ';
    w.label += piece;
  }
  std::vector<GitRow> staged, changed, untracked;
  for (const GitEntry& e : s.entries) {
    if (e.kind == EntryKind::TrackedChange && e.x != '.')
      staged.push_back(
          {entry_text(e.x, e), GitFileRow{e.path, DiffKind::Staged}, StyleSlot::added});
  }
  for (const GitEntry& e : s.entries) {
    if (e.kind == EntryKind::TrackedChange && e.y != '.') {
      changed.push_back({entry_text(e.y, e), GitFileRow{e.path, DiffKind::Changed},
                         e.y == 'D' ? StyleSlot::removed : StyleSlot::text});
    } else if (e.kind == EntryKind::MergeConflict) {
      changed.push_back(
          {entry_text('U', e), GitFileRow{e.path, DiffKind::Changed}, StyleSlot::error});
    }
  }
  for (const GitEntry& e : s.entries) {
    if (e.kind == EntryKind::UntrackedFile)
      untracked.push_back(
          {entry_text('?', e), GitFileRow{e.path, DiffKind::Untracked}, StyleSlot::dim});
  }
  push_section(w.rows, "Staged", std::move(staged));
  push_section(w.rows, "Changed", std::move(changed));
  push_section(w.rows, "Untracked", std::move(untracked));
  if (s.entries.empty())
    w.rows.push_back(
        {std::string(core::translate("nothing to commit: the tree is clean")), {}, StyleSlot::dim});
  if (w.log.empty()) return;
  w.rows.push_back({std::string(core::translate("Log")), {}, StyleSlot::heading});
  for (const core::git::LogEntry& c : w.log) {
    w.rows.push_back(
        {git_window_safe(fmt::format("{} {} · {}, {}", c.hash, c.subject, c.author, c.date)),
         GitCommitRow{c.hash}, StyleSlot::text});
  }
}

// One message row in place of a pull request not at hand, the likeliest
// reason first.
std::string missing_pr_text(const GitWindow& w) {
  auto fill = [](std::string_view english, auto... args) {
    return fmt::format(fmt::runtime(core::translate(english)), args...);
  };
  if (w.gh_missing)
    return std::string(core::translate(
        "gh is not on PATH: GitHub's CLI (and `gh auth login`) shows pull requests here"));
  if (!w.gh_error.empty()) return fill("gh: {}", git_window_safe(w.gh_error));
  if (w.pr_by_number) return fill("looking up pull request #{}…", w.pr_number);
  if (!w.status || !w.status->upstream.empty())
    return std::string(core::translate(w.branch_pr_answered
                                           ? "the branch has no open pull request"
                                           : "looking for the branch's pull request…"));
  return std::string(
      core::translate("the branch is not pushed: there is no pull request to look for"));
}

std::string_view check_icon(core::git::CheckState state) {
  switch (state) {
    case core::git::CheckState::Failed:
      return "✗";
    case core::git::CheckState::Pending:
      return "◐";
    case core::git::CheckState::Passed:
      return "✓";
    case core::git::CheckState::Skipped:
      break;
  }
  return "–";
}

StyleSlot check_style(core::git::CheckState state) {
  switch (state) {
    case core::git::CheckState::Failed:
      return StyleSlot::error;
    case core::git::CheckState::Pending:
      return StyleSlot::heading;
    case core::git::CheckState::Passed:
      return StyleSlot::added;
    case core::git::CheckState::Skipped:
      break;
  }
  return StyleSlot::dim;
}

void review_row(const core::git::PullRequestInfo& pr, std::vector<GitRow>& rows) {
  using core::git::ReviewDecision;
  std::string_view review;
  switch (pr.review_decision) {
    case ReviewDecision::None:
      break;
    case ReviewDecision::Approved:
      review = "approved";
      break;
    case ReviewDecision::ChangesRequested:
      review = "changes requested";
      break;
    case ReviewDecision::ReviewRequired:
      review = "review required";
      break;
  }
  std::string_view mergeable;
  if (pr.mergeable == "MERGEABLE") mergeable = "mergeable";
  if (pr.mergeable == "CONFLICTING") mergeable = "conflicts with the base";
  if (review.empty() && mergeable.empty()) return;
  std::string text(core::translate(review));
  if (!review.empty() && !mergeable.empty()) text += " · ";
  text += core::translate(mergeable);
  const StyleSlot style = pr.review_decision == ReviewDecision::Approved ? StyleSlot::added
                          : pr.review_decision == ReviewDecision::ChangesRequested
                              ? StyleSlot::error
                              : StyleSlot::dim;
  rows.push_back({std::move(text), {}, style});
}

void check_rows(const core::git::PullRequestInfo& pr, std::vector<GitRow>& rows) {
  if (pr.checks.empty()) {
    rows.push_back(
        {std::string(core::translate("no checks ran on the last commit")), {}, StyleSlot::dim});
    return;
  }
  // Skipped checks are not counted, as on the sidebar.
  const Tally tally = pull_facts_of(pr).tally;
  const auto total = tally.total, passed = tally.passed, failed = tally.failed,
             running = tally.pending;
  std::string summary =
      fmt::format(fmt::runtime(core::translate("Checks · {}/{} passed")), passed, total);
  if (failed) summary += fmt::format(fmt::runtime(core::translate(", {} failed")), failed);
  if (running) summary += fmt::format(fmt::runtime(core::translate(", {} running")), running);
  rows.push_back({std::move(summary), {}, StyleSlot::heading});
  for (std::size_t i = 0; i < pr.checks.size(); ++i) {
    const core::git::PrCheck& c = pr.checks[i];
    std::string text = fmt::format("{} {}", check_icon(c.state), git_window_safe(c.name));
    if (!c.workflow.empty()) text += " · " + git_window_safe(c.workflow);
    if (c.seconds > 0) text += fmt::format(" · {}m {:02}s", c.seconds / 60, c.seconds % 60);
    rows.push_back({std::move(text), GitCheckRow{i}, check_style(c.state)});
  }
}

void thread_rows(const core::git::PullRequestInfo& pr, std::vector<GitRow>& rows) {
  if (pr.threads.empty()) return;
  const auto open = std::count_if(pr.threads.begin(), pr.threads.end(),
                                  [](const core::git::ReviewThread& t) { return !t.resolved; });
  rows.push_back({fmt::format(fmt::runtime(core::translate("Threads · {} open of {}")), open,
                              pr.threads.size()),
                  {},
                  StyleSlot::heading});
  for (std::size_t i = 0; i < pr.threads.size(); ++i) {
    const core::git::ReviewThread& t = pr.threads[i];
    std::string author, first;
    if (!t.comments.empty()) {
      author = t.comments.front().author;
      const std::string& body = t.comments.front().body;
      first = body.substr(0, body.find('\n'));
      if (first.ends_with('\r')) first.pop_back();
    }
    rows.push_back({git_window_safe(fmt::format("{} {}  {}: {}", t.resolved ? "☑" : "⊠",
                                                thread_location(t), author, first)),
                    GitThreadRow{i}, t.resolved ? StyleSlot::dim : StyleSlot::text});
  }
}

void pull_request_rows(GitWindow& w) {
  w.title = std::string(core::translate("pull request"));
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) {
    w.rows.push_back({missing_pr_text(w), {}, StyleSlot::dim});
    return;
  }
  w.rows.push_back({git_window_safe(fmt::format("#{} {}", pr->number, pr->title)), GitPullRow{},
                    StyleSlot::heading});
  w.rows.push_back({git_window_safe(fmt::format(
                        fmt::runtime(core::translate("{} · {} · {} ← {} · +{} −{} in {} files")),
                        core::translate(pr_state_word(pr->state)), pr->author, pr->base_branch,
                        pr->head_branch, pr->additions, pr->deletions, pr->changed_files)),
                    GitPullRow{}, StyleSlot::dim});
  review_row(*pr, w.rows);
  check_rows(*pr, w.rows);
  thread_rows(*pr, w.rows);
  w.label = fmt::format("#{}", pr->number);
}

void repair_top(GitWindow& w) {
  w.top = list_top_in_view(w.top, w.selected, w.rows.size(), w.shown);
}

void repair_selection(GitWindow& w) {
  const std::size_t n = w.rows.size();
  if (w.selected >= n || !git_window_selectable(w.rows[w.selected])) {
    std::optional<std::size_t> found;
    for (std::size_t i = w.selected; i < n && !found; ++i)
      if (git_window_selectable(w.rows[i])) found = i;
    for (std::size_t i = std::min(w.selected, n); i > 0 && !found; --i)
      if (git_window_selectable(w.rows[i - 1])) found = i - 1;
    w.selected = found.value_or(0);
  }
  w.selected = std::min(w.selected, n == 0 ? 0 : n - 1);
  repair_top(w);
}

void push_row(const Theme& theme, const GitWindow& w, std::size_t at, std::size_t width,
              FrameRows& f) {
  std::string& row = next_frame_row(f);
  const std::size_t inner = width - 4;
  row += theme.style(StyleSlot::dim);
  row += "│ ";
  std::size_t used = 0;
  if (at < w.rows.size()) {
    const GitRow& r = w.rows[at];
    if (at == w.selected && git_window_selectable(r)) {
      row += theme.style(StyleSlot::selected);
      row += theme.style(StyleSlot::prompt);
      row += "› ";
    } else {
      row += "  ";
    }
    used = 2;
    row += theme.style(r.style);
    used += push_fitted(r.text, inner - 2, row);
  }
  row += theme.style(StyleSlot::dim);
  frame_row_end(inner - used, theme, row);
}

}  // namespace

const core::git::PullRequestInfo* shown_pull_request(const GitWindow& w) {
  return w.pr_by_number ? w.looked_up_pr.get() : w.branch_pr.get();
}

std::string thread_location(const core::git::ReviewThread& thread) {
  return thread.line == 0 ? thread.path : fmt::format("{}:{}", thread.path, thread.line);
}

std::string review_thread_text(const core::git::ReviewThread& thread, std::uint32_t number) {
  std::string text =
      fmt::format("Review thread on {} of pull request #{} ({}):\n", thread_location(thread),
                  number, thread.resolved ? "resolved" : "open");
  if (!thread.diff_hunk.empty()) text += thread.diff_hunk + "\n";
  const std::size_t held = std::min<std::size_t>(thread.comments.size(), 10);
  for (std::size_t i = 0; i < held; ++i) {
    std::string_view body = thread.comments[i].body;
    while (!body.empty() && platform::is_space(body.back())) body.remove_suffix(1);
    text += fmt::format("\n{}:\n{}\n", thread.comments[i].author, body);
  }
  if (thread.comment_count > held)
    text += fmt::format("\n… {} more comments on GitHub\n", thread.comment_count - held);
  return text;
}

std::string_view pr_state_word(core::git::PrState state) {
  switch (state) {
    case core::git::PrState::Open:
      return "open";
    case core::git::PrState::Draft:
      return "draft";
    case core::git::PrState::Closed:
      return "closed";
    case core::git::PrState::Merged:
      break;
  }
  return "merged";
}

std::string_view short_commit(std::string_view oid) {
  const std::string_view head = platform::cut_at_char_boundary(oid, 7);
  return head.empty() ? oid : head;
}

std::string git_head_text(const core::git::GitStatus& status) {
  if (!status.head.empty()) return git_window_safe(status.head);
  return git_window_safe(fmt::format(fmt::runtime(core::translate("a detached HEAD at {}")),
                                     short_commit(status.oid)));
}

std::string commit_count_text(std::uint32_t n) {
  return n == 1 ? std::string("1 commit") : fmt::format("{} commits", n);
}

bool git_window_click(GitWindow& w, std::size_t line) {
  // A confirmation waits for its own answer; a click is none.
  if (w.confirmation || line == 0 || line > w.shown) return false;
  const std::size_t at = w.top + line - 1;
  if (at >= w.rows.size() || !git_window_selectable(w.rows[at])) return false;
  if (at == w.selected) return true;
  w.selected = at;
  return false;
}

void git_status_view(GitWindow& w) {
  if (w.view == GitView::Closed) return;
  w.rows.clear();
  w.title = "git";
  w.label.clear();
  if (w.view == GitView::PullRequest) {
    pull_request_rows(w);
  } else if (!w.status && !w.status_failure.empty()) {
    // Nothing more comes by itself: the failure stands in the window, and r asks again.
    w.rows.push_back(
        {git_window_safe(core::git::first_nonblank_line(w.status_failure)), {}, StyleSlot::error});
  } else if (!w.status) {
    w.rows.push_back(
        {std::string(core::translate("reading the repository's status…")), {}, StyleSlot::dim});
  } else {
    status_rows(w);
  }
  repair_selection(w);
}

bool push_git_window(GitLink& git, const ScreenState& screen, std::vector<std::string>& rows,
                     std::size_t first_row) {
  GitWindow& w = git.window;
  if (w.view == GitView::Closed) return false;
  const Theme& theme = screen.theme;
  const std::size_t width = screen.content_width;
  // The input box, the rule and the status line keep their place under the window.
  const std::size_t height = screen.rows > first_row + 6 ? screen.rows - first_row - 6 : 0;
  const std::size_t chrome = w.confirmation ? 6 : 4;
  if (width < 30 || height <= chrome) {
    std::string row = theme.style(StyleSlot::dim);
    (void)push_fitted(core::translate("git: make the window larger; Esc closes"), width, row);
    row += theme.reset;
    rows.push_back(std::move(row));
    return true;
  }
  w.shown = std::min(height - chrome, std::max<std::size_t>(w.rows.size(), 1));
  if (!w.rows.empty()) w.selected = std::min(w.selected, w.rows.size() - 1);
  repair_top(w);
  FrameRows f;
  frame_top_border(theme, f, width, w.title, w.label);
  for (std::size_t i = 0; i < w.shown; ++i) push_row(theme, w, w.top + i, width, f);
  frame_bottom_border(theme, width, "├", "┤", f);
  if (w.confirmation) {
    frame_text_row(w.confirmation->question, StyleSlot::heading, theme, width, f);
    frame_text_row(w.confirmation->command, StyleSlot::literal, theme, width, f);
    frame_dim_text_row(width,
                       core::translate(w.confirmation->ways.size() < 2
                                           ? "Enter or y — do it · any other key — cancel"
                                           : "Enter or y — do it · Tab — another way to merge · "
                                             "any other key — cancel"),
                       theme, f);
  } else {
    frame_dim_text_row(
        width, core::translate(w.view == GitView::PullRequest ? kGitPullKeys : kGitStatusKeys),
        theme, f);
  }
  frame_bottom_border(theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return true;
}

}  // namespace vx::tui
