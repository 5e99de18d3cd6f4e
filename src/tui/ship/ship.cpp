// `/ship` runs between turns on the App's thread: every step that waits on
// git, GitHub or a model leaves a state behind, and the answer that comes
// back as an event moves it on from there. Nothing here blocks.
#include "tui/ship/ship.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/git/action.h"
#include "core/git/text.h"
#include "core/git/worktree.h"
#include "core/lang/lang.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/arms.h"
#include "tui/app/screen.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/git/keys.h"
#include "tui/git/link.h"
#include "tui/services/context_blocks.h"
#include "tui/ship/pr_checks.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace req = core::git::req;

constexpr std::size_t kDraftCap = 16384;
constexpr std::chrono::seconds kShipCheckInterval{30};

std::string_view step_word(ShipKind kind) {
  static constexpr std::string_view kWords[] = {"branch", "commit", "push",  "PR",
                                                "checks", "merge",  "deploy"};
  return kWords[static_cast<std::size_t>(kind)];
}

std::string_view step_glyph(ShipStepState state) {
  switch (state) {
    case ShipStepState::Running:
      return "⟳ ";
    case ShipStepState::Done:
      return "✓ ";
    case ShipStepState::Nothing:
      return "– ";
    case ShipStepState::Failed:
      return "✗ ";
    case ShipStepState::Waiting:
      break;
  }
  return "";
}

// English, or its Russian twin when the interface speaks Russian.
std::string said(std::string_view english, std::string_view russian) {
  return std::string(core::interface_is_russian() ? russian : english);
}

bool send_git(App& app, core::git::GitPanelRequest request) {
  return app.git && app.git->requests->send(std::move(request));
}

void end_watch(App& app, ShipRun& run) {
  if (!run.watching) return;
  run.watching = false;
  (void)send_git(app, req::SetCheckInterval{std::nullopt});
}

// The person's last message of this session (the whole-text log's newest
// entry of theirs that is not a `!` line). The input history would do no
// better: it holds earlier sessions' messages too.
std::string last_request(const App& app) {
  const WholeTextLog& log = whole_text_log(app);
  for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it) {
    if (it->kind == kWholeConversationBreak) break;
    if (it->kind != kLogUserMessage) continue;
    const std::string_view t = platform::trim_unicode_space(it->text());
    if (!t.empty() && !t.starts_with('!')) return std::string(t);
  }
  return {};
}

const core::git::GitStatus* ship_status_of(const App& app) {
  return app.git ? app.git->window.status.get() : nullptr;
}

const core::git::PullRequestInfo* branch_pr_of(const App& app) {
  return app.git ? app.git->window.branch_pr.get() : nullptr;
}

// A handed-over action goes to the permission check; once allowed, the deploy line runs as
// the person's `!` command, any other on the repository worker.
CommandOutcome hand_over(App& app, core::git::GitAction action) {
  ShipRun& run = *app.ship.run;
  if (std::holds_alternative<core::git::act::Deploy>(action)) {
    if (app.turn.run_state != RunState::Idle || app.turn.shell_running) {
      ship_report_line(app, "the deploy did not start: a turn or a `!` command is running");
      return OutDone{};
    }
    run.phase = ShipPhase::Deploying;
    check_then_run_git_action(app, std::move(action), true);
    return OutDone{};
  }
  run.phase = ShipPhase::Running;
  check_then_run_git_action(app, std::move(action), true);
  return OutDone{};
}

// The next step by index: the first waiting or running one.
std::optional<std::size_t> next_step(const ShipRun& run) {
  for (std::size_t i = 0; i < run.steps.size(); ++i)
    if (run.steps[i].state == ShipStepState::Waiting ||
        run.steps[i].state == ShipStepState::Running)
      return i;
  return std::nullopt;
}

core::CommitScope commit_scope(const App& app) {
  const std::optional<core::CommitScope> s = app.settings.session.commit_scope;
  if (s == core::CommitScope::All || s == core::CommitScope::Staged) return *s;
  return core::CommitScope::Session;
}

// The model that drafts: the `suggestions` one of the settings, else the
// session's own.
DraftRequest draft_request(const App& app) {
  DraftRequest r;
  if (app.settings.session.suggestions && !app.settings.session.suggestions->empty())
    r.model = *app.settings.session.suggestions;
  else
    r.model = fmt::format("{}@{}", app.session.model, app.session.account);
  r.talk_recap = recent_talk_recap(app);
  r.work_state = work_state_text(app);
  r.turn_state = turn_state_text(app);
  return r;
}

