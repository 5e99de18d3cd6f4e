// The git window over a hand-made status: its sections and log as rows, the
// selection that never rests on a header, the push behind its confirmation,
// the diff's way into the text window and back, the notes a status or an
// action's result hands the model, and the /effort list.
#include "tui/app/git_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/git/text.h"
#include "platform/env.h"
#include "tui/app/commands/dispatch.h"
#include "tui/app/commands/effort_command.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/git/keys.h"
#include "tui/git/window.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace git = core::git;
using platform::MonoTime;

git::GitEntry entry(std::string path, git::EntryKind kind, char x, char y, std::string orig = {}) {
  git::GitEntry e;
  e.path = std::move(path);
  e.orig_path = std::move(orig);
  e.kind = kind;
  e.x = x;
  e.y = y;
  return e;
}

std::shared_ptr<const git::GitStatus> status_of(std::string head, std::string upstream,
                                                std::vector<git::GitEntry> entries,
                                                std::uint32_t ahead = 0, std::uint32_t behind = 0) {
  auto s = std::make_shared<git::GitStatus>();
  s->head = std::move(head);
  s->oid = "0123456789abcdef";
  s->upstream = std::move(upstream);
  s->entries = std::move(entries);
  s->ahead = ahead;
  s->behind = behind;
  return s;
}

App git_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.columns = app.content_width = 60;
  app.rows = 30;
  app.git = std::make_shared<GitLink>();
  app.git->requests = std::make_shared<git::GitPanelRequests>();
  return app;
}

std::vector<git::GitPanelRequest> drain(App& app) {
  std::vector<git::GitPanelRequest> out;
  while (auto r = app.git->requests->try_recv()) out.push_back(std::move(*r));
  return out;
}

void reply(App& app, git::GitPanelReply r) {
  (void)apply_git_reply(app, std::move(r), MonoTime{});
}

void press(App& app, std::initializer_list<KeyEvent> keys) {
  for (KeyEvent k : keys) EXPECT_TRUE(handle_key(app, k, MonoTime{}));
}

std::string row_texts(const GitWindow& w) {
  std::string out;
  for (const GitRow& r : w.rows) out += r.text + "\n";
  return out;
}

const KeyEvent kEnter = make_key(KeyKind::Enter);
const KeyEvent kEsc = make_key(KeyKind::Esc);

TEST(GitWindow, SectionsAndLogAsRows) {
  App app = git_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  GitWindow& w = app.git->window;
  EXPECT_EQ(row_texts(w), "reading the repository's status…\n");
  EXPECT_EQ(w.title, "git");
  const auto asked = drain(app);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<git::req::RefreshNow>(asked[0]));
  EXPECT_TRUE(std::holds_alternative<git::req::LoadLog>(asked[1]));

  using K = git::EntryKind;
  reply(app, git::reply::Status{status_of("main", "origin/main",
                                          {entry("a.c", K::TrackedChange, 'M', 'M'),
                                           entry("new.c", K::TrackedChange, 'R', '.', "old.c"),
                                           entry("gone.c", K::TrackedChange, '.', 'D'),
                                           entry("both.c", K::MergeConflict, 'U', 'U'),
                                           entry("u\x1b[2Jx", K::UntrackedFile, '?', '?')},
                                          2, 1)});
  reply(app, git::reply::Log{{{"abc1234", "Ann", "2 hours ago", "first"}}});
  EXPECT_EQ(row_texts(w),
            "Staged · 2\nM a.c\nR old.c → new.c\n"
            "Changed · 3\nM a.c\nD gone.c\nU both.c\n"
            "Untracked · 1\n? u^[[2Jx\n"
            "Log\nabc1234 first · Ann, 2 hours ago\n");
  EXPECT_EQ(w.title, "git · main");
  EXPECT_EQ(w.label, "↑2 ↓1 origin/main");
  EXPECT_EQ(w.rows[5].style, StyleSlot::removed);
  EXPECT_EQ(w.rows[6].style, StyleSlot::error);
  // The selection starts on the first file, never on a header; Home keeps it
  // there, and Up from it finds nothing above.
  EXPECT_EQ(w.selected, 1u);
  press(app, {make_key(KeyKind::Home), make_key(KeyKind::Up)});
  EXPECT_EQ(w.selected, 1u);
  press(app, {make_key(KeyKind::Down), make_key(KeyKind::Down)});
  EXPECT_EQ(w.selected, 4u);  // past the "Changed" header
  press(app, {make_key(KeyKind::End)});
  EXPECT_EQ(w.selected, 10u);

  // A poll that shrinks the list keeps the selection on the last file row.
  reply(app, git::reply::Log{});
  reply(app, git::reply::Status{status_of("", "", {entry("a.c", K::TrackedChange, 'M', '.')})});
  EXPECT_EQ(row_texts(w), "Staged · 1\nM a.c\n");
  EXPECT_EQ(w.selected, 1u);
  EXPECT_EQ(w.title, "git · a detached HEAD at 0123456");
  reply(app, git::reply::Status{status_of("main", "", {})});
  EXPECT_EQ(row_texts(w), "nothing to commit: the tree is clean\n");
}

