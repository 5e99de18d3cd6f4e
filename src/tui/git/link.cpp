// A status answer replaces what the start read from HEAD alone: the branch,
// the commit, how far it is from its upstream and the changed files.
#include "tui/git/link.h"

#include <fmt/format.h>

#include <utility>

#include "core/git/action.h"
#include "core/git/text.h"
#include "core/lang/lang.h"
#include "core/worker/commands.h"
#include "platform/clock.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/git/calls.h"
#include "tui/input/editor.h"
#include "tui/ship/calls.h"
#include "tui/transcript/rows.h"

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

Pull pull_facts_of(const core::git::PullRequestInfo& pr) {
  using core::git::CheckState;
  using core::git::PrState;
  using core::git::ReviewDecision;
  Pull pull;
  pull.number = pr.number;
  pull.state = std::string(pr_state_word(pr.state));
  pull.open = pr.state == PrState::Open || pr.state == PrState::Draft;
  switch (pr.review_decision) {
    case ReviewDecision::None:
      pull.review = Review::None;
      break;
    case ReviewDecision::Approved:
      pull.review = Review::Approved;
      break;
    case ReviewDecision::ChangesRequested:
      pull.review = Review::Changes;
      break;
    case ReviewDecision::ReviewRequired:
      pull.review = Review::Required;
      break;
  }
  for (const core::git::PrCheck& c : pr.checks) {
    if (c.state == CheckState::Skipped) continue;
    ++pull.tally.total;
    if (c.state == CheckState::Passed) ++pull.tally.passed;
    if (c.state == CheckState::Failed) ++pull.tally.failed;
    if (c.state == CheckState::Pending) ++pull.tally.pending;
  }
  return pull;
}