void fail_running(ShipRun& run) {
  bool any = false;
  for (ShipStep& s : run.steps)
    if (s.state == ShipStepState::Running) {
      s.state = ShipStepState::Failed;
      s.text.clear();
      any = true;
    }
  if (any) return;
  const auto waiting = std::find_if(run.steps.begin(), run.steps.end(), [](const ShipStep& s) {
    return s.state == ShipStepState::Waiting;
  });
  if (waiting == run.steps.end()) return;
  const ShipKind kind = waiting->kind;
  for (ShipStep& s : run.steps)
    if (s.kind == kind) {
      s.state = ShipStepState::Failed;
      s.text.clear();
    }
}

// The last segment of a pull request's address as its number.
std::optional<std::uint32_t> number_in_url(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  const std::size_t slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (last.starts_with('+')) last.remove_prefix(1);
  if (last.empty() || last.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : last) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

CommandOutcome checks_wait(App& app) {
  ShipRun& run = *app.ship.run;
  const GitWindow& w = app.git->window;
  auto go_on = [&](ShipStepState state, std::string text) {
    set_ship_step(run.steps, ShipKind::Checks, state, std::move(text));
    end_watch(app, run);
    run.phase = ShipPhase::Between;
    return ship_deploy(app);
  };
  if (!w.branch_pr) {
    if (++run.waits > 4)
      ship_report_line(
          app, said("the branch's pull request was not found", "pull request ветки не найден"));
    return OutDone{};
  }
  run.has_pr = true;
  run.pr = w.branch_pr->number;
  if (run.no_ci) return go_on(ShipStepState::Nothing, {});
  const PrCheckVerdict v = pr_checks_line(w, run.pr);
  const CheckCounts& c = w.check_counts;
  switch (v.kind) {
    case PrCheckKind::Passed:
      return go_on(ShipStepState::Done, fmt::format("{}/{}", c.passed, c.total));
    case PrCheckKind::Waiting:
      if (c.total != 0) {
        set_ship_step(run.steps, ShipKind::Checks, ShipStepState::Running,
                      fmt::format("{}/{}", c.passed, c.total));
      } else if (++run.waits > 3) {
        return go_on(ShipStepState::Done, said("none", "нет"));
      } else {
        set_ship_step(run.steps, ShipKind::Checks, ShipStepState::Running, "…");
      }
      return OutDone{};
    case PrCheckKind::Failed:
    case PrCheckKind::CannotWait:
      break;
  }
  ship_report_line(app, v.line);
  return OutDone{};
}

// The drafted action waits for the person in the git window.
void ask_to_confirm(App& app, std::string question, core::git::GitAction action) {
  if (!offer_ship_action(app, std::move(question), std::move(action)))
    ship_report_line(app, "the git window could not open to confirm it");
}

std::string first_line_of(std::string_view text) {
  return std::string(platform::trim_unicode_space(text.substr(0, text.find('\n'))));
}

}  // namespace

void render_ship_steps(const std::vector<ShipStep>& steps, std::string& out) {
  bool first = true;
  for (const ShipStep& s : steps) {
    if (!first) out += " · ";
    first = false;
    out += step_glyph(s.state);
    out += step_word(s.kind);
    if (!s.text.empty()) {
      out += ' ';
      out += platform::terminal_safe_text(s.text).view();
    }
  }
}

void set_ship_step(std::vector<ShipStep>& steps, ShipKind kind, ShipStepState state,
                   std::string text) {
  for (ShipStep& s : steps)
    if (s.kind == kind) {
      s.state = state;
      s.text = std::move(text);
      return;
    }
}

std::string ship_row_text(const App& app) {
  if (!app.ship.run) return {};
  std::string out = "/ship · ";
  render_ship_steps(app.ship.run->steps, out);
  return out;
}