TEST(GitWindow, PushWaitsForEnterOrY) {
  App app = git_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  GitWindow& w = app.git->window;
  press(app, {char_key('p')});
  EXPECT_EQ(app.flash, "the status is still being read");
  reply(app, git::reply::Status{status_of("main", "", {})});
  (void)drain(app);

  press(app, {char_key('p')});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question, "push main to origin, a new branch there");
  EXPECT_EQ(w.confirmation->command, "runs: git push --set-upstream origin main");
  press(app, {char_key('n')});
  EXPECT_FALSE(w.confirmation);
  EXPECT_EQ(app.flash, "cancelled: nothing was run");
  EXPECT_TRUE(drain(app).empty());
  EXPECT_EQ(w.view, GitView::Status);

  // A key with a modifier is any other key.
  press(app, {char_key('p'), char_key('y', kAlt)});
  EXPECT_TRUE(drain(app).empty());

  press(app, {char_key('p'), char_key('y')});
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  const auto* run = std::get_if<git::req::RunAction>(&sent[0]);
  ASSERT_TRUE(run);
  const auto* push = std::get_if<git::act::Push>(&run->action);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->target, (git::PushTarget{"origin", "main", 0, true}));
  EXPECT_EQ(app.flash, "sent: what it came to is said when it ends");

  const struct {
    std::shared_ptr<const git::GitStatus> status;
    std::string said;
  } cases[] = {
      {status_of("main", "origin/main", {}), "nothing to push: main is even with origin/main"},
      {status_of("", "", {}), "HEAD is detached: there is no branch to push"},
  };
  for (const auto& c : cases) {
    reply(app, git::reply::Status{c.status});
    press(app, {char_key('p')});
    EXPECT_FALSE(w.confirmation);
    EXPECT_EQ(app.flash, c.said);
  }
  reply(app, git::reply::Status{status_of("main", "up/main", {}, 3)});
  press(app, {char_key('p')});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question, "push 3 commits of main to up/main");
  press(app, {kEnter});
  EXPECT_EQ(drain(app).size(), 1u);
}