namespace {

void set_branch_pr(App& app, std::shared_ptr<const core::git::PullRequestInfo> record) {
  std::optional<Pull> pr;
  if (record) pr = pull_facts_of(*record);
  if (app.session.status_facts.git) app.session.status_facts.git->pr = pr;
  if (!app.git) return;
  app.git->pr = std::move(pr);
  GitWindow& w = app.git->window;
  w.branch_pr_answered = true;
  w.head_moved = false;
  w.check_counts = {};
  if (record) {
    const Pull facts = pull_facts_of(*record);
    w.check_counts = {facts.tally.total, facts.tally.passed, facts.tally.failed,
                      facts.tally.pending};
  }
  w.branch_pr = std::move(record);
}

// "The checks of pull request #7 finished: 1 of 2 passed, 1 failed (lint)."
// when a branch pull request that had running checks has none running now.
std::optional<std::string> finished_checks_text(const GitWindow& w,
                                                const core::git::PullRequestInfo& now) {
  const core::git::PullRequestInfo* before = w.branch_pr.get();
  const Pull facts = pull_facts_of(now);
  if (!before || before->number != now.number || w.check_counts.running == 0 ||
      facts.tally.pending != 0 || facts.tally.total == 0)
    return std::nullopt;
  std::string text = fmt::format("The checks of pull request #{} finished: {} of {} passed",
                                 now.number, facts.tally.passed, facts.tally.total);
  if (facts.tally.failed != 0) {
    std::string names;
    std::size_t named = 0;
    for (const core::git::PrCheck& c : now.checks) {
      if (c.state != core::git::CheckState::Failed || named == 3) continue;
      names += (named++ ? ", " : "") + c.name;
    }
    text += fmt::format(", {} failed ({})", facts.tally.failed, names);
  }
  return text + ".";
}

// Only the branch's pull request reaches the sidebar; one looked up by
// number is the git window's.
void apply_github_answer(App& app, const core::git::GitHubAnswer& a, platform::MonoTime now) {
  using core::git::GitHubAnswerKind;
  GitWindow* w = app.git ? &app.git->window : nullptr;
  switch (a.kind) {
    case GitHubAnswerKind::PrFound:
      if (!a.pr) break;
      if (w) {
        w->gh_error.clear();
        w->gh_missing = false;
      }
      if (a.branch) {
        const std::optional<std::string> finished =
            w ? finished_checks_text(*w, *a.pr) : std::nullopt;
        set_branch_pr(app, a.pr);
        if (finished) {
          const std::string shown = platform::terminal_safe_text(*finished).str();
          show_flash(app, shown, now);
          ask_attention_if_away(app, shown, now);
          app.turn.worker_outbox.push_back(core::WorkerCommand::of_text(
              core::WorkerCommandKind::AddNote, core::git::wrap_in_note(*finished)));
        }
      } else if (w) {
        w->looked_up_pr = a.pr;
      }
      if (app.git) app.git->gh_failure_shown.clear();
      break;
    case GitHubAnswerKind::PrNotFound:
      // GitHub answered: whatever failed before does not stand any more.
      if (w) {
        w->gh_error.clear();
        w->gh_missing = false;
      }
      if (app.git) app.git->gh_failure_shown.clear();
      if (a.branch || a.no_branch) {
        set_branch_pr(app, nullptr);
      } else if (w && w->pr_by_number) {
        // The number asked for names no pull request: the window stops waiting for it.
        w->pr_by_number = false;
        show_flash(app,
                   fmt::format(fmt::runtime(core::translate("there is no pull request #{}")),
                               w->pr_number),
                   now);
      }
      break;
    case GitHubAnswerKind::PrAskFailed:
      if (w) w->gh_error = a.sentence;
      // The person looking at the pull request learns at once why it does not come.
      if (w && w->view == GitView::PullRequest)
        show_flash(app, platform::terminal_safe_text("gh: " + a.sentence).str(), now);
      // A missing sign-in is the one failure the person can mend, and the
      // reader does not ask again by itself: say it once. Other failures
      // wait for the git window.
      if (app.git && a.sentence.find("auth login") != std::string::npos &&
          a.sentence != app.git->gh_failure_shown) {
        app.git->gh_failure_shown = a.sentence;
        push_notice(app, platform::terminal_safe_text("gh: " + a.sentence).view(), StyleSlot::dim);
      }
      break;
    case GitHubAnswerKind::PrUnavailable:
      set_branch_pr(app, nullptr);
      if (w) w->gh_missing = true;
      break;
  }
  if (w) git_status_view(*w);
}

// What a move into a worktree says: now, and in the moved session.
struct MoveTexts {
  std::string base_note;  // said after the move; empty when origin gave the base
  std::string line;       // the worktree, its branch and that note
};

MoveTexts move_texts(const core::git::OpenedWorktree& w) {
  const bool russian = core::interface_is_russian();
  MoveTexts t;
  if (w.from_head && !w.existing)
    t.base_note = russian ? "от локального HEAD: origin не удалось получить или у него нет "
                            "ветки по умолчанию"
                          : "based on local HEAD: origin could not be fetched or has no "
                            "default branch";
  t.line =
      w.existing
          ? fmt::format(
                fmt::runtime(russian ? "worktree `{}` уже есть" : "worktree `{}` is there already"),
                w.path)
          : fmt::format(fmt::runtime(russian ? "worktree `{}` на `{}`" : "worktree `{}` on `{}`"),
                        w.path, w.branch);
  if (!t.base_note.empty()) t.line += " · " + t.base_note;
  return t;
}

// The move is carried out by a restart in the new directory once nothing is
// busy; `line` is said now when it is not empty.
AppAction begin_move(App& app, WorktreeMove move, const std::string& line, platform::MonoTime now) {
  app.git->pending_move = std::move(move);
  app.furniture.move_wait_reason.reset();
  if (!line.empty()) push_notice(app, platform::terminal_safe_text(line).view(), StyleSlot::dim);
  if (try_pending_worktree_move(app, now)) return ActQuit{};
  return ActNothing{};
}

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
  const MoveTexts texts = move_texts(w);
  return begin_move(app, WorktreeMove{w.path, std::move(request), texts.base_note, false},
                    texts.line, now);
}

AppAction session_moved(App& app, core::git::reply::SessionMoved& moved, platform::MonoTime now) {
  if (!app.git || !app.git->move_marker) return ActNothing{};
  app.git->move_marker.reset();
  if (!moved.move) {
    push_notice(app, platform::terminal_safe_text(moved.move.error()).view(), StyleSlot::dim);
    return ActNothing{};
  }
  std::string sentence = std::move(moved.move->sentence);
  return begin_move(app, WorktreeMove{moved.move->dir, {}, sentence, true}, sentence, now);
}