namespace {

// Every refusal of `/ship`, asked when it is typed and again on the fresh
// status, since a turn may have begun in between; empty when it may start.
std::string_view ship_refusal(const App& app) {
  if (app.ship.run) return "/ship is under way: its row says where it stands";
  if (!app.git) return repository_refusal(app);
  if (app.settings.session.github == core::GithubMode::Off)
    return "github = \"off\" in settings.toml: GitHub is not asked";
  if (app.turn.run_state != RunState::Idle || app.turn.shell_running)
    return "/ship runs between turns: let this one end first";
  return {};
}

CommandOutcome ship_refused(App& app, std::string_view text) {
  push_notice(app, core::translate(text), StyleSlot::text);
  return OutDone{};
}

// Decides on the status held, which the caller made fresh when it could.
CommandOutcome ship_begin(App& app, const ShipAsked& flags) {
  if (const std::string_view refusal = ship_refusal(app); !refusal.empty())
    return ship_refused(app, refusal);
  const core::git::GitStatus* status = ship_status_of(app);
  if (!status)
    return ship_refused(app, "the repository's status has not come yet: try again in a moment");
  if (status->head.empty()) return ship_refused(app, "HEAD is detached: /ship works on a branch");
  for (const core::git::GitEntry& e : status->entries)
    if (e.kind == core::git::EntryKind::MergeConflict)
      return ship_refused(app, "a merge's conflict is in the tree: resolve it before /ship");
  const std::string& head = status->head;
  const bool new_branch = head == "main" || head == "master" || head == "trunk";
  // The branch goes to its upstream's remote, a new one to origin; without that remote the
  // push and the pull request cannot be made, and nothing is changed for them.
  const std::string remote =
      new_branch ? std::string("origin") : core::git::upstream_remote(status->upstream);
  if (status->remotes_read && std::ranges::find(status->remotes, remote) == status->remotes.end())
    return ship_refused(app, fmt::format(fmt::runtime(core::translate(
                                             "the repository has no remote named {0}: /ship "
                                             "pushes there — `git remote add {0} URL` names it")),
                                         platform::terminal_safe_text(remote).view()));
  const core::git::PullRequestInfo* pr = branch_pr_of(app);
  const bool has_pr = pr != nullptr;
  if (status->entries.empty() && !core::git::push_target(*status) && !has_pr)
    return ship_refused(
        app,
        "nothing to ship: the tree is clean, nothing is to be pushed and the branch has no pull "
        "request");

  ShipRun run;
  auto add = [&](ShipKind kind) { run.steps.push_back({kind, ShipStepState::Waiting, {}}); };
  if (new_branch) add(ShipKind::Branch);
  if (!status->entries.empty()) add(ShipKind::Commit);
  add(ShipKind::Push);
  if (!has_pr) add(ShipKind::Pr);
  add(ShipKind::Checks);
  add(ShipKind::Merge);
  if (!flags.no_deploy) add(ShipKind::Deploy);
  run.request = last_request(app);
  run.has_pr = has_pr;
  run.pr = has_pr ? pr->number : 0;
  run.no_ci = flags.no_ci;
  run.phase = ShipPhase::Between;
  app.ship.run = std::move(run);
  return ship_deploy(app);
}

}  // namespace

CommandOutcome ship_command(App& app, std::string_view args) {
  const auto flags = core::git::parse_ship_flags(args);
  if (!flags) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate(
                                "{} · `/ship [--no-ci] [--no-deploy]` — commit, push, open the "
                                "pull request, wait for its checks, merge, deploy")),
                            platform::terminal_safe_text(flags.error()).view()),
                StyleSlot::text);
    return OutDone{};
  }
  if (const std::string_view refusal = ship_refusal(app); !refusal.empty())
    return ship_refused(app, refusal);
  // An edit made outside the session changes no file git's watch sees: the
  // status is read afresh, and /ship decides when it comes. A second /ship
  // typed meanwhile takes the first one's place.
  ShipAsked asked{flags->no_ci, flags->no_deploy, ++app.ship.status_tickets};
  if (send_git(app, req::RefreshNow{asked.ticket})) {
    app.ship.asked = asked;
    return OutDone{};
  }
  return ship_begin(app, asked);
}

CommandOutcome ship_status_read(App& app, std::uint64_t ticket, bool read) {
  if (!app.ship.asked || app.ship.asked->ticket != ticket) return OutDone{};
  const ShipAsked asked = *app.ship.asked;
  app.ship.asked.reset();
  if (!read)
    return ship_refused(app, "/ship did not start: the repository's status could not be read");
  return ship_begin(app, asked);
}

