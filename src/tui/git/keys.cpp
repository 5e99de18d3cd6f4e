// Nothing that changes the repository runs on one key: "p" builds a
// confirmation, and only Enter or "y" on it hands the action to the worker.
// Staging is the exception the person asks for row by row, as in git itself.
#include "tui/git/keys.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/git/link.h"
#include "tui/git/window.h"
#include "tui/input/editor.h"
#include "tui/input/menu.h"
#include "tui/ship/calls.h"
#include "tui/term/opener.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace req = core::git::req;

bool selectable(const GitRow& row) {
  return !std::holds_alternative<std::monostate>(row.action);
}

void ask(GitLink& git, core::git::GitPanelRequest request) {
  // A worker that has ended drops the request without a word.
  (void)git.requests->send(std::move(request));
}

// The status view asks for a fresh status and log; the pull-request view
// for the pull request, dropping one looked up by another number.
void open_view(GitLink& git, GitView view, bool by_number, std::uint32_t number) {
  GitWindow& w = git.window;
  w.view = view;
  w.view_before_pager = GitView::Closed;
  w.selected = 0;
  w.top = 0;
  if (view == GitView::PullRequest) {
    if (by_number ? !(w.pr_by_number && w.pr_number == number) : w.pr_by_number)
      w.looked_up_pr.reset();
    w.pr_by_number = by_number;
    w.pr_number = number;
    ask(git, req::LoadPullRequest{by_number ? std::optional<std::uint32_t>(number) : std::nullopt});
  } else {
    ask(git, req::RefreshNow{});
    ask(git, req::LoadLog{});
  }
  git_status_view(w);
}

// F7 and `/git`; the pull request looked up by number stays for the next
// look at the pull-request view.
void open_status_view(GitLink& git) {
  const GitWindow& w = git.window;
  open_view(git, GitView::Status, w.pr_by_number, w.pr_number);
}

void close_view(GitWindow& w) {
  w.view = GitView::Closed;
  w.busy = false;
  w.confirmation.reset();
}

// The nearest selectable row at or above `target`, else at or below it;
// `upward` false looks below first. The selection stays when none is.
void move_to(GitWindow& w, std::size_t target, bool upward) {
  const std::size_t n = w.rows.size();
  if (n == 0) return;
  target = std::min(target, n - 1);
  std::optional<std::size_t> found;
  auto below = [&] {
    for (std::size_t i = target; i < n && !found; ++i)
      if (selectable(w.rows[i])) found = i;
  };
  auto above = [&](std::size_t from) {
    for (std::size_t i = from; i > 0 && !found; --i)
      if (selectable(w.rows[i - 1])) found = i - 1;
  };
  if (upward) {
    above(target + 1);
    below();
  } else {
    below();
    above(target);
  }
  if (found) w.selected = *found;
  w.top = list_top_in_view(w.top, w.selected, n, w.shown);
}

bool move_key(GitWindow& w, KeyEvent key) {
  const std::size_t last = w.rows.empty() ? 0 : w.rows.size() - 1;
  const std::size_t page = std::max<std::size_t>(w.shown, 1);
  const std::size_t at = w.selected;
  auto back = [&](std::size_t by) { return at > by ? at - by : 0; };
  switch (key.kind()) {
    case KeyKind::Up:
      move_to(w, back(1), true);
      return true;
    case KeyKind::End:
      move_to(w, last, true);
      return true;
    case KeyKind::PageUp:
      move_to(w, back(page), true);
      return true;
    case KeyKind::WheelBack:
      move_to(w, back(3), true);
      return true;
    case KeyKind::Down:
      move_to(w, std::min(at + 1, last), false);
      return true;
    case KeyKind::Home:
      move_to(w, 0, false);
      return true;
    case KeyKind::PageDown:
      move_to(w, std::min(at + page, last), false);
      return true;
    case KeyKind::WheelForward:
      move_to(w, std::min(at + 3, last), false);
      return true;
    default:
      return false;
  }
}

const GitRow* selected_row(const GitWindow& w) {
  return w.selected < w.rows.size() ? &w.rows[w.selected] : nullptr;
}

std::string git_keys_fill(std::string_view english, auto&&... args) {
  return platform::terminal_safe_text(fmt::format(fmt::runtime(core::translate(english)),
                                                  std::forward<decltype(args)>(args)...))
      .str();
}

