// A status answer replaces what the start read from HEAD alone: the branch,
// the commit, how far it is from its upstream and the changed files.
#include "tui/app/git_window.h"

#include <fmt/format.h>

#include "core/git/text.h"
#include "core/lang.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "tui/app/commands/session_commands.h"
#include "tui/app/rows.h"
#include "tui/app/state.h"
#include "tui/git/keys.h"

namespace vx::tui {

Git git_facts_of(const core::git::GitStatus& status) {
  Git git;
  git.branch = platform::terminal_safe_text(status.head).str();
  git.head = platform::terminal_safe_text(status.oid).str();
  git.ahead = status.ahead;
  git.behind = status.behind;
  for (const core::git::GitEntry& e : status.entries) {
    switch (e.kind) {
      case core::git::EntryKind::MergeConflict:
        ++git.conflicts;
        break;
      case core::git::EntryKind::UntrackedFile:
        ++git.untracked;
        break;
      case core::git::EntryKind::TrackedChange:
        // A file staged and changed again counts in both columns, as git
        // status shows it.
        if (e.x != '.') ++git.staged;
        if (e.y != '.') ++git.modified;
        break;
    }
  }
  return git;
}

namespace {

AppAction worktree_opened(App& app, core::git::reply::WorktreeOpened& opened,
                          platform::MonoTime now) {
  // An answer nobody waits for (a second one for one request) is dropped.
  if (!app.git || !app.git->pending_worktree_request) return ActNothing{};
  std::string request = std::move(*app.git->pending_worktree_request);
  app.git->pending_worktree_request.reset();
  if (!opened.worktree) {
    push_notice(app, core::translate(opened.worktree.error()), StyleSlot::dim);
    return ActNothing{};
  }
  const core::git::OpenedWorktree& w = *opened.worktree;
  const bool russian = core::interface_is_russian();
  const std::string base_note =
      w.from_head && !w.existing
          ? std::string(russian ? "от локального HEAD: origin не удалось получить или у него нет "
                                  "ветки по умолчанию"
                                : "based on local HEAD: origin could not be fetched or has no "
                                  "default branch")
          : std::string();
  std::string line =
      w.existing
          ? fmt::format(fmt::runtime(russian ? "worktree `{}` уже есть" : "worktree `{}` is there already"),
                        w.path)
          : fmt::format(fmt::runtime(russian ? "worktree `{}` на `{}`" : "worktree `{}` on `{}`"),
                        w.path, w.branch);
  if (!base_note.empty()) line += " · " + base_note;
  app.git->pending_move = WorktreeMove{w.path, std::move(request), base_note};
  push_notice(app, platform::terminal_safe_text(line).view(), StyleSlot::dim);
  const BusyReason busy = first_busy_reason(busy_state_snapshot(app), false);
  app.restart_asked = true;
  if (busy.kind == BusyReason::Kind::Busy) {
    show_flash(app,
               fmt::format(fmt::runtime(russian ? "{}: переход ждёт завершения {}"
                                                : "{}: the move waits for {} to end"),
                           line, busy.text),
               now);
    return ActNothing{};
  }
  return ActQuit{};
}

void take_git_status(App& app, std::shared_ptr<const core::git::GitStatus> status) {
  GitWindow& w = app.git->window;
  const std::optional<std::string> note = git_status_note(w.status.get(), *status);
  w.status = std::move(status);
  git_status_view(w);
  // Said to the model with the next message; nothing shows on the screen.
  if (note)
    app.worker_outbox.push_back(core::WorkerCommand::of_text(core::WorkerCommandKind::AddNote,
                                                             core::git::wrap_in_note(*note)));
}

void show_git_text(App& app, const core::git::reply::FileView& view) {
  GitWindow& w = app.git->window;
  // Esc came first: the answer is dropped.
  if (!w.busy) return;
  w.busy = false;
  show_text_in_pager(app.pager, view.title, view.body);
  w.view_before_pager = w.view;
  w.view = GitView::Closed;
}

void git_action_done(App& app, const core::git::GitActionResult& result,
                     platform::MonoTime now) {
  // A commit polls by itself; a push changes only references.
  if (result.done && result.word != "commit" && app.git)
    (void)app.git->requests->send(core::git::req::RefreshNow{});
  if (result.done)
    show_flash(app, platform::terminal_safe_text(result.message).view(), now);
  else
    push_notice(app, core::translate(result.message), StyleSlot::dim);
  if (!platform::is_space(result.output)) push_notice(app, result.output, StyleSlot::dim);
  if (!result.done || (result.word != "commit" && result.word != "pull request")) return;
  std::string note = core::git::wrap_in_note(
      fmt::format("The person did this in the repository: {}.", result.message));
  if (result.commit) {
    core::CommitMade made{std::move(note), *result.commit};
    app.worker_outbox.push_back(
        core::WorkerCommand::of(core::WorkerCommandKind::CommitMade, std::move(made)));
  } else {
    app.worker_outbox.push_back(
        core::WorkerCommand::of_text(core::WorkerCommandKind::AddNote, std::move(note)));
  }
}

}  // namespace

AppAction apply_git_reply(App& app, core::git::GitPanelReply reply, platform::MonoTime now) {
  namespace reply_ = core::git::reply;
  if (auto* s = std::get_if<reply_::Status>(&reply)) {
    if (!s->status) return ActNothing{};
    Git git = git_facts_of(*s->status);
    if (app.status_facts.git) {
      git.worktree = std::move(app.status_facts.git->worktree);
      git.pr = std::move(app.status_facts.git->pr);
    }
    app.status_facts.git = std::move(git);
    if (app.git) take_git_status(app, std::move(s->status));
  } else if (std::holds_alternative<reply_::NoRepository>(reply)) {
    app.status_facts.git.reset();
  } else if (auto* n = std::get_if<reply_::Notice>(&reply)) {
    push_notice(app, core::translate(n->text), StyleSlot::dim);
  } else if (auto* opened = std::get_if<reply_::WorktreeOpened>(&reply)) {
    return worktree_opened(app, *opened, now);
  } else if (auto* log = std::get_if<reply_::Log>(&reply)) {
    if (!app.git) return ActNothing{};
    app.git->window.log = std::move(log->entries);
    git_status_view(app.git->window);
  } else if (auto* view = std::get_if<reply_::FileView>(&reply)) {
    if (app.git) show_git_text(app, *view);
  } else if (auto* done = std::get_if<reply_::ActionDone>(&reply)) {
    if (done->result) git_action_done(app, *done->result, now);
  }
  return ActNothing{};
}

std::optional<std::string> git_status_note(const core::git::GitStatus* before,
                                           const core::git::GitStatus& now) {
  if (before && before->head != now.head) {
    return fmt::format("the repository's HEAD moved: it is {} now, it was {}", git_head_text(now),
                       git_head_text(*before));
  }
  if (now.behind > 0 && !now.head.empty() && (!before || before->behind == 0)) {
    return fmt::format(
        "the branch {} is {} behind its upstream: run `git pull --ff-only` or offer it before "
        "starting work",
        now.head, commit_count_text(now.behind));
  }
  return std::nullopt;
}

void ask_git_refresh(App& app) {
  if (app.git) (void)app.git->requests->send(core::git::req::RefreshSoon{});
}

bool ask_task_worktree(App& app, std::string prompt) {
  if (!app.git) return false;
  app.git->pending_worktree_request = prompt;
  return app.git->requests->send(core::git::req::OpenTaskWorktree{std::move(prompt)});
}

}  // namespace vx::tui