CommandOutcome ship_deploy(App& app) {
  while (app.ship.run) {
    ShipRun& run = *app.ship.run;
    const std::optional<std::size_t> at = next_step(run);
    if (!at) {
      take_ship_report(app, true, {});
      return OutDone{};
    }
    ShipStep& step = run.steps[*at];
    switch (step.kind) {
      case ShipKind::Branch:
        // The name the request gives may be taken by an earlier /ship's branch:
        // the worker finds the first free one.
        step.state = ShipStepState::Running;
        step.text.clear();
        run.phase = ShipPhase::Naming;
        (void)send_git(app, req::FreeBranch{core::git::task_worktree_names(run.request).second});
        return OutDone{};
      case ShipKind::Commit:
        run.phase = ShipPhase::Plan;
        step.state = ShipStepState::Running;
        (void)send_git(app, req::PrepareChange{core::git::CommitRequest{app.ship.changed_paths,
                                                                        commit_scope(app)}});
        return OutDone{};
      case ShipKind::Push:
      case ShipKind::Pr:
        if (run.has_pr) {
          const core::git::GitStatus* status = ship_status_of(app);
          if (std::optional<core::git::PushTarget> plan =
                  status ? core::git::push_target(*status) : std::nullopt) {
            run.phase = ShipPhase::HandedOver;
            step.state = ShipStepState::Running;
            step.text.clear();
            return hand_over(app, core::git::act::Push{std::move(*plan)});
          }
          step.state = ShipStepState::Nothing;
          step.text.clear();
          continue;
        }
        run.phase = ShipPhase::Plan;
        set_ship_step(run.steps, ShipKind::Push, ShipStepState::Running, {});
        set_ship_step(run.steps, ShipKind::Pr, ShipStepState::Running, {});
        (void)send_git(app, req::PrepareChange{std::nullopt});
        return OutDone{};
      case ShipKind::Checks:
        run.phase = ShipPhase::Checks;
        run.waits = 0;
        step.state = ShipStepState::Running;
        run.watching = true;
        (void)send_git(
            app, req::SetCheckInterval{
                     std::chrono::duration_cast<std::chrono::milliseconds>(kShipCheckInterval)});
        return OutDone{};
      case ShipKind::Merge:
        if (!run.has_pr) {
          ship_report_line(app, said("no pull request to merge", "нет pull request для слияния"));
          return OutDone{};
        }
        step.state = ShipStepState::Running;
        step.text.clear();
        run.phase = ShipPhase::HandedOver;
        return hand_over(
            app, core::git::act::Merge{run.pr, core::git::MergeMethod::Squash, false, true});
      case ShipKind::Deploy:
        if (app.settings.session.ship_deploy && !app.settings.session.ship_deploy->empty()) {
          step.state = ShipStepState::Running;
          step.text.clear();
          run.phase = ShipPhase::HandedOver;
          return hand_over(app, core::git::act::Deploy{*app.settings.session.ship_deploy});
        }
        step.state = ShipStepState::Nothing;
        step.text = said("nothing to deploy", "деплоить нечего");
        push_notice(app,
                    said("nothing to deploy: no `deploy = \"COMMAND\"` under `[ship]` in "
                         "settings.toml",
                         "деплоить нечего: нет `deploy = \"КОМАНДА\"` в `[ship]` в settings.toml"),
                    StyleSlot::dim);
        continue;
    }
  }
  return OutDone{};
}

void ship_report_line(App& app, std::string_view message) {
  if (!app.ship.run) return;
  fail_running(*app.ship.run);
  take_ship_report(app, false, message);
}

void take_ship_report(App& app, bool success, std::string_view message) {
  if (!app.ship.run) return;
  ShipRun run = std::move(*app.ship.run);
  app.ship.run.reset();
  end_watch(app, run);
  std::string line = "/ship · ";
  render_ship_steps(run.steps, line);
  // A provider's or git's words may come in several lines: the row reads them as one.
  if (const std::string said_row = platform::lines_on_one_row(message); !said_row.empty()) {
    line += " — ";
    line += platform::terminal_safe_text(said_row).view();
  }
  push_notice(app, line, success ? StyleSlot::text : StyleSlot::error);
}