TEST(GitWindow, DiffOpensTheTextWindowAndEscComesBack) {
  App app = git_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  GitWindow& w = app.git->window;
  reply(app,
        git::reply::Status{status_of("main", "",
                                     {entry("s.c", git::EntryKind::TrackedChange, 'A', '.'),
                                      entry("n.c", git::EntryKind::UntrackedFile, '?', '?')})});
  (void)drain(app);
  // Space stages or unstages by the row's section.
  press(app, {char_key(' ')});
  press(app, {make_key(KeyKind::Down), char_key(' ')});
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<git::req::UnstageFile>(sent[0]).path, "s.c");
  EXPECT_EQ(std::get<git::req::StageFile>(sent[1]).path, "n.c");

  press(app, {kEnter});
  sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<git::req::DiffFile>(sent[0]).kind, git::DiffKind::Untracked);
  reply(app, git::reply::FileView{"n.c · untracked",
                                  "+++ b/n.c\n+one\n-two\n@@ -0,0 +1 @@\n\nplain", 0});
  ASSERT_TRUE(app.pager.open);
  EXPECT_EQ(w.view, GitView::Closed);
  EXPECT_EQ(app.pager.title, "n.c · untracked");
  ASSERT_EQ(app.pager.lines.size(), 6u);
  const StyleSlot styles[] = {StyleSlot::text,    StyleSlot::added, StyleSlot::removed,
                              StyleSlot::heading, StyleSlot::text,  StyleSlot::text};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(app.pager.lines[i].style, styles[i]) << i;
  press(app, {kEsc});
  EXPECT_FALSE(app.pager.open);
  EXPECT_EQ(w.view, GitView::Status);
  EXPECT_EQ(w.selected, 3u);

  // An answer after Esc closed the window is dropped.
  press(app, {kEnter, kEsc});
  reply(app, git::reply::FileView{"n.c · untracked", "+one", 0});
  EXPECT_FALSE(app.pager.open);
  EXPECT_EQ(w.view, GitView::Closed);
}

TEST(GitWindow, TooNarrowAsksForALargerWindow) {
  App app = git_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  for (std::uint16_t columns : {29, 30}) {
    app.content_width = columns;
    std::vector<std::string> rows;
    ASSERT_TRUE(push_git_window(app, rows, 0));
    if (columns == 29) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0], "git: make the window larger;…");
    } else {
      ASSERT_EQ(rows.size(), 5u);
      EXPECT_EQ(rows[0], "┌ git ───────────────────────┐");
      EXPECT_EQ(rows[1], "│   reading the repository'… │");
    }
  }
}

TEST(GitWindow, StatusNotesTellTheModelOnce) {
  const auto main_even = status_of("main", "origin/main", {});
  const auto main_behind = status_of("main", "origin/main", {}, 0, 2);
  const auto topic = status_of("topic", "", {});
  const auto detached = status_of("", "", {});
  const struct {
    const git::GitStatus* before;
    std::shared_ptr<const git::GitStatus> now;
    std::optional<std::string> note;
  } cases[] = {
      {nullptr, main_even, std::nullopt},
      {main_even.get(), topic, "the repository's HEAD moved: it is topic now, it was main"},
      {topic.get(), detached,
       "the repository's HEAD moved: it is a detached HEAD at 0123456 now, it was topic"},
      {main_even.get(), main_behind,
       "the branch main is 2 commits behind its upstream: run `git pull --ff-only` or offer it "
       "before starting work"},
      {nullptr, main_behind,
       "the branch main is 2 commits behind its upstream: run `git pull --ff-only` or offer it "
       "before starting work"},
      {main_behind.get(), main_behind, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git_status_note(c.before, *c.now), c.note);

  App app = git_app();
  reply(app, git::reply::Status{main_even});
  EXPECT_TRUE(app.worker_outbox.empty());
  reply(app, git::reply::Status{topic});
  ASSERT_EQ(app.worker_outbox.size(), 1u);
  EXPECT_EQ(app.worker_outbox[0].kind, core::WorkerCommandKind::AddNote);
  EXPECT_EQ(app.worker_outbox[0].text,
            git::wrap_in_note("the repository's HEAD moved: it is topic now, it was main"));
}

TEST(GitWindow, ActionResultsAreSaidAndACommitIsRecorded) {
  App app = git_app();
  auto push = std::make_shared<git::GitActionResult>();
  push->word = "push";
  push->message = "push failed: the remote said no";
  push->output = "! [rejected] main -> main";
  reply(app, git::reply::ActionDone{push});
  EXPECT_TRUE(app.flash.empty());
  std::string shown;
  for (const std::string& r : app.pending_rows) shown += r + "\n";
  EXPECT_NE(shown.find("push failed: the remote said no"), std::string::npos) << shown;
  EXPECT_NE(shown.find("! [rejected] main -> main"), std::string::npos) << shown;
  EXPECT_TRUE(drain(app).empty());
  EXPECT_TRUE(app.worker_outbox.empty());

  auto pushed = std::make_shared<git::GitActionResult>(*push);
  pushed->done = true;
  pushed->message = "pushed main to origin";
  pushed->output.clear();
  reply(app, git::reply::ActionDone{pushed});
  EXPECT_EQ(app.flash, "pushed main to origin");
  ASSERT_EQ(drain(app).size(), 1u);  // a fresh status
  EXPECT_TRUE(app.worker_outbox.empty());

  auto commit = std::make_shared<git::GitActionResult>();
  commit->word = "commit";
  commit->done = true;
  commit->message = "committed abc1234 fix";
  commit->commit = core::session::CommitRecord{};
  commit->commit->sha = "abc1234def";
  reply(app, git::reply::ActionDone{commit});
  EXPECT_TRUE(drain(app).empty());  // the worker polls after a commit by itself
  ASSERT_EQ(app.worker_outbox.size(), 1u);
  const auto* made = std::get_if<core::CommitMade>(&app.worker_outbox[0].payload);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->note,
            git::wrap_in_note("The person did this in the repository: committed abc1234 fix."));
  EXPECT_EQ(made->commit.sha, "abc1234def");
}