// /optimize's report with the worktrees the worker found or removed, shown
// again while its window is open; once the person has closed it, the
// worktrees' lines are said in the transcript instead of opening it again.
void worktree_sweep(App& app, const core::git::reply::WorktreeSweep& sweep) {
  if (!app.git || !app.git->pending_optimize) return;
  std::string report = std::move(*app.git->pending_optimize);
  app.git->pending_optimize.reset();
  std::string lines;
  if (!sweep.rows) {
    lines = "worktrees: not looked at: " + sweep.rows.error() + "\n";
  } else if (sweep.rows->empty()) {
    lines = "worktrees: nothing to tidy\n";
  } else {
    lines = sweep.remove ? "worktrees: removed\n" : "worktrees: stale\n";
    for (const core::git::SweepRow& row : *sweep.rows)
      lines += (row.failed ? "  ! " : "  - ") + row.text + "\n";
  }
  if (!sweep.remove) lines += "`/optimize apply` writes it";
  if (app.text.pager.open && app.text.pager.kind == kPagerPermissions) {
    open_pager(app.text.pager, kPagerPermissions, "permissions", report + lines);
    return;
  }
  if (lines.ends_with('\n')) lines.pop_back();
  push_notice(app, lines, StyleSlot::dim);
}

void take_git_status(App& app, std::shared_ptr<const core::git::GitStatus> status) {
  GitWindow& w = app.git->window;
  w.status_failure.clear();
  const std::optional<std::string> note = git_status_note(w.status.get(), *status);
  if (w.status && w.status->oid != status->oid) w.head_moved = true;
  w.status = std::move(status);
  git_status_view(w);
  // Said to the model with the next message; nothing shows on the screen.
  if (note)
    app.turn.worker_outbox.push_back(core::WorkerCommand::of_text(core::WorkerCommandKind::AddNote,
                                                                  core::git::wrap_in_note(*note)));
}

void show_git_text(App& app, const core::git::reply::FileView& view, platform::MonoTime now) {
  GitWindow& w = app.git->window;
  // A failed check's log asked for the model ("f") goes to the model.
  if (view.origin == 1) {
    const PendingLog pending = std::move(w.pending_log).value_or(PendingLog{});
    w.pending_log.reset();
    hand_git_note_to_model(app, pending.title + "\n" + view.body, pending.ask, now);
    return;
  }
  // Esc came first: the answer is dropped.
  if (!w.busy) return;
  w.busy = false;
  show_text_in_pager(app.text.pager, view.title, view.body);
  w.view_before_pager = w.view;
  w.view = GitView::Closed;
}

void git_action_done(App& app, const core::git::GitActionResult& result, platform::MonoTime now) {
  // A commit polls the status by itself, but the recent commits the window
  // lists are asked for only when it opens: a new one is asked for here.
  if (result.done && result.word == "commit" && app.git)
    (void)app.git->requests->send(core::git::req::LoadLog{});
  // A push changes only references, and GitHub may tell of a new pull
  // request or a merge.
  if (result.done && result.word != "commit" && app.git) {
    (void)app.git->requests->send(core::git::req::RefreshNow{});
    const GitWindow& w = app.git->window;
    if (!w.gh_missing) {
      const bool shown = w.pr_by_number && result.has_number && w.pr_number == result.number;
      (void)app.git->requests->send(core::git::req::LoadPullRequest{
          shown ? std::optional<std::uint32_t>(result.number) : std::nullopt});
    }
  }
  ship_action_done(app, result);
  if (result.done) {
    show_flash(app, platform::terminal_safe_text(result.message).view(), now);
    if (app.git && std::exchange(app.git->failure_standing, false))
      push_notice(app, core::translate(result.message), StyleSlot::dim);
  } else {
    push_notice(app, core::translate(result.message), StyleSlot::dim);
    if (app.git) app.git->failure_standing = true;
  }
  if (!platform::is_space(result.output)) push_notice(app, result.output, StyleSlot::dim);
  if (!result.done || (result.word != "commit" && result.word != "pull request")) return;
  std::string note = core::git::wrap_in_note(
      fmt::format("The person did this in the repository: {}.", result.message));
  if (result.commit) {
    core::CommitMade made{std::move(note), *result.commit};
    app.turn.worker_outbox.push_back(
        core::WorkerCommand::of(core::WorkerCommandKind::CommitMade, std::move(made)));
  } else {
    app.turn.worker_outbox.push_back(
        core::WorkerCommand::of_text(core::WorkerCommandKind::AddNote, std::move(note)));
  }
}