CommandOutcome ship_plan_arrived(App& app, const core::git::reply::Prepared& plan) {
  if (!app.ship.run || app.ship.run->phase != ShipPhase::Plan) return OutDone{};
  ShipRun& run = *app.ship.run;
  if (!plan.change || !*plan.change) {
    ship_report_line(app, plan.change ? std::string("the plan came empty") : plan.change.error());
    return OutDone{};
  }
  const core::git::PreparedChange& change = **plan.change;
  DraftRequest request = draft_request(app);
  if (const auto* commit = std::get_if<core::git::CommitDraft>(&change)) {
    if (commit->add.empty() && commit->staged.empty()) {
      set_ship_step(run.steps, ShipKind::Commit, ShipStepState::Nothing,
                    said("nothing to commit", "коммитить нечего"));
      run.phase = ShipPhase::Between;
      return ship_deploy(app);
    }
    run.commit = *commit;
    run.pull.reset();
    request.input = commit->text;
  } else {
    const auto& pull = std::get<core::git::PullRequestDraft>(change);
    run.pull = pull;
    run.commit.reset();
    request.input = pull.text;
    request.is_pull_request = true;
  }
  if (!app.ship.start_draft) {
    ship_report_line(app, said("no model drafts here: commit by hand first",
                               "здесь нет модели для черновика: закоммитьте руками"));
    return OutDone{};
  }
  request.sequence = ++app.ship.drafts;
  run.draft = request.sequence;
  run.phase = ShipPhase::Drafting;
  if (auto started = app.ship.start_draft(std::move(request)); !started)
    ship_report_line(
        app,
        fmt::format(fmt::runtime(said("the draft did not come: {}", "черновик не получен: {}")),
                    started.error()));
  return OutDone{};
}

CommandOutcome ship_branch_named(App& app, const core::git::reply::FreeBranch& named) {
  if (!app.ship.run || app.ship.run->phase != ShipPhase::Naming) return OutDone{};
  if (!named.name) {
    ship_report_line(app, named.name.error());
    return OutDone{};
  }
  set_ship_step(app.ship.run->steps, ShipKind::Branch, ShipStepState::Running, *named.name);
  app.ship.run->phase = ShipPhase::HandedOver;
  return hand_over(app, core::git::act::Branch{*named.name});
}

void ship_action_done(App& app, const core::git::GitActionResult& result) {
  if (!app.ship.run || app.ship.run->phase != ShipPhase::Running) return;
  ShipRun& run = *app.ship.run;
  if (!result.done) {
    ship_report_line(app, result.message);
    return;
  }
  const std::string& word = result.word;
  if (word == "push") {
    set_ship_step(run.steps, ShipKind::Push, ShipStepState::Done, {});
  } else if (word == "merge") {
    set_ship_step(run.steps, ShipKind::Merge, ShipStepState::Done, {});
  } else if (word == "branch") {
    for (ShipStep& s : run.steps)
      if (s.kind == ShipKind::Branch) {
        s.state = ShipStepState::Done;
        break;
      }
  } else if (word == "commit") {
    set_ship_step(run.steps, ShipKind::Commit, ShipStepState::Done,
                  result.commit ? std::string(short_commit(result.commit->sha)) : std::string());
  } else if (word == "pull request") {
    set_ship_step(run.steps, ShipKind::Push, ShipStepState::Done, {});
    std::string text;
    if (const std::optional<std::uint32_t> n = number_in_url(result.url)) {
      run.has_pr = true;
      run.pr = *n;
      text = fmt::format("#{}", *n);
    }
    set_ship_step(run.steps, ShipKind::Pr, ShipStepState::Done, std::move(text));
  }
  run.phase = ShipPhase::Between;
}

CommandOutcome ship_after_git_data(App& app, bool github) {
  if (!app.ship.run || !app.git) return OutDone{};
  const ShipPhase phase = app.ship.run->phase;
  if (github && phase == ShipPhase::Checks) return checks_wait(app);
  if (!github && phase == ShipPhase::Between) return ship_deploy(app);
  return OutDone{};
}

void ship_draft_arrived(App& app, const ServiceJobDone& done) {
  if (!app.ship.run || app.ship.run->phase != ShipPhase::Drafting ||
      done.stamp != app.ship.run->draft)
    return;
  ShipRun& run = *app.ship.run;
  if (done.failed) {
    ship_report_line(
        app,
        fmt::format(fmt::runtime(said("the draft did not come: {}", "черновик не получен: {}")),
                    done.text));
    return;
  }
  const std::string draft = clean_draft_text(done.text);
  if (draft.empty()) {
    ship_report_line(app, said("the draft came empty", "черновик пришёл пустым"));
    return;
  }
  if (run.commit) {
    core::git::CommitDraft commit = std::move(*run.commit);
    run.commit.reset();
    run.pull.reset();
    run.phase = ShipPhase::HandedOver;
    const std::size_t files = commit.add.size() + commit.staged.size();
    std::string question = fmt::format("commit {} {}: «{}»", files, files == 1 ? "file" : "files",
                                       first_line_of(draft));
    ask_to_confirm(app, std::move(question),
                   core::git::act::Commit{std::move(commit.add), std::move(commit.staged), draft});
    return;
  }
  if (run.pull) {
    core::git::PullRequestDraft pull = std::move(*run.pull);
    run.pull.reset();
    run.phase = ShipPhase::HandedOver;
    PullRequestText text = split_pull_request_draft(draft, run.request);
    std::string question = fmt::format("open a pull request of {} into {}: «{}»", pull.branch,
                                       pull.default_branch, text.title);
    ask_to_confirm(
        app, std::move(question),
        core::git::act::PullRequest{pull.default_branch, pull.branch, std::move(text.title),
                                    std::move(text.body), pull.push});
    return;
  }
  ship_report_line(app, "nothing was proposed");
}