TEST(EffortCommand, ListsTheLevelsAndMarksTheOneInForce) {
  App app = git_app();
  app.model = "claude-sonnet-4-5";
  app.effort = ai::EffortLevel::Medium;
  const std::string text = effort_levels_text(app);
  EXPECT_TRUE(text.starts_with("the effort levels of the model claude-sonnet-4-5 (")) << text;
  EXPECT_NE(text.find("\n* medium  medium"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  low     low"), std::string::npos) << text;

  CommandOutcome set = effort_command(app, "HIGH", MonoTime{});
  const auto* worker = std::get_if<OutWorker>(&set);
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->command.kind, core::WorkerCommandKind::SetEffort);
  EXPECT_EQ(app.effort, ai::EffortLevel::High);
  EXPECT_NE(effort_levels_text(app).find("\n* high    high"), std::string::npos);

  (void)effort_command(app, "turbo", MonoTime{});
  EXPECT_EQ(app.effort, ai::EffortLevel::High);
  std::string shown;
  for (const std::string& r : app.pending_rows) shown += r + "\n";
  EXPECT_NE(shown.find("there is no level `turbo`; levels: "), std::string::npos) << shown;
}

// Ctrl+T goes round the model's levels: from the highest back to the lowest, a level the
// model does not take to its first; the flash names the level and the list.
TEST(EffortCommand, CtrlTGoesRoundTheLevels) {
  App app = git_app();
  app.model = "claude-sonnet-4-5";
  app.effort = ai::EffortLevel::Max;  // not among this model's levels
  KeyOutcome out = handle_key(app, char_key('t', kCtrl), MonoTime{});
  ASSERT_TRUE(out);
  const auto* worker = std::get_if<OutWorker>(&*out);
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->command.kind, core::WorkerCommandKind::SetEffort);
  const ai::EffortLevel first = app.effort;
  EXPECT_NE(first, ai::EffortLevel::Max);
  EXPECT_TRUE(app.flash.starts_with("effort " + std::string(ai::effort_word(first)) +
                                    " · levels: "))
      << app.flash;
  std::vector<ai::EffortLevel> seen{first};
  for (int i = 0; i < 8 && (seen.size() == 1 || app.effort != first); ++i) {
    (void)handle_key(app, char_key('t', kCtrl), MonoTime{});
    seen.push_back(app.effort);
  }
  EXPECT_EQ(app.effort, first) << "the round comes back to where it began";
  EXPECT_GE(seen.size(), 3u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
