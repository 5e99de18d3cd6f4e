// Nothing that changes the repository runs on one key: "p" builds a
// confirmation, and only Enter or "y" on it hands the action to the worker.
// Staging is the exception the person asks for row by row, as in git itself.
#include "tui/git/keys.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "tui/input/editor.h"
#include "tui/git/link.h"
#include "tui/input/menu.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"
#include "tui/git/window.h"
#include "tui/text/pager.h"
#include "tui/commands/calls.h"
#include "tui/ship/calls.h"

namespace vx::tui {
namespace {

namespace req = core::git::req;

bool selectable(const GitRow& row) {
  return !std::holds_alternative<std::monostate>(row.action);
}

void ask(App& app, core::git::GitPanelRequest request) {
  // A worker that has ended drops the request without a word.
  (void)app.git->requests->send(std::move(request));
}

// The status view asks for a fresh status and log; the pull-request view
// for the pull request, dropping one looked up by another number.
void open_view(App& app, GitView view, bool by_number, std::uint32_t number) {
  GitWindow& w = app.git->window;
  w.view = view;
  w.view_before_pager = GitView::Closed;
  w.selected = 0;
  w.top = 0;
  if (view == GitView::PullRequest) {
    if (by_number ? !(w.pr_by_number && w.pr_number == number) : w.pr_by_number)
      w.looked_up_pr.reset();
    w.pr_by_number = by_number;
    w.pr_number = number;
    ask(app, req::LoadPullRequest{by_number ? std::optional<std::uint32_t>(number) : std::nullopt});
  } else {
    ask(app, req::RefreshNow{});
    ask(app, req::LoadLog{});
  }
  git_status_view(w);
}

void open_view(App& app) {
  const GitWindow& w = app.git->window;
  open_view(app, GitView::Status, w.pr_by_number, w.pr_number);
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

std::string fill(std::string_view english, auto&&... args) {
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

bool failed(const core::git::PrCheck& c) {
  return c.state == core::git::CheckState::Failed;
}

CommandOutcome open_key(App& app) {
  const GitWindow& w = app.git->window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return OutDone{};
  const core::git::PrCheck* check = selected_check(w, *pr);
  // Both addresses were kept only when they were http(s).
  const std::string& url = check ? check->url : pr->url;
  if (!url.empty()) open_address(url);
  return OutDone{};
}

void fix_key(App& app, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return;
  const core::git::PrCheck* check = selected_check(w, *pr);
  if (!check || !failed(*check)) {
    const auto first = std::find_if(pr->checks.begin(), pr->checks.end(), failed);
    check = first == pr->checks.end() ? nullptr : &*first;
  }
  if (!check) return show_flash(app, "no check of the pull request failed", now);
  if (check->check_run_id == 0)
    return show_flash(app, "that check is not an Actions job: its page is on o", now);
  w.pending_log = PendingLog{
      fmt::format("The check {} of pull request #{} failed; the last lines of its failed steps' "
                  "log:",
                  in_quotes(check->name), pr->number),
      "fix the failing check " + in_quotes(check->name)};
  ask(app, req::FailedJobLog{check->name, check->check_run_id, 1});
  show_flash(app, "asking gh for the log; it goes to the model with your next message", now);
}

void thread_key(App& app, platform::MonoTime now) {
  const GitWindow& w = app.git->window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  const GitRow* row = selected_row(w);
  if (!pr || !row || !std::holds_alternative<GitThreadRow>(row->action))
    return show_flash(app, "a is for a review thread: choose one", now);
  const core::git::ReviewThread* thread = selected_thread(w, *pr);
  if (!thread) return;
  hand_git_note_to_model(app, review_thread_text(*thread, pr->number),
                         "address the review thread at " + thread_location(*thread), now);
}

void all_threads_key(App& app, platform::MonoTime now) {
  const core::git::PullRequestInfo* pr = shown_pull_request(app.git->window);
  if (!pr) return;
  std::string note;
  std::vector<const core::git::ReviewThread*> open;
  for (const core::git::ReviewThread& t : pr->threads) {
    if (t.resolved) continue;
    open.push_back(&t);
    if (!note.empty()) note += "\n\n";
    note += review_thread_text(t, pr->number);
  }
  if (open.empty()) return show_flash(app, "no review thread is open", now);
  const std::string ask_text =
      open.size() == 1 ? "address the review thread at " + thread_location(*open.front())
                       : fmt::format("address the {} open review threads of pull request #{}",
                                     open.size(), pr->number);
  hand_git_note_to_model(app, note, ask_text, now);
}

void compose_key(App& app, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return show_flash(app, "no pull request is shown", now);
  const core::git::ReviewThread* thread = selected_thread(w, *pr);
  GitComposer composer;
  std::string title;
  const std::string body = "<the text below>";
  if (thread && !thread->id.empty()) {
    title = fill("a reply to the review thread at {} of #{}", thread_location(*thread), pr->number);
    composer.action = core::git::act::Reply{thread->id, thread_location(*thread), body, pr->number};
  } else {
    title = fill("a comment on pull request #{}", pr->number);
    composer.action = core::git::act::Comment{body, pr->number};
  }
  composer.lines = {{std::move(title), StyleSlot::heading},
                    {runs_line(composer.action), StyleSlot::dim},
                    {std::string(core::translate(
                         "Enter posts it to GitHub · Shift+Enter a new line · Esc cancels")),
                     StyleSlot::dim}};
  close_view(w);
  app.git->composer = std::move(composer);
  set_input_text(app, {});
  command_menu(app);
}

void rerun_key(App& app, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return show_flash(app, "no pull request is shown", now);
  std::vector<std::uint64_t> runs;
  std::string names;
  std::size_t named = 0;
  bool any_failed = false;
  for (const core::git::PrCheck& c : pr->checks) {
    if (!failed(c)) continue;
    any_failed = true;
    if (c.workflow_run_id != 0) runs.push_back(c.workflow_run_id);
    if (named < 4) {
      names += (named++ ? ", " : "") + c.name;
    }
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  if (runs.empty())
    return show_flash(app,
                      any_failed ? "the failed checks are not Actions runs: o opens their pages"
                                 : "no check of the pull request failed",
                      now);
  confirm(w, fill("run the failed jobs of #{} again: {}", pr->number, names),
          core::git::act::ReRun{std::move(runs), pr->number});
}

std::string merge_question(const core::git::PullRequestInfo& pr, core::git::MergeMethod way) {
  return fill("merge #{} «{}» into {} by {}", pr.number, pr.title, pr.base_branch,
              core::git::method_word(way));
}

void merge_key(App& app, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return show_flash(app, "no pull request is shown", now);
  if (pr->state != core::git::PrState::Open)
    return show_flash(app,
                      fill("#{} is {}: only an open pull request is merged", pr->number,
                           core::translate(pr_state_word(pr->state))),
                      now);
  if (pr->mergeable == "CONFLICTING")
    return show_flash(
        app, fill("#{} conflicts with {}: resolve it first", pr->number, pr->base_branch), now);
  std::vector<core::git::MergeMethod> ways = pr->merge_methods;
  if (ways.empty()) ways.push_back(core::git::MergeMethod::Merge);
  const core::git::MergeMethod first = ways.front();
  confirm(w, merge_question(*pr, first), core::git::act::Merge{pr->number, first}, std::move(ways));
}

// Enter on the pull request or one of its threads: its text in the text
// window, which returns here on Esc.
void show_pr_text(App& app, std::string_view title, std::string_view text) {
  GitWindow& w = app.git->window;
  show_text_in_pager(app.text.pager, title, text);
  w.view_before_pager = w.view;
  w.view = GitView::Closed;
}

CommandOutcome enter_pr_row(App& app, const GitRow& row, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  const core::git::PullRequestInfo* pr = shown_pull_request(w);
  if (!pr) return OutDone{};
  if (std::holds_alternative<GitPullRow>(row.action)) {
    const bool blank = platform::is_space(pr->body);
    show_pr_text(
        app, fmt::format("#{} · {}", pr->number, pr->title),
        blank ? std::string(core::translate("the pull request has no description")) : pr->body);
  } else if (const core::git::PrCheck* c = selected_check(w, *pr)) {
    if (failed(*c) && c->check_run_id != 0) {
      ask(app, req::FailedJobLog{c->name, c->check_run_id, 0});
      show_flash(app, "asking gh for the failed steps' log", now);
    } else if (!c->url.empty()) {
      open_address(c->url);
    }
  } else if (const core::git::ReviewThread* t = selected_thread(w, *pr)) {
    show_pr_text(app, thread_location(*t), review_thread_text(*t, pr->number));
  }
  return OutDone{};
}

void push_key(App& app, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  if (!w.status) return show_flash(app, "the status is still being read", now);
  const core::git::GitStatus& s = *w.status;
  if (s.head.empty()) return show_flash(app, "HEAD is detached: there is no branch to push", now);
  const std::optional<core::git::PushTarget> target = core::git::push_target(s);
  if (!target) {
    return show_flash(app, fill("nothing to push: {} is even with {}", s.head, s.upstream), now);
  }
  std::string question =
      s.upstream.empty()
          ? fill("push {} to {}, a new branch there", s.head, target->remote)
          : fill("push {} of {} to {}", commit_count_text(s.ahead), s.head, s.upstream);
  confirm(w, std::move(question), core::git::act::Push{*target});
}

CommandOutcome enter_key(App& app, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  const GitRow* row = selected_row(w);
  if (!row) return OutDone{};
  if (const auto* file = std::get_if<GitFileRow>(&row->action)) {
    w.busy = true;
    ask(app, req::DiffFile{file->path, file->kind});
  } else if (const auto* commit = std::get_if<GitCommitRow>(&row->action)) {
    w.busy = true;
    ask(app, req::ShowCommit{commit->hash});
  } else {
    return enter_pr_row(app, *row, now);
  }
  return OutDone{};
}

void space_key(App& app) {
  const GitRow* row = selected_row(app.git->window);
  const auto* file = row ? std::get_if<GitFileRow>(&row->action) : nullptr;
  if (!file) return;
  // The worker answers with a fresh status.
  if (file->kind == core::git::DiffKind::Staged)
    ask(app, req::UnstageFile{file->path});
  else
    ask(app, req::StageFile{file->path});
}

CommandOutcome confirmation_key(App& app, KeyEvent key, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  // Tab turns a merge to its next allowed way; the confirmation stays.
  if (key.kind() == KeyKind::Tab && key.mods == 0 && w.confirmation->ways.size() >= 2) {
    GitConfirmation& c = *w.confirmation;
    std::rotate(c.ways.begin(), c.ways.begin() + 1, c.ways.end());
    if (auto* merge = std::get_if<core::git::act::Merge>(&c.action)) {
      merge->method = c.ways.front();
      const std::size_t by = c.question.find(" by ");
      c.question = c.question.substr(0, by) + " by " + std::string(core::git::method_word(merge->method));
      c.command = runs_line(c.action);
    }
    return OutDone{};
  }
  GitConfirmation c = std::move(*w.confirmation);
  w.confirmation.reset();
  const bool yes = key.mods == 0 && (key.kind() == KeyKind::Enter ||
                                     (key.kind() == KeyKind::Char && key.ch() == 'y'));
  if (c.ship) {
    ship_confirmation_answered(app, yes, std::move(c.action), now);
    return OutDone{};
  }
  if (!yes) {
    show_flash(app, "cancelled: nothing was run", now);
    return OutDone{};
  }
  ask(app, req::RunAction{std::move(c.action)});
  show_flash(app, "sent: what it came to is said when it ends", now);
  return OutDone{};
}

}  // namespace

void close_git_window(App& app) {
  if (!app.git) return;
  // `/ship`'s drafted action closed unanswered is an answer of no.
  const bool ship = app.git->window.confirmation && app.git->window.confirmation->ship;
  close_view(app.git->window);
  if (ship) ship_report_line(app, "cancelled: nothing was run");
}

bool git_window_open(const App& app) {
  return app.git && app.git->window.view != GitView::Closed;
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
  if (make_room(app)) open_view(app);
  return OutDone{};
}

bool offer_ship_action(App& app, std::string question, core::git::GitAction action) {
  if (!make_room(app)) return false;
  open_view(app);
  GitWindow& w = app.git->window;
  confirm(w, platform::terminal_safe_text(question).str(), std::move(action));
  w.confirmation->ship = true;
  return true;
}

CommandOutcome git_window_keys(App& app, KeyEvent key, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  if (w.confirmation) return confirmation_key(app, key, now);
  // "A" counts with Shift alone too.
  if (key.kind() == KeyKind::Char && key.ch() == 'A')
    key.mods = static_cast<std::uint8_t>(key.mods & ~kShift);
  if (move_key(w, key)) return OutDone{};
  // Characters, Enter, Esc and F1 count only without modifiers.
  if (key.mods != 0) return OutDone{};
  switch (key.kind()) {
    case KeyKind::Esc:
      close_view(w);
      return OutDone{};
    case KeyKind::Enter:
      return enter_key(app, now);
    case KeyKind::Function:
      if (key.number() == 1) open_key_table(app);
      return OutDone{};
    case KeyKind::Char:
      break;
    default:
      return OutDone{};
  }
  switch (key.ch()) {
    case ' ':
      space_key(app);
      break;
    case 'r':
      open_view(app);
      show_flash(app, "asked afresh", now);
      break;
    case 'p':
      push_key(app, now);
      break;
    case 'o':
      return open_key(app);
    case 'f':
      fix_key(app, now);
      break;
    case 'a':
      thread_key(app, now);
      break;
    case 'A':
      all_threads_key(app, now);
      break;
    case 'c':
    case 'x':
    case 'm':
      // These act on the pull request the view shows.
      if (w.view != GitView::PullRequest) break;
      if (key.ch() == 'c') compose_key(app, now);
      if (key.ch() == 'x') rerun_key(app, now);
      if (key.ch() == 'm') merge_key(app, now);
      break;
    default:
      break;
  }
  return OutDone{};
}

CommandOutcome open_pull_request_window(App& app) {
  if (make_room(app)) open_view(app, GitView::PullRequest, false, 0);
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
  ask(app, req::RunAction{std::move(composer.action)});
  show_flash(app, reply ? "posting the reply…" : "posting the comment…", now);
  return OutDone{};
}

void push_git_composer(const App& app, std::vector<std::string>& rows) {
  if (!app.git || !app.git->composer) return;
  for (const auto& [text, style] : app.git->composer->lines) {
    std::string row = app.screen.theme.style(style);
    (void)push_fitted(text, app.screen.content_width, row);
    row += app.screen.theme.reset;
    rows.push_back(std::move(row));
  }
}

void return_to_git_window(App& app) {
  if (!app.git) return;
  GitWindow& w = app.git->window;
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