std::string runs_line(const core::git::GitAction& action) {
  std::string command = "runs: ";
  command += platform::terminal_safe_text(core::git::render_command_chain(action)).view();
  return command;
}

void confirm(GitWindow& w, std::string question, core::git::GitAction action,
             std::vector<core::git::MergeMethod> ways = {}) {
  std::string command = runs_line(action);
  w.confirmation =
      GitConfirmation{std::move(question), std::move(command), std::move(action), std::move(ways)};
}

std::string in_quotes(std::string_view name) {
  return fmt::format("\"{}\"", name);
}

const core::git::PrCheck* selected_check(const GitWindow& w, const core::git::PullRequestInfo& pr) {
  const GitRow* row = selected_row(w);
  const auto* check = row ? std::get_if<GitCheckRow>(&row->action) : nullptr;
  return check && check->index < pr.checks.size() ? &pr.checks[check->index] : nullptr;
}

const core::git::ReviewThread* selected_thread(const GitWindow& w,
                                               const core::git::PullRequestInfo& pr) {
  const GitRow* row = selected_row(w);
  const auto* thread = row ? std::get_if<GitThreadRow>(&row->action) : nullptr;
  return thread && thread->index < pr.threads.size() ? &pr.threads[thread->index] : nullptr;
}

bool git_keys_failed(const core::git::PrCheck& c) {
  return c.state == core::git::CheckState::Failed;
}

void open_key(const GitWindow& w) {
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return;
  const core::git::PrCheck* check = selected_check(w, *pr);
  // Both addresses were kept only when they were http(s).
  const std::string& url = check ? check->url : pr->url;
  if (!url.empty()) open_in_browser(url);
}

void fix_key(GitLink& git, GitKeyOutcome& out) {
  GitWindow& w = git.window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return;
  const core::git::PrCheck* check = selected_check(w, *pr);
  if (!check || !git_keys_failed(*check)) {
    const auto first = std::find_if(pr->checks.begin(), pr->checks.end(), git_keys_failed);
    check = first == pr->checks.end() ? nullptr : &*first;
  }
  if (!check) return out.say("no check of the pull request failed");
  if (check->check_run_id == 0)
    return out.say("that check is not an Actions job: its page is on o");
  w.pending_log = PendingLog{
      fmt::format("The check {} of pull request #{} failed; the last lines of its failed steps' "
                  "log:",
                  in_quotes(check->name), pr->number),
      "fix the failing check " + in_quotes(check->name)};
  ask(git, req::FailedJobLog{check->name, check->check_run_id, 1});
  out.say("asking gh for the log; it goes to the model with your next message");
}

void thread_key(const GitWindow& w, GitKeyOutcome& out) {
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  const GitRow* row = selected_row(w);
  if (!pr || !row || !std::holds_alternative<GitThreadRow>(row->action))
    return out.say("a is for a review thread: choose one");
  const core::git::ReviewThread* thread = selected_thread(w, *pr);
  if (!thread) return;
  out.model_note.emplace(review_thread_text(*thread, pr->number),
                         "address the review thread at " + thread_location(*thread));
}

void all_threads_key(const GitWindow& w, GitKeyOutcome& out) {
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return;
  std::string note;
  std::vector<const core::git::ReviewThread*> open;
  for (const core::git::ReviewThread& t : pr->threads) {
    if (t.resolved) continue;
    open.push_back(&t);
    if (!note.empty()) note += "\n\n";
    note += review_thread_text(t, pr->number);
  }
  if (open.empty()) return out.say("no review thread is open");
  const std::string ask_text =
      open.size() == 1 ? "address the review thread at " + thread_location(*open.front())
                       : fmt::format("address the {} open review threads of pull request #{}",
                                     open.size(), pr->number);
  out.model_note.emplace(std::move(note), ask_text);
}