// A status git could not read: said in the transcript, and in the window
// while it has no status to show; a /ship that waited for it does not start.
AppAction status_failed(App& app, const core::git::reply::Status& s) {
  // Said once while it stays the same: every line typed asks for a status again.
  if (!s.failure.empty() && (!app.git || app.git->window.status_failure != s.failure))
    push_notice(app, core::translate(s.failure), StyleSlot::dim);
  if (app.session.status_facts.git) app.session.status_facts.git->unread = true;
  if (app.git) {
    app.git->window.status_failure = s.failure;
    git_status_view(app.git->window);
  }
  if (s.ticket != 0) return to_app_action(ship_status_read(app, s.ticket, false));
  return ActNothing{};
}

// Fresh data moves a running `/ship` on first; else a goal waiting for its
// pull request's checks reads them, and its next turn may start.
AppAction after_git_data(App& app, bool github, platform::MonoTime now) {
  CommandOutcome ship = ship_after_git_data(app, github);
  if (!std::holds_alternative<OutDone>(ship)) return to_app_action(std::move(ship));
  if (KeyOutcome goal = goal_after_git_data(app, now)) return to_app_action(std::move(*goal));
  return to_app_action(std::move(ship));
}

}  // namespace

AppAction apply_git_reply(App& app, core::git::GitPanelReply reply, platform::MonoTime now) {
  namespace reply_ = core::git::reply;
  if (auto* s = std::get_if<reply_::Status>(&reply)) {
    if (!s->status) return status_failed(app, *s);
    Git git = git_facts_of(*s->status);
    if (app.session.status_facts.git) {
      git.worktree = std::move(app.session.status_facts.git->worktree);
      git.pr = std::move(app.session.status_facts.git->pr);
      // Another branch: the old one's pull request goes at once, before
      // GitHub answers for the new one.
      if (git.branch != app.session.status_facts.git->branch) {
        git.pr.reset();
        if (app.git) {
          app.git->pr.reset();
          app.git->window.branch_pr.reset();
          app.git->window.check_counts = {};
        }
      }
    }
    if (app.git && app.git->pr) git.pr = app.git->pr;
    // A pushed branch without a pull request keeps a door to the pull-request view, which says
    // why none is shown (gh missing, gh's error, no open one) and asks GitHub afresh.
    git.pr_on_request =
        app.settings.session.github != core::GithubMode::Off && !s->status->upstream.empty();
    app.session.status_facts.git = std::move(git);
    app.session.status_facts.checkout = s->status;
    if (app.git) take_git_status(app, std::move(s->status));
    // A /ship that asked for this status decides on it.
    if (s->ticket != 0) {
      CommandOutcome ship = ship_status_read(app, s->ticket, true);
      if (!std::holds_alternative<OutDone>(ship)) return to_app_action(std::move(ship));
    }
    return after_git_data(app, false, now);
  } else if (std::holds_alternative<reply_::NoRepository>(reply)) {
    app.session.status_facts.git.reset();
    app.session.status_facts.checkout.reset();
  } else if (auto* n = std::get_if<reply_::Notice>(&reply)) {
    push_notice(app, core::translate(n->text), StyleSlot::dim);
  } else if (auto* gh = std::get_if<reply_::GitHubState>(&reply)) {
    apply_github_answer(app, gh->answer, now);
    return after_git_data(app, true, now);
  } else if (auto* plan = std::get_if<reply_::Prepared>(&reply)) {
    return to_app_action(ship_plan_arrived(app, *plan));
  } else if (auto* named = std::get_if<reply_::FreeBranch>(&reply)) {
    return to_app_action(ship_branch_named(app, *named));
  } else if (auto* opened = std::get_if<reply_::WorktreeOpened>(&reply)) {
    return worktree_opened(app, *opened, now);
  } else if (auto* log = std::get_if<reply_::Log>(&reply)) {
    if (!app.git) return ActNothing{};
    app.git->window.log = std::move(log->entries);
    git_status_view(app.git->window);
  } else if (auto* view = std::get_if<reply_::FileView>(&reply)) {
    if (app.git) show_git_text(app, *view, now);
  } else if (auto* done = std::get_if<reply_::ActionDone>(&reply)) {
    if (done->result) git_action_done(app, *done->result, now);
  } else if (auto* moved = std::get_if<reply_::SessionMoved>(&reply)) {
    return session_moved(app, *moved, now);
  } else if (auto* sweep = std::get_if<reply_::WorktreeSweep>(&reply)) {
    worktree_sweep(app, *sweep);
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

void hand_git_note_to_model(App& app, std::string_view note, std::string_view ask,
                            platform::MonoTime now) {
  close_git_window(app);
  if (!ask.empty() && platform::is_space(input_text_expanded(app)))
    set_input_text(app, platform::terminal_safe_text(ask).str());
  show_flash(app, "it goes to the model with your next message", now);
  app.turn.worker_outbox.push_back(core::WorkerCommand::of_text(core::WorkerCommandKind::AddNote,
                                                                core::git::wrap_in_note(note)));
}

void check_then_run_git_action(App& app, core::git::GitAction action, bool ship) {
  if (!app.git) return;
  GitLink& git = *app.git;
  // An action nothing could run is refused before the person is asked to allow it.
  if (core::git::needs_github(action) && !git.github) {
    git_action_done(app, core::git::gh_refusal(action), platform::system_clock().mono_now());
    return;
  }
  const std::uint64_t ticket = git.next_ticket++;
  app.turn.worker_outbox.push_back(core::WorkerCommand::of(
      core::WorkerCommandKind::CheckGitAction, core::git_action_to_check(action, ticket)));
  git.checking.emplace(ticket, CheckedGitAction{std::move(action), ship});
}

CommandOutcome git_action_checked(App& app, std::uint64_t ticket,
                                  const std::optional<std::string>& refusal) {
  if (!app.git) return OutDone{};
  auto it = app.git->checking.find(ticket);
  if (it == app.git->checking.end()) return OutDone{};
  CheckedGitAction checked = std::move(it->second);
  app.git->checking.erase(it);
  if (!refusal) {
    if (const auto* deploy = std::get_if<core::git::act::Deploy>(&checked.action))
      return ship_deploy_allowed(app, deploy->command);
    // A worker that has ended drops it; /ship's step then stays running until /ship ends.
    (void)app.git->requests->send(core::git::req::RunAction{std::move(checked.action)});
    return OutDone{};
  }
  const std::string line = fmt::format(fmt::runtime(core::translate("not run: {}")),
                                       platform::terminal_safe_text(*refusal).view());
  if (checked.ship) {
    ship_report_line(app, line);
  } else {
    push_notice(app, line, StyleSlot::error);
    app.git->failure_standing = true;
  }
  return OutDone{};
}

void ask_git_refresh(App& app) {
  if (app.git) (void)app.git->requests->send(core::git::req::RefreshSoon{});
}

bool ask_session_move(App& app, std::uint8_t mode) {
  if (!app.git || !app.git->requests->send(core::git::req::MoveSession{mode})) return false;
  app.git->move_marker = mode;
  return true;
}

bool ask_merged_worktrees(App& app, bool apply, std::string report) {
  if (!app.git || !app.git->requests->send(core::git::req::MergedWorktrees{apply})) return false;
  app.git->pending_optimize = std::move(report);
  return true;
}

bool ask_task_worktree(App& app, std::string prompt) {
  if (!app.git) return false;
  app.git->pending_worktree_request = prompt;
  return app.git->requests->send(core::git::req::OpenTaskWorktree{std::move(prompt)});
}

bool request_worktree_move(App& app, const core::git::OpenedWorktree& worktree, std::string request,
                           platform::MonoTime now) {
  // A session that does not watch the repository moves all the same; its
  // link only carries the move, nothing is ever sent on it.
  if (!app.git) {
    app.git = std::make_shared<GitLink>();
    app.git->requests = std::make_shared<core::git::GitPanelRequests>();
  }
  // This App ends with the move: the moved session says where it is.
  app.git->pending_move =
      WorktreeMove{worktree.path, std::move(request), move_texts(worktree).line, false};
  app.furniture.move_wait_reason.reset();
  if (try_pending_worktree_move(app, now)) return true;
  app.git->pending_move.reset();
  app.furniture.restart_asked = false;
  return false;
}

}  // namespace vx::tui