void ship_confirmation_answered(App& app, bool yes, core::git::GitAction action,
                                platform::MonoTime now) {
  if (!app.ship.run || app.ship.run->phase != ShipPhase::HandedOver) return;
  if (!yes) {
    show_flash(app, "cancelled: nothing was run", now);
    ship_report_line(app, "cancelled: nothing was run");
    return;
  }
  (void)hand_over(app, std::move(action));
  show_flash(app, "sent: what it came to is said when it ends", now);
}

CommandOutcome ship_deploy_allowed(App& app, std::string_view command) {
  if (!app.ship.run || app.ship.run->phase != ShipPhase::Deploying) return OutDone{};
  // A turn or a `!` begun while the check ran: the deploy does not wait behind it.
  if (app.turn.run_state != RunState::Idle || app.turn.shell_running) {
    ship_report_line(app, "the deploy did not start: a turn or a `!` command is running");
    return OutDone{};
  }
  return run_shell_escape(app, command);
}

void ship_shell_done(App& app, std::string_view status) {
  if (!app.ship.run || app.ship.run->phase != ShipPhase::Deploying) return;
  if (!status.empty()) {
    ship_report_line(app, status);
    return;
  }
  set_ship_step(app.ship.run->steps, ShipKind::Deploy, ShipStepState::Done, {});
  take_ship_report(app, true, {});
}

void note_session_change(App& app, std::string_view path) {
  if (path.empty()) return;
  std::vector<std::string>& paths = app.ship.changed_paths;
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.emplace_back(path);
}

std::string clean_draft_text(std::string_view text) {
  std::string_view t = platform::trim_unicode_space(text);
  if (t.size() > 2 && t.starts_with("```")) {
    const std::size_t nl = t.find('\n');
    t = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
    if (t.ends_with("```")) t.remove_suffix(3);
    t = platform::trim_unicode_space(t);
  }
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t at = i;
    const char32_t cp = platform::decode_utf8_lenient(t, i);
    if ((cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) continue;
    out.append(t.substr(at, i - at));
  }
  if (out.size() > kDraftCap) out.resize(platform::cut_at_char_boundary(out, kDraftCap).size());
  return std::string(platform::trim_unicode_space(out));
}

PullRequestText split_pull_request_draft(std::string_view draft, std::string_view request) {
  PullRequestText out;
  const std::size_t nl = draft.find('\n');
  std::string_view title = draft.substr(0, nl);
  if (title.ends_with('\r')) title.remove_suffix(1);
  out.title = std::string(platform::trim_unicode_space(title));
  if (nl != std::string_view::npos)
    out.body = std::string(platform::trim_unicode_space(draft.substr(nl + 1)));
  const std::string_view asked = platform::trim_unicode_space(request);
  if (!asked.empty()) {
    if (!out.body.empty()) out.body += "\n\n";
    out.body += "## The request\n\n";
    out.body += asked;
  }
  return out;
}

std::string ship_draft_prompt(const DraftRequest& r) {
  std::string out =
      r.is_pull_request
          ? "You write the title and the description of a GitHub pull request for a branch made "
            "in a coding session with an agent. Answer with one fenced block: the title on its "
            "first line (at most 72 characters, imperative mood), an empty line, then the "
            "description in Markdown: what changes and why, in a few short paragraphs or a list. "
            "Nothing outside the block.\n\n"
          : "You write the git commit message for the changes shown, made in a coding session "
            "with an agent. Answer with one fenced block: a subject line of at most 72 characters "
            "in the imperative mood, then, when the change needs it, an empty line and a short "
            "body saying what changed and why. Follow the style of the recent subjects when they "
            "show one. Nothing outside the block.\n\n";
  out += "<recent_talk>\n" + r.talk_recap + "</recent_talk>\n";
  out += "<work_state>\n" + r.work_state + "\n</work_state>\n";
  out += "<turn_state>\n" + r.turn_state + "</turn_state>\n\n";
  out += r.input;
  return out;
}

}  // namespace vx::tui