void compose_key(GitLink& git, GitKeyOutcome& out) {
  GitWindow& w = git.window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return out.say("no pull request is shown");
  const core::git::ReviewThread* thread = selected_thread(w, *pr);
  GitComposer composer;
  std::string title;
  const std::string body = "<the text below>";
  if (thread && !thread->id.empty()) {
    title = git_keys_fill("a reply to the review thread at {} of #{}", thread_location(*thread),
                          pr->number);
    composer.action = core::git::act::Reply{thread->id, thread_location(*thread), body, pr->number};
  } else {
    title = git_keys_fill("a comment on pull request #{}", pr->number);
    composer.action = core::git::act::Comment{body, pr->number};
  }
  composer.lines = {{std::move(title), StyleSlot::heading},
                    {runs_line(composer.action), StyleSlot::dim},
                    {std::string(core::translate(
                         "Enter posts it to GitHub · Shift+Enter a new line · Esc cancels")),
                     StyleSlot::dim}};
  close_view(w);
  git.composer = std::move(composer);
  out.composer_opened = true;
}

void rerun_key(GitWindow& w, GitKeyOutcome& out) {
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return out.say("no pull request is shown");
  std::vector<std::uint64_t> runs;
  std::string names;
  std::size_t named = 0;
  bool any_failed = false;
  for (const core::git::PrCheck& c : pr->checks) {
    if (!git_keys_failed(c)) continue;
    any_failed = true;
    if (c.workflow_run_id != 0) runs.push_back(c.workflow_run_id);
    if (named < 4) {
      names += (named++ ? ", " : "") + c.name;
    }
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  if (runs.empty())
    return out.say(any_failed ? "the failed checks are not Actions runs: o opens their pages"
                              : "no check of the pull request failed");
  confirm(w, git_keys_fill("run the failed jobs of #{} again: {}", pr->number, names),
          core::git::act::ReRun{std::move(runs), pr->number});
}

std::string merge_question(const core::git::PullRequestInfo& pr, core::git::MergeMethod way) {
  return git_keys_fill("merge #{} «{}» into {} by {}", pr.number, pr.title, pr.base_branch,
                       core::git::method_word(way));
}

void merge_key(GitWindow& w, GitKeyOutcome& out) {
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return out.say("no pull request is shown");
  if (pr->state != core::git::PrState::Open)
    return out.say(git_keys_fill("#{} is {}: only an open pull request is merged", pr->number,
                                 core::translate(pr_state_word(pr->state))));
  if (pr->mergeable == "CONFLICTING")
    return out.say(
        git_keys_fill("#{} conflicts with {}: resolve it first", pr->number, pr->base_branch));
  std::vector<core::git::MergeMethod> ways = pr->merge_methods;
  if (ways.empty()) ways.push_back(core::git::MergeMethod::Merge);
  const core::git::MergeMethod first = ways.front();
  confirm(w, merge_question(*pr, first), core::git::act::Merge{pr->number, first}, std::move(ways));
}

// Enter on the pull request or one of its threads: its text in the text
// window, which returns here on Esc.
void show_pr_text(GitWindow& w, std::string title, std::string text, GitKeyOutcome& out) {
  out.text.emplace(std::move(title), std::move(text));
  w.view_before_pager = w.view;
  w.view = GitView::Closed;
}

void enter_pr_row(GitLink& git, const GitRow& row, GitKeyOutcome& out) {
  GitWindow& w = git.window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return;
  if (std::holds_alternative<GitPullRow>(row.action)) {
    const bool blank = platform::is_space(pr->body);
    show_pr_text(
        w, fmt::format("#{} · {}", pr->number, pr->title),
        blank ? std::string(core::translate("the pull request has no description")) : pr->body,
        out);
  } else if (const core::git::PrCheck* c = selected_check(w, *pr)) {
    if (git_keys_failed(*c) && c->check_run_id != 0) {
      // The log comes back as a text to show: the window waits for it as for a diff.
      w.busy = true;
      ask(git, req::FailedJobLog{c->name, c->check_run_id, 0});
      out.say("asking gh for the failed steps' log");
    } else if (!c->url.empty()) {
      open_in_browser(c->url);
    }
  } else if (const core::git::ReviewThread* t = selected_thread(w, *pr)) {
    show_pr_text(w, thread_location(*t), review_thread_text(*t, pr->number), out);
  }
}

void push_key(GitWindow& w, GitKeyOutcome& out) {
  if (!w.status) return out.say("the status is still being read");
  const core::git::GitStatus& s = *w.status;
  if (s.head.empty()) return out.say("HEAD is detached: there is no branch to push");
  const std::optional<core::git::PushTarget> target = core::git::push_target(s);
  if (!target)
    return out.say(git_keys_fill("nothing to push: {} is even with {}", s.head, s.upstream));
  std::string question =
      s.upstream.empty()
          ? git_keys_fill("push {} to {}, a new branch there", s.head, target->remote)
      : target->set_upstream
          ? git_keys_fill("push {} of {} to {} under its own name, not to {}",
                          commit_count_text(s.ahead), s.head, target->remote, s.upstream)
          : git_keys_fill("push {} of {} to {}", commit_count_text(s.ahead), s.head, s.upstream);
  confirm(w, std::move(question), core::git::act::Push{*target});
}

void enter_key(GitLink& git, GitKeyOutcome& out) {
  GitWindow& w = git.window;
  const GitRow* row = selected_row(w);
  if (!row) return;
  if (const auto* file = std::get_if<GitFileRow>(&row->action)) {
    w.busy = true;
    ask(git, req::DiffFile{file->path, file->kind});
  } else if (const auto* commit = std::get_if<GitCommitRow>(&row->action)) {
    w.busy = true;
    ask(git, req::ShowCommit{commit->hash});
  } else {
    enter_pr_row(git, *row, out);
  }
}

void space_key(GitLink& git) {
  const GitRow* row = selected_row(git.window);
  const auto* file = row ? std::get_if<GitFileRow>(&row->action) : nullptr;
  if (!file) return;
  // The worker answers with a fresh status.
  if (file->kind == core::git::DiffKind::Staged)
    ask(git, req::UnstageFile{file->path});
  else
    ask(git, req::StageFile{file->path});
}

void confirmation_key(GitLink& git, KeyEvent key, GitKeyOutcome& out) {
  GitWindow& w = git.window;
  // Tab turns a merge to its next allowed way; the confirmation stays.
  if (key.kind() == KeyKind::Tab && key.mods == 0 && w.confirmation->ways.size() >= 2) {
    GitConfirmation& c = *w.confirmation;
    std::rotate(c.ways.begin(), c.ways.begin() + 1, c.ways.end());
    if (auto* merge = std::get_if<core::git::act::Merge>(&c.action)) {
      merge->method = c.ways.front();
      const std::size_t by = c.question.find(" by ");
      c.question =
          c.question.substr(0, by) + " by " + std::string(core::git::method_word(merge->method));
      c.command = runs_line(c.action);
    }
    return;
  }
  GitConfirmation c = std::move(*w.confirmation);
  w.confirmation.reset();
  const bool yes = key.mods == 0 && (key.kind() == KeyKind::Enter ||
                                     (key.kind() == KeyKind::Char && key.ch() == 'y'));
  if (c.ship) {
    out.ship_answer.emplace(yes, std::move(c.action));
    return;
  }
  if (!yes) return out.say("cancelled: nothing was run");
  out.run = std::move(c.action);
  out.say("sent: what it came to is said when it ends");
}

}  // namespace

