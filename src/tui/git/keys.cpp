// Nothing that changes the repository runs on one key: "p" builds a
// confirmation, and only Enter or "y" on it hands the action to the worker.
// Staging is the exception the person asks for row by row, as in git itself.
#include "tui/git/keys.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang.h"
#include "platform/text.h"
#include "tui/app/commands/main_keys.h"
#include "tui/app/commands/session_commands.h"
#include "tui/app/commands/windows.h"
#include "tui/app/git_window.h"
#include "tui/app/rows.h"
#include "tui/app/state.h"
#include "tui/git/window.h"
#include "tui/pager.h"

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

void open_view(App& app) {
  GitWindow& w = app.git->window;
  w.view = GitView::Status;
  w.view_before_pager = GitView::Closed;
  w.selected = 0;
  w.top = 0;
  ask(app, req::RefreshNow{});
  ask(app, req::LoadLog{});
  git_status_view(w);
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

void confirm(GitWindow& w, std::string question, core::git::GitAction action) {
  std::string command = "runs: ";
  command += platform::terminal_safe_text(core::git::render_command_chain(action)).view();
  w.confirmation = GitConfirmation{std::move(question), std::move(command), std::move(action)};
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

void enter_key(App& app) {
  GitWindow& w = app.git->window;
  const GitRow* row = selected_row(w);
  if (!row) return;
  if (const auto* file = std::get_if<GitFileRow>(&row->action)) {
    w.busy = true;
    ask(app, req::DiffFile{file->path, file->kind});
  } else if (const auto* commit = std::get_if<GitCommitRow>(&row->action)) {
    w.busy = true;
    ask(app, req::ShowCommit{commit->hash});
  }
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
  GitConfirmation c = std::move(*w.confirmation);
  w.confirmation.reset();
  const bool yes = key.mods == 0 && (key.kind() == KeyKind::Enter ||
                                     (key.kind() == KeyKind::Char && key.ch() == 'y'));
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
  if (app.git) close_view(app.git->window);
}

bool git_window_open(const App& app) {
  return app.git && app.git->window.view != GitView::Closed;
}

CommandOutcome open_git_window(App& app) {
  if (!app.git) {
    push_notice(app, core::translate(repository_refusal(app)), StyleSlot::text);
    return OutDone{};
  }
  close_work_windows(app);
  open_view(app);
  return OutDone{};
}

CommandOutcome git_window_keys(App& app, KeyEvent key, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  if (w.confirmation) return confirmation_key(app, key, now);
  if (move_key(w, key)) return OutDone{};
  // Characters, Enter, Esc and F1 count only without modifiers.
  if (key.mods != 0) return OutDone{};
  switch (key.kind()) {
    case KeyKind::Esc:
      close_view(w);
      return OutDone{};
    case KeyKind::Enter:
      enter_key(app);
      return OutDone{};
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
    case 'a':
      // Review threads belong to a pull request, which this view does not show.
      show_flash(app, "a is for a review thread: choose one", now);
      break;
    default:
      break;
  }
  return OutDone{};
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