void close_git_window(App& app) {
  if (!app.git) return;
  // `/ship`'s drafted action closed unanswered is an answer of no.
  const bool ship = app.git->window.confirmation && app.git->window.confirmation->ship;
  close_view(app.git->window);
  if (ship) ship_report_line(app, "cancelled: nothing was run");
}

bool git_window_open(const std::shared_ptr<GitLink>& git) {
  return git && git->window.view != GitView::Closed;
}

namespace {

// The git window takes the screen from the other windows; false outside a
// repository, which is said.
bool make_room(App& app) {
  if (!app.git) {
    push_notice(app, core::translate(repository_refusal(app)), StyleSlot::text);
    return false;
  }
  close_work_windows(app);
  return true;
}

}  // namespace

CommandOutcome open_git_window(App& app) {
  if (make_room(app)) open_status_view(*app.git);
  return OutDone{};
}

bool offer_ship_action(App& app, std::string question, core::git::GitAction action) {
  if (!make_room(app)) return false;
  open_status_view(*app.git);
  GitWindow& w = app.git->window;
  confirm(w, platform::terminal_safe_text(question).str(), std::move(action));
  w.confirmation->ship = true;
  return true;
}

GitKeyOutcome git_window_keys(GitLink& git, KeyEvent key) {
  GitWindow& w = git.window;
  GitKeyOutcome out;
  if (w.confirmation) {
    confirmation_key(git, key, out);
    return out;
  }
  // "A" counts with Shift alone too.
  if (key.kind() == KeyKind::Char && key.ch() == 'A')
    key.mods = static_cast<std::uint8_t>(key.mods & ~kShift);
  if (move_key(w, key)) return out;
  // Characters, Enter, Esc and F1 count only without modifiers.
  if (key.mods != 0) return out;
  switch (key.kind()) {
    case KeyKind::Esc:
      close_view(w);
      return out;
    case KeyKind::Enter:
      enter_key(git, out);
      return out;
    case KeyKind::Function:
      out.key_table = key.number() == 1;
      return out;
    case KeyKind::Char:
      break;
    default:
      return out;
  }
  switch (key.ch()) {
    case ' ':
      space_key(git);
      break;
    case 'r':
      // The view shown, asked afresh: the pull request of GitHub, or the status and the log.
      open_view(git, w.view, w.pr_by_number, w.pr_number);
      out.say("asked afresh");
      break;
    case 'p':
      push_key(w, out);
      break;
    case 'o':
      open_key(w);
      break;
    case 'f':
      fix_key(git, out);
      break;
    case 'a':
      thread_key(w, out);
      break;
    case 'A':
      all_threads_key(w, out);
      break;
    case 'c':
    case 'x':
    case 'm':
      // These act on the pull request the view shows.
      if (w.view != GitView::PullRequest) break;
      if (key.ch() == 'c') compose_key(git, out);
      if (key.ch() == 'x') rerun_key(w, out);
      if (key.ch() == 'm') merge_key(w, out);
      break;
    default:
      break;
  }
  return out;
}

CommandOutcome open_pull_request_window(App& app) {
  if (make_room(app)) open_view(*app.git, GitView::PullRequest, false, 0);
  return OutDone{};
}

KeyOutcome git_composer_keys(App& app, KeyEvent key, platform::MonoTime now) {
  if (!app.git || !app.git->composer || key.mods != 0) return std::nullopt;
  if (key.kind() == KeyKind::Esc) {
    app.git->composer.reset();
    show_flash(app, "cancelled: nothing was sent", now);
    return OutDone{};
  }
  if (key.kind() != KeyKind::Enter) return std::nullopt;
  std::string text(platform::trim_spaces(input_text_expanded(app)));
  if (text.empty()) {
    show_flash(app, "write the words first, or Esc cancels", now);
    return OutDone{};
  }
  GitComposer composer = std::move(*app.git->composer);
  app.git->composer.reset();
  const bool reply = std::holds_alternative<core::git::act::Reply>(composer.action);
  std::visit(
      [&](auto& a) {
        if constexpr (requires { a.body; }) a.body = text;
      },
      composer.action);
  (void)take_input_text(app);
  check_then_run_git_action(app, std::move(composer.action), false);
  show_flash(app, reply ? "posting the reply…" : "posting the comment…", now);
  return OutDone{};
}

void push_git_composer(const GitLink& git, const ScreenState& screen,
                       std::vector<std::string>& rows) {
  if (!git.composer) return;
  for (const auto& [text, style] : git.composer->lines) {
    std::string row = screen.theme.style(style);
    (void)push_fitted(text, screen.content_width, row);
    row += screen.theme.reset;
    rows.push_back(std::move(row));
  }
}

void return_to_git_window(GitLink& git) {
  GitWindow& w = git.window;
  if (w.view_before_pager == GitView::Closed) return;
  w.view = w.view_before_pager;
  w.view_before_pager = GitView::Closed;
  git_status_view(w);
}

void show_text_in_pager(Pager& pager, std::string_view title, std::string_view text) {
  open_pager(pager, kPagerGit, platform::terminal_safe_text(title).view(), {});
  pager.lines.clear();
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    StyleSlot style = StyleSlot::text;
    if (line.starts_with('+') && !line.starts_with("+++"))
      style = StyleSlot::added;
    else if (line.starts_with('-') && !line.starts_with("---"))
      style = StyleSlot::removed;
    else if (line.starts_with("@@") || line.starts_with("diff --git") ||
             line.starts_with("commit "))
      style = StyleSlot::heading;
    PagerLine& l = pager.lines.emplace_back();
    platform::push_terminal_safe(line, l.text);
    l.style = style;
  }
  pager.rows_width = 0;
}

}  // namespace vx::tui
