// The slash-command table and dispatcher, the outcome-to-action table, the
// key table's layout, and the commands and small windows of the main screen:
// the choice prompt, the busy state, /todo, /goal, /auto, Ctrl+N asked twice,
// the help topics and the jobs window's keys.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>

#include "core/lang/lang.h"
#include "core/todo/service.h"
#include "platform/env.h"
#include "platform/text/utf8.h"
#include "support/temp_home.h"
#include "tools/shell/jobs.h"
#include "tui/app/app.h"
#include "tui/app/calls.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/commands/attach.h"
#include "tui/commands/dispatch.h"
#include "tui/commands/goal_command.h"
#include "tui/commands/goal_limit.h"
#include "tui/commands/help/help_topics.h"
#include "tui/commands/session_commands.h"
#include "tui/commands/table.h"
#include "tui/git/keys.h"
#include "tui/git/link.h"
#include "tui/keys/key_table.h"
#include "tui/keys/windows.h"
#include "tui/term/fold.h"
#include "tui/todo/window.h"
#include "tui/ultra/auto.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App command_app(std::optional<std::filesystem::path> project = std::nullopt) {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.project_dir = std::move(project);
  return new_app(options, lookup);
}

std::string notices(const App& app) {
  std::string out;
  for (const auto& row : app.transcript.pending_rows) out += row + "\n";
  return out;
}

TEST(CommandTable, WordsAreUniqueLowerCaseAndCountFortySixRows) {
  std::set<std::string_view> words;
  std::size_t aliases = 0;
  for (const auto& row : slash_commands()) {
    for (std::string_view w : {row.name, row.alias}) {
      if (w.empty()) continue;
      EXPECT_TRUE(words.insert(w).second) << w;
      for (char c : w) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << w;
    }
    if (!row.alias.empty()) ++aliases;
  }
  EXPECT_EQ(slash_commands().size(), 46u);
  EXPECT_EQ(aliases, 5u);
}

TEST(CommandDispatch, NearestCommand) {
  const struct {
    std::string_view word;
    std::optional<std::string_view> want;
  } cases[] = {
      {"hlep", "help"},        // one transposition
      {"comapct", "compact"},  // longer than 5: two edits allowed
      {"thi", "effort"},       // the alias `thinking` is a prefix match
      {"HELP", "help"},        // the prefix pass ignores ASCII case
      {"th", "effort"},        // row 10 comes before `theme`
      {"exi", "quit"},         // an alias suggests its row's name
      {"xyzzy", std::nullopt}, {"hepl", "help"},
      {"hlp", "help"},         {"hlepp", std::nullopt},  // two edits from a name shorter than 5
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_command(c.word), c.want) << c.word;
  EXPECT_EQ(osa_distance("abcdefghijklmnopXYZ", "abcdefghijklmnop"), 0u);
}

TEST(CommandDispatch, LinesThatAreMessagesOrNotices) {
  App app = command_app();
  const auto now = platform::MonoTime{};
  EXPECT_FALSE(run_slash_command(app, "hello", now));
  EXPECT_FALSE(run_slash_command(app, "/todo add x\ny", now));
  EXPECT_FALSE(run_slash_command(app, "   ", now));

  const struct {
    std::string_view line;
    std::string_view notice;
  } cases[] = {
      {"  /hlep  ", "there is no `/hlep` command — did you mean `/help`? · /help — the list"},
      {"/", "there is no `/` command; `/help` — the list"},
      {"/../../etc/passwd", "there is no `/../../etc/passwd` command; `/help` — the list"},
      {"/a$b", "there is no `/a$b` command; `/help` — the list"},
      {"/optimize now", "`/optimize` shows what would change, `/optimize apply` writes it"},
      {"/permissions auto extra",
       "`/permissions` ask | auto | yolo | checker MODEL@ACCOUNT | checker off"},
      {"/permissions checker", "`/permissions` ask | auto | yolo"},
      {"/update", "asking vexmoor.dev for a newer build"},
  };
  for (const auto& c : cases) {
    app.transcript.pending_rows.clear();
    const KeyOutcome out = run_slash_command(app, c.line, now);
    ASSERT_TRUE(out) << c.line;
    EXPECT_EQ(outcome_kind(*out), OutcomeKind::Done) << c.line;
    EXPECT_NE(notices(app).find(c.notice), std::string::npos) << c.line << "\n" << notices(app);
  }
  EXPECT_EQ(app.turn.run_state, RunState::Idle);

  // A word a skill could be named by goes to the worker as one, which finds
  // it among the skills it reads again; while a turn runs it is unknown.
  for (std::string_view line : {"/my.task:2", "/умный_шаг-1", "/.."}) {
    app.turn.run_state = RunState::Idle;
    const KeyOutcome out = run_slash_command(app, line, now);
    ASSERT_TRUE(out && std::holds_alternative<OutSubmit>(*out)) << line;
    EXPECT_EQ(std::get<OutSubmit>(*out).request.skill, line.substr(1));
    EXPECT_EQ(std::get<OutSubmit>(*out).request.text, line);
  }
  // Past 16 characters no suggestion is made.
  for (std::string_view word : {"my.task:2", "helphelphelphelph"}) {
    app.turn.run_state = RunState::Working;
    app.transcript.pending_rows.clear();
    const KeyOutcome busy = run_slash_command(app, "/" + std::string(word), now);
    ASSERT_TRUE(busy && std::holds_alternative<OutDone>(*busy));
    EXPECT_NE(
        notices(app).find("there is no `/" + std::string(word) + "` command; `/help` — the list"),
        std::string::npos)
        << notices(app);
  }
}

TEST(CommandDispatch, SkillsAndTemplatesByTheirLoadedNames) {
  test::TempDir project;
  std::filesystem::create_directories(project.path() / ".vexmoor" / "prompts");
  test::write_file(project.path() / ".vexmoor" / "prompts" / "fix.md", "fix $1 now");
  test::write_file(project.path() / ".vexmoor" / "prompts" / "gone.md", "x");
  App app = command_app(project.path());
  ASSERT_EQ(app.session.prompt_templates.size(), 2u);
  app.session.skills.push_back({"review", "reads the change"});
  const auto now = platform::MonoTime{};

  KeyOutcome out = run_slash_command(app, "/review the parser", now);
  ASSERT_TRUE(out && std::holds_alternative<OutSubmit>(*out));
  EXPECT_EQ(std::get<OutSubmit>(*out).request.text, "the parser");
  EXPECT_EQ(std::get<OutSubmit>(*out).request.skill, "review");

  app.turn.run_state = RunState::Idle;
  out = run_slash_command(app, "/fix parser", now);
  ASSERT_TRUE(out && std::holds_alternative<OutSubmit>(*out));
  EXPECT_EQ(std::get<OutSubmit>(*out).request.text, "fix parser now");

  // A template file that cannot be read: its path and the error.
  app.turn.run_state = RunState::Idle;
  std::filesystem::remove(project.path() / ".vexmoor" / "prompts" / "gone.md");
  app.transcript.pending_rows.clear();
  out = run_slash_command(app, "/gone", now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_NE(notices(app).find("gone.md: No such file or directory"), std::string::npos)
      << notices(app);

  // A skill waits for the turn to end.
  app.turn.run_state = RunState::Working;
  app.transcript.pending_rows.clear();
  out = run_slash_command(app, "/review", now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_NE(notices(app).find("a skill starts between turns: Esc stops this one"),
            std::string::npos);
}

// The smallest PNG head the sniffer takes for an image.
std::string png_bytes() {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string("\0\0\0\x0dIHDR", 8);
  s += std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13);
  s += std::string("\0\0\0\0", 4);
  return s;
}

TEST(AttachCommand, AttachTwiceDetachRenumbersAndRefusesBadNumbers) {
  test::TempDir project;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    test::write_file(project.path() / name, png_bytes());
  }
  App app = command_app(project.path());
  app.line.attach_dir = project.path().string();
  const auto now = platform::MonoTime{};
  for (const char* line : {"/attach a.png", "/attach @'b.png'", "/attach c.png"}) {
    ASSERT_TRUE(run_slash_command(app, line, now));
  }
  ASSERT_EQ(app.line.chips.size(), 3u) << notices(app);
  (void)run_slash_command(app, "/attach a.png", now);
  EXPECT_NE(notices(app).find("a.png: already attached"), std::string::npos) << notices(app);
  EXPECT_EQ(app.line.chips.size(), 3u);

  for (const char* bad : {"0", "4", "+", "-", "-1", "18446744073709551616", "x"}) {
    app.transcript.pending_rows.clear();
    (void)run_slash_command(app, std::string("/detach ") + bad, now);
    EXPECT_NE(notices(app).find(std::string("there is no attachment `") + bad +
                                "`; `/attach` — the list with numbers"),
              std::string::npos)
        << bad;
    EXPECT_EQ(app.line.chips.size(), 3u) << bad;
  }
  (void)run_slash_command(app, "/detach 2", now);
  ASSERT_EQ(app.line.chips.size(), 2u);
  EXPECT_EQ(app.line.chips[0].attachment.name, "a.png");
  EXPECT_EQ(app.line.chips[1].attachment.name, "c.png");
  app.transcript.pending_rows.clear();
  (void)run_slash_command(app, "/attach", now);
  EXPECT_NE(notices(app).find("  1  a.png"), std::string::npos) << notices(app);
  EXPECT_NE(notices(app).find("  2  c.png"), std::string::npos) << notices(app);
  (void)run_slash_command(app, "/detach +1", now);
  EXPECT_EQ(app.line.chips.size(), 1u);
  (void)run_slash_command(app, "/detach", now);
  EXPECT_TRUE(app.line.chips.empty());
}

TEST(KeyTable, SectionsAndColumnsInBothLanguages) {
  for (bool russian : {false, true}) {
    const std::string text = key_table_text(russian);
    std::size_t sections = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = std::string_view(text).substr(at, end - at);
      EXPECT_LE(styled_width(line), 78u) << line;
      if (!line.empty() && line[0] != ' ' && (at == 0 || text[at - 2] == '\n')) ++sections;
      at = end + 1;
    }
    EXPECT_EQ(sections, 10u) << russian;
    // Two rows keep their own description columns: 18 and 15.
    const std::size_t wide = text.find("\n  Ctrl+Home/End  ");
    ASSERT_NE(wide, std::string::npos);
    EXPECT_NE(text[wide + 18], ' ');
    const std::size_t narrow = text.find("\n  mouse       ");
    ASSERT_NE(narrow, std::string::npos);
    EXPECT_NE(text[narrow + 15], ' ');
  }
}

CommandOutcome run(App& app, std::string_view line) {
  KeyOutcome out = run_slash_command(app, line, platform::MonoTime{});
  EXPECT_TRUE(out) << line;
  return out ? std::move(*out) : CommandOutcome{OutUnchanged{}};
}

bool starts_afresh(const CommandOutcome& out) {
  const auto* w = std::get_if<OutWorker>(&out);
  return w && w->command.kind == core::WorkerCommandKind::NewSession;
}

void add_steps(App& app, std::initializer_list<std::string_view> texts) {
  if (!app.todo.list) app.todo.list = std::make_shared<core::todo::TodoListService>();
  for (std::string_view t : texts) (void)run(app, "/todo add " + std::string(t));
}

TEST(ConfirmPrompt, EveryKeyTakesItOutAndOnlyTheConfirmingOnesAct) {
  const struct {
    KeyEvent key;
    bool acts;
    bool stays;
  } cases[] = {
      {char_key('y'), true, false},
      {char_key('Y', kShift), true, false},
      {make_key(KeyKind::Enter), true, false},
      {make_key(KeyKind::Tab), false, true},
      {make_key(KeyKind::Left), false, true},
      {make_key(KeyKind::Esc), false, false},
      {char_key('n'), false, false},
      {char_key('c', kCtrl), false, false},
  };
  for (const auto& c : cases) {
    App app = command_app();
    add_steps(app, {"one"});
    ASSERT_EQ(outcome_kind(run(app, "/new")), OutcomeKind::Done);
    ASSERT_TRUE(app.prompts.confirm);
    EXPECT_EQ(app.prompts.confirm->lines,
              std::vector<std::string>{"steps of the todo list open: 1 — dropped"});
    const KeyOutcome out = handle_key(app, c.key, platform::MonoTime{});
    ASSERT_TRUE(out);
    EXPECT_EQ(starts_afresh(*out), c.acts) << static_cast<int>(c.key.kind());
    EXPECT_EQ(app.prompts.confirm.has_value(), c.stays) << static_cast<int>(c.key.kind());
    EXPECT_TRUE(app.line.input.empty()) << "the key reached the input line";
    if (c.stays) {
      // Enter now lands on "stay".
      EXPECT_FALSE(app.prompts.confirm->on_confirm);
      const KeyOutcome enter = handle_key(app, make_key(KeyKind::Enter), platform::MonoTime{});
      ASSERT_TRUE(enter);
      EXPECT_FALSE(starts_afresh(*enter));
      EXPECT_FALSE(app.prompts.confirm);
    }
  }
}

// `/new`, "s": the job the conversation stopped ends, and its end wakes the
// interface before the worker has shown the new conversation. Nothing of the
// old one (its list's "Go on with", the job's end) starts a turn then, nor
// once it is shown, until the person writes; the order of the two events is
// the one that raced.
TEST(NewConversation, WhatTheOldOneLeftStartsNoTurnAfterTheReset) {
  auto make = [] {
    App app = command_app();
    app.jobs.table = std::make_shared<tools::JobTable>();
    app.session.tools.push_back({"todo", ""});
    add_steps(app, {"alpha step"});
    return app;
  };
  const platform::MonoTime now(std::chrono::seconds(1000));
  auto end_job = [](App& app, std::uint32_t id) {
    tools::mark_job_ended(*app.jobs.table, id, true, 0);
    app.jobs.table->changed = true;
  };
  {
    // Without a reset the ended job wakes the list: the continuation this test guards.
    App app = make();
    const std::uint32_t id = tools::register_job(app.jobs.table, "make", 0, 0).id;
    end_job(app, id);
    const AppAction woke = on_auto_wake(app, now);
    ASSERT_TRUE(std::holds_alternative<ActStartTurn>(woke));
  }
  for (const bool by_resume : {false, true}) {
    SCOPED_TRACE(by_resume ? "/resume" : "/new, s");
    App app = make();
    const std::uint32_t id = tools::register_job(app.jobs.table, "sleep 120", 0, 0).id;
    if (by_resume) {
      const CommandOutcome out = run(app, "/resume 2026");
      const auto* w = std::get_if<OutWorker>(&out);
      ASSERT_TRUE(w && w->command.kind == core::WorkerCommandKind::ResumeSession);
    } else {
      ASSERT_EQ(outcome_kind(run(app, "/new")), OutcomeKind::Done);
      ASSERT_TRUE(app.prompts.confirm && app.prompts.confirm->offer_stop);
      const KeyOutcome out = handle_key(app, char_key('s'), now);
      ASSERT_TRUE(out && starts_afresh(*out));
      EXPECT_TRUE(tools::job_snapshot(*app.jobs.table, id)->stopped)
          << "the job is marked stopped before the conversation is left";
    }
    end_job(app, id);
    EXPECT_TRUE(std::holds_alternative<ActNothing>(on_auto_wake(app, now)));
    // The worker shows the new conversation; what the old one left still waits.
    app.todo.list->reset_for_new_conversation();
    add_steps(app, {"left over"});
    SessionLoaded shown;
    shown.switched = true;
    (void)handle_event(app, UiEvent{std::move(shown)}, now);
    EXPECT_FALSE(conversation_awaited(app));
    end_job(app, tools::register_job(app.jobs.table, "true", 0, 0).id);
    EXPECT_TRUE(
        std::holds_alternative<ActNothing>(on_auto_wake(app, now + std::chrono::seconds(1))));
  }
}

TEST(NewConversation, NothingLeftBehindStartsAtOnceAndBadWordsChangeNothing) {
  test::TempDir outside;
  App app = command_app(outside.path());
  app.turn.queue.push_back({"queued", {}});
  EXPECT_TRUE(starts_afresh(run(app, "/new")));
  EXPECT_TRUE(app.turn.queue.empty());
  EXPECT_TRUE(starts_afresh(run(app, "/clear here")));

  EXPECT_EQ(outcome_kind(run(app, "/new sideways")), OutcomeKind::Done);
  EXPECT_NE(notices(app).find("/new [here|main|fresh|drop] — a new conversation here"),
            std::string::npos);
  EXPECT_EQ(outcome_kind(run(app, "/new main")), OutcomeKind::Done);
  EXPECT_NE(notices(app).find("the session is not in a git repository"), std::string::npos);
  EXPECT_FALSE(app.prompts.confirm);
}

// In a linked worktree bare /new asks where the new conversation goes; the
// row that removes the worktree says what stands in its way. `here` skips the
// question and names the files that stay, and a running workflow keeps what
// it needs.
TEST(NewConversation, ALinkedWorktreeAsksWhereAndSaysWhatStays) {
  const struct {
    std::size_t dirty;
    std::uint32_t unmerged;
    std::string_view drop;
  } cases[] = {
      {2, 5, "remove this worktree — refused: 2 uncommitted or untracked file(s)"},
      {0, 3,
       "remove this worktree, go to the primary checkout; 3 unmerged commit(s): the branch stays"},
      {0, 0, "remove this worktree and its merged branch, go to the primary checkout"},
  };
  for (const auto& c : cases) {
    App app = command_app();
    auto status = std::make_shared<core::git::GitStatus>();
    status->linked = true;
    status->unmerged = c.unmerged;
    status->folder = "wt1";
    status->entries.resize(c.dirty);
    app.session.status_facts.checkout = status;
    EXPECT_EQ(outcome_kind(run(app, "/new")), OutcomeKind::Done);
    const PaletteState& list = app.furniture.palette;
    ASSERT_TRUE(list.open);
    EXPECT_EQ(list.title, "/new · where the new conversation goes");
    std::string rows;
    for (const PaletteItem& e : list.entries) rows += e.text + " — " + e.description + "\n";
    EXPECT_EQ(rows,
              "/new here — a new conversation in this worktree\n"
              "/new main — a new conversation in the primary checkout\n"
              "/new fresh — a new conversation in a fresh worktree from this HEAD\n"
              "/new drop — " +
                  std::string(c.drop) + "\n");
    EXPECT_FALSE(app.prompts.confirm);
  }

  App app = command_app();
  auto status = std::make_shared<core::git::GitStatus>();
  status->linked = true;
  status->folder = "wt1";
  status->entries.resize(2);
  app.session.status_facts.checkout = status;
  core::session::GoalState goal;
  goal.state = core::session::GoalRunState::Paused;
  app.ultra.auto_turns.goal = goal;
  EXPECT_EQ(outcome_kind(run(app, "/new here")), OutcomeKind::Done);
  ASSERT_TRUE(app.prompts.confirm);
  EXPECT_EQ(
      app.prompts.confirm->lines,
      (std::vector<std::string>{"goal paused — dropped",
                                "worktree wt1: files uncommitted: 2 — they stay on the disk"}));
  WorkflowRun wf;
  wf.run_id = "wf1";
  wf.plan.name = "two";
  app.workflows.runs.runs.push_back(wf);
  app.turn.queue.push_back({"queued", {}});
  EXPECT_EQ(outcome_kind(run(app, "/new here")), OutcomeKind::Done);
  ASSERT_TRUE(app.prompts.confirm);
  EXPECT_EQ(app.prompts.confirm->lines,
            (std::vector<std::string>{
                "goal paused — kept while the workflow runs",
                "workflow two running — asked about once more: stay, or stop its workers and save "
                "their work",
                "worktree wt1: files uncommitted: 2 — they stay on the disk"}));
}

// Bare /auto says what holds the turns nobody typed: how the last turn ended,
// a conversation just opened, and the list's state.
TEST(AutoCommand, SaysWhatHoldsTheTurnsNobodyTyped) {
  App app = command_app();
  (void)run(app, "/auto");
  EXPECT_NE(notices(app).find(" · letters waiting: 0 · jobs running: 0 · list: 0 open · schedule "
                              "runs waiting: 0"),
            std::string::npos)
      << notices(app);
  EXPECT_EQ(notices(app).find("wait for your message"), std::string::npos) << notices(app);

  app.transcript.pending_rows.clear();
  app.ultra.auto_turns.blocking_ending = 3;
  app.ultra.auto_turns.opened_at = 1;
  add_steps(app, {"one"});
  std::uint64_t hash = 0;
  app.todo.list->read_locked(
      [&](const core::todo::TodoList& l) { hash = core::todo::todo_list_fingerprint(l.items); });
  app.ultra.auto_turns.last_list_hash = hash;
  app.transcript.pending_rows.clear();
  (void)run(app, "/auto");
  for (std::string_view line :
       {"\na turn was interrupted: jobs and the list wait for your message",
        "\nthe conversation was just opened: the letters that came before it, jobs and the list "
        "wait for your message",
        " · list: 1 open, waits for the list to move · "})
    EXPECT_NE(notices(app).find(line), std::string::npos) << line << "\n" << notices(app);

  app.transcript.pending_rows.clear();
  app.ultra.auto_turns.todo_continue_off = true;
  (void)run(app, "/auto");
  EXPECT_NE(notices(app).find(" · list: todo_continue = \"off\" · "), std::string::npos)
      << notices(app);
}

TEST(BusyState, TheFirstReasonInItsOrder) {
  auto state = [](std::initializer_list<BusyFlag> flags) {
    BusyState s{};
    for (BusyFlag f : flags) s[static_cast<std::size_t>(f)] = true;
    return s;
  };
  using K = BusyReason::Kind;
  const struct {
    BusyState state;
    bool jobs_and_windows;
    K kind;
    std::string_view text;
  } cases[] = {
      {state({}), false, K::None, ""},
      {state({BusyFlag::Subagents, BusyFlag::Queue}), false, K::Busy, "the queued messages"},
      {state({BusyFlag::Jobs}), false, K::None, ""},
      {state({BusyFlag::Jobs}), true, K::Busy, "the running jobs"},
      {state({BusyFlag::OpenWindow}), true, K::Busy, "the open window"},
      {state({BusyFlag::Attachments, BusyFlag::NoSessionLog}), false, K::Warning,
       "the input holds attachments a restart would drop: send or detach them first"},
      {state({BusyFlag::Attachments}), true, K::Busy, "what would be lost"},
  };
  for (const auto& c : cases) {
    const BusyReason r = first_busy_reason(c.state, c.jobs_and_windows);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(Restart, WaitsForTheTurnThenRestartsWhenItEnds) {
  const auto now = std::chrono::steady_clock::now();
  App app = command_app();
  app.turn.run_state = RunState::Working;
  EXPECT_EQ(outcome_kind(run(app, "/restart")), OutcomeKind::Done);
  EXPECT_TRUE(app.furniture.restart_asked);
  EXPECT_EQ(app.screen.flash, "the restart waits for the turn to end");
  app.turn.queue.push_back({"next", {}});
  app.turn.run_state = RunState::Idle;
  EXPECT_FALSE(try_pending_worktree_move(app, now));
  app.turn.queue.clear();
  EXPECT_TRUE(try_pending_worktree_move(app, now));

  App idle = command_app();
  EXPECT_EQ(outcome_kind(run(idle, "/restart now")), OutcomeKind::Quit);
  EXPECT_TRUE(idle.furniture.restart_asked);
}

// Asked during a turn, the restart meets at the turn's end what the person
// must settle first: attachments it would drop give it up with their notice
// once; running jobs become the "restart" question.
TEST(Restart, AtTheTurnsEndWhatWouldBeLostOrRunningJobsStopIt) {
  const auto now = std::chrono::steady_clock::now();
  App lost = command_app();
  lost.turn.run_state = RunState::Working;
  (void)run(lost, "/restart");
  lost.turn.run_state = RunState::Idle;
  lost.line.pending_attachments.emplace_back();
  EXPECT_FALSE(try_pending_worktree_move(lost, now));
  EXPECT_FALSE(lost.furniture.restart_asked);
  const std::string said =
      "the input holds attachments a restart would drop: send or detach them first";
  EXPECT_NE(notices(lost).find(said), std::string::npos) << notices(lost);
  const std::size_t rows = lost.transcript.pending_rows.size();
  EXPECT_FALSE(try_pending_worktree_move(lost, now));
  EXPECT_EQ(lost.transcript.pending_rows.size(), rows);  // said once

  App busy = command_app();
  busy.jobs.table = std::make_shared<tools::JobTable>();
  busy.jobs.table->jobs.emplace_back().id = 1;
  busy.jobs.table->jobs.emplace_back().id = 2;
  busy.turn.run_state = RunState::Working;
  (void)run(busy, "/restart");
  busy.turn.run_state = RunState::Idle;
  EXPECT_FALSE(try_pending_worktree_move(busy, now));
  ASSERT_TRUE(busy.prompts.confirm);
  EXPECT_EQ(busy.prompts.confirm->action, "restart");
  ASSERT_EQ(busy.prompts.confirm->lines.size(), 1u);
  EXPECT_EQ(busy.prompts.confirm->lines[0],
            "background jobs running: 2 — kept: handed over to the restarted session");
  EXPECT_FALSE(busy.furniture.restart_asked);
}

// A move into a worktree flashes its busy reason once per reason, goes when
// nothing is busy, and is given up (the worktree kept) when something would be lost.
TEST(WorktreeMove, WaitsNamingEachReasonOnceThenGoes) {
  const auto now = std::chrono::steady_clock::now();
  App app = command_app();
  app.git = std::make_shared<GitLink>();
  app.turn.run_state = RunState::Working;
  app.git->pending_move = WorktreeMove{"/tmp/wt-x", "x", "", false};
  EXPECT_FALSE(try_pending_worktree_move(app, now));
  EXPECT_EQ(app.screen.flash, "the move into the worktree waits for the turn to end");
  app.screen.flash.clear();
  EXPECT_FALSE(try_pending_worktree_move(app, now));
  EXPECT_EQ(app.screen.flash, "");
  app.turn.run_state = RunState::Idle;
  app.turn.queue.push_back({"next", {}});
  EXPECT_FALSE(try_pending_worktree_move(app, now));
  EXPECT_EQ(app.screen.flash, "the move into the worktree waits for the queued messages to end");
  app.turn.queue.clear();
  EXPECT_TRUE(try_pending_worktree_move(app, now));
  EXPECT_TRUE(app.furniture.restart_asked);
  EXPECT_TRUE(app.git->pending_move);  // the host reads it for the restart

  // Waiting on the model's question: the next quiet event moves.
  App asked = command_app();
  asked.git = std::make_shared<GitLink>();
  asked.git->pending_move = WorktreeMove{"/tmp/wt-x", "x", "", false};
  asked.prompts.question.emplace();
  EXPECT_TRUE(std::holds_alternative<ActNothing>(handle_event(asked, Resize{90, 20}, now)));
  EXPECT_EQ(asked.screen.flash, "the move into the worktree waits for the model's question to end");
  asked.prompts.question.reset();
  EXPECT_TRUE(std::holds_alternative<ActQuit>(handle_event(asked, Resize{90, 20}, now)));

  App lost = command_app();
  lost.git = std::make_shared<GitLink>();
  lost.git->pending_move = WorktreeMove{"/tmp/wt-x", "x", "", false};
  lost.line.pending_attachments.emplace_back();
  EXPECT_FALSE(try_pending_worktree_move(lost, now));
  EXPECT_FALSE(lost.git->pending_move);
  EXPECT_FALSE(lost.furniture.restart_asked);
  EXPECT_NE(
      notices(lost).find("the input holds attachments a restart would drop: send or detach "
                         "them first; the worktree is there, and the session stays where it is"),
      std::string::npos)
      << notices(lost);
}

TEST(TodoCommand, TheGrammarAndTheFlash) {
  App app = command_app();
  app.todo.list = std::make_shared<core::todo::TodoListService>();
  const struct {
    std::string_view line;
    std::string_view flash;   // empty: the flash is not changed
    std::string_view notice;  // empty: no notice
  } cases[] = {
      {"/todo clear", "", "todo: the list is empty already"},
      {"/todo add one", "todo: 0/1 done", ""},
      {"/todo add two", "todo: 0/2 done", ""},
      {"/todo add three", "todo: 0/3 done", ""},
      {"/todo done #2", "todo: 1/3 done", ""},
      {"/todo done +3", "todo: 2/3 done", ""},
      {"/todo done 3x", "", "`/todo` — the window · `/todo add TEXT`"},
      // A number no step carries is refused by the list, in its words; so are its other rules.
      {"/todo done 9", "", "todo: there is no such step"},
      {"/todo rm 7", "", "todo: there is no such step"},
      {"/todo after 9 1", "", "todo: there is no such step"},
      {"/todo after 1 9", "", "todo: there is no such step"},
      {"/todo after 1 1", "", "todo: a step cannot wait for itself"},
      {"/todo add", "", "todo: a step needs words"},
      {"/todo done +", "", "`/todo` — the window"},
      {"/todo rm 18446744073709551616", "", "`/todo` — the window"},
      {"/todo list x", "", "`/todo` — the window"},
      {"/todo frobnicate 1", "", "`/todo` — the window"},
      {"/todo after 1 2 3", "todo: 2/3 done", ""},
      {"/todo rm 1", "todo: 2/2 done", ""},
      {"/todo clear", "todo: the list is cleared", ""},
  };
  for (const auto& c : cases) {
    app.transcript.pending_rows.clear();
    app.screen.flash.clear();
    EXPECT_EQ(outcome_kind(run(app, c.line)), OutcomeKind::Done) << c.line;
    EXPECT_EQ(app.screen.flash, c.flash) << c.line << "\n" << notices(app);
    if (c.notice.empty()) {
      EXPECT_TRUE(app.transcript.pending_rows.empty()) << c.line << "\n" << notices(app);
    } else {
      EXPECT_NE(notices(app).find(c.notice), std::string::npos) << c.line << "\n" << notices(app);
    }
  }
  (void)run(app, "/todo");
  EXPECT_TRUE(app.todo.window.open);

  // The Russian interface words the list's refusals and the flash in Russian too.
  App ru = command_app();
  ru.todo.list = std::make_shared<core::todo::TodoListService>();
  core::set_interface_language(core::Language::Russian);
  (void)run(ru, "/todo add");
  (void)run(ru, "/todo add шаг");
  const std::string flash = ru.screen.flash;
  (void)run(ru, "/todo after 1 1");
  (void)run(ru, "/todo clear");
  core::set_interface_language(core::Language::English);
  EXPECT_EQ(flash, "дела: 0/1 готово");
  EXPECT_EQ(ru.screen.flash, "дела: список очищен");
  EXPECT_NE(notices(ru).find("план: шагу нужны слова"), std::string::npos) << notices(ru);
  EXPECT_NE(notices(ru).find("план: шаг не может ждать сам себя"), std::string::npos)
      << notices(ru);
}

// Check runs at turns 1 and 3 and notes at turns 2 and 3 are listed as check 1, note 2,
// note 3, check 3; a check's command is shown terminal-safe.
TEST(GoalLog, NotesAndCheckRunsAreMergedByTurn) {
  AutoTurns turns;
  EXPECT_EQ(goal_log_text(turns), "goal log: no entries yet");
  turns.goal.emplace();
  turns.goal->text = "ship it";
  for (std::uint32_t turn : {2u, 3u}) {
    core::session::GoalTurnEntry note;
    note.turn = turn;
    note.h = "h" + std::to_string(turn);
    turns.goal->trail.log.push_back(note);
  }
  turns.check_runs = {{1, "make \x1b[31mtest", "exit 1", false}, {3, "", "exit 0", true}};
  EXPECT_EQ(goal_log_text(turns),
            "#1 check: make ^[[31mtest → exit 1 · not approved\n"
            "#2 h2 → — · —\n"
            "#3 h3 → — · —\n"
            "#3 check: none → exit 0 · approved\n");
}

TEST(GoalCommand, SetPauseResumeAndClear) {
  App app = command_app();
  const CommandOutcome set = run(app, "/goal pause now");
  const auto* submit = std::get_if<OutSubmit>(&set);
  ASSERT_TRUE(submit) << "a new goal starts its first turn";
  ASSERT_TRUE(submit->request.goal);
  EXPECT_EQ(submit->request.goal->condition, "pause now");
  EXPECT_EQ(submit->request.text, "pause now");
  EXPECT_TRUE(submit->request.goal->note && !submit->request.goal->note->empty());
  ASSERT_EQ(app.turn.worker_outbox.size(), 1u);
  EXPECT_EQ(app.turn.worker_outbox[0].kind, core::WorkerCommandKind::GoalChanged);

  const struct {
    std::string_view line;
    std::string_view notice;
  } cases[] = {
      {"/goal pause", "goal paused: the turn under way ends, and no other follows"},
      {"/goal pause", "goal: the goal is paused already"},
      {"/goal limit 40 turns", "goal limits: 40 turns"},
      {"/goal limit sometimes", "goal: a limit is `40 turns`, `3h`, `90m`, `$5`, or `turns off`"},
      {"/goal check off", "goal: no check command — the judge decides"},
      {"/goal off", "goal cleared"},
      {"/goal off", "goal: there is no goal"},
      {"/goal resume", "goal: there is no goal"},
  };
  app.turn.run_state = RunState::Working;  // no turn starts from here on
  for (const auto& c : cases) {
    app.transcript.pending_rows.clear();
    EXPECT_EQ(outcome_kind(run(app, c.line)), OutcomeKind::Done) << c.line;
    EXPECT_NE(notices(app).find(c.notice), std::string::npos) << c.line << "\n" << notices(app);
  }
  // Every command is answered, also when its answer repeats the one before.
  app.transcript.pending_rows.clear();
  for (std::string_view line : {"/goal off", "/goal resume", "/goal pause"}) (void)run(app, line);
  const std::string shown = notices(app);
  std::size_t answers = 0;
  for (std::size_t at = 0; (at = shown.find("goal: there is no goal", at)) != std::string::npos;
       ++at)
    ++answers;
  EXPECT_EQ(answers, 3u) << shown;
  (void)run(app, "/goal");
  EXPECT_EQ(app.text.pager.title, "goal");
}

TEST(GoalCommand, LimitWords) {
  const core::GoalCeilings start{7, 8, 9};
  const struct {
    std::string_view words;
    std::optional<std::array<std::uint32_t, 3>> want;  // turns, minutes, cents
  } cases[] = {
      {"40 turns", std::array<std::uint32_t, 3>{40, 8, 9}},
      {"1 turn", std::array<std::uint32_t, 3>{1, 8, 9}},
      {"3h", std::array<std::uint32_t, 3>{7, 180, 9}},
      {"3H", std::array<std::uint32_t, 3>{7, 180, 9}},
      {"1.5h", std::array<std::uint32_t, 3>{7, 90, 9}},
      {"3 hours", std::array<std::uint32_t, 3>{7, 180, 9}},
      {"90m", std::array<std::uint32_t, 3>{7, 90, 9}},
      {"$5", std::array<std::uint32_t, 3>{7, 8, 500}},
      {"$2.5", std::array<std::uint32_t, 3>{7, 8, 250}},
      {"$1.234", std::array<std::uint32_t, 3>{7, 8, 123}},
      {"turns off", std::array<std::uint32_t, 3>{0, 8, 9}},
      {"off turns", std::array<std::uint32_t, 3>{0, 8, 9}},
      {"time off", std::array<std::uint32_t, 3>{7, 0, 9}},
      {"$ off", std::array<std::uint32_t, 3>{7, 8, 0}},
      {"off", std::nullopt},
      {"0 turns", std::nullopt},
      {"0", std::nullopt},
      {"40", std::nullopt},
      {"$0.001", std::nullopt},
      {"-3h", std::nullopt},
      {"$", std::nullopt},
      {"40 parsecs", std::nullopt},
      {"4 turns now", std::nullopt},
      {"4294967296 turns", std::nullopt},
      {"nan turns", std::nullopt},
      {"inf turns", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_goal_limit(start, c.words);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.words;
    if (got) {
      EXPECT_EQ((std::array<std::uint32_t, 3>{got->turns, got->minutes, got->cents}), *c.want)
          << c.words;
    }
  }
}

TEST(GoalCommand, ALimitWithoutAGoalIsTheNextGoalsAndANewCeilingLetsAStoppedGoalGoOn) {
  App app = command_app();
  (void)run(app, "/goal limit 40 turns");
  EXPECT_NE(notices(app).find("goal limits: 40 turns"), std::string::npos) << notices(app);
  (void)run(app, "/goal limit 1.5h");
  EXPECT_NE(notices(app).find("goal limits: 40 turns · 1 h 30 min"), std::string::npos)
      << notices(app);
  (void)run(app, "/goal limit off");
  EXPECT_NE(notices(app).find("goal: a limit is `40 turns`"), std::string::npos) << notices(app);
  (void)run(app, "/goal make it green");
  ASSERT_TRUE(app.ultra.auto_turns.goal);
  EXPECT_EQ(app.ultra.auto_turns.goal->turns, 40u);
  EXPECT_EQ(app.ultra.auto_turns.goal->minutes, 90u);

  auto& g = *app.ultra.auto_turns.goal;
  g.state = core::session::GoalRunState::Stopped;
  g.stop = core::session::GoalStopKind::Turns;
  g.done = 40;
  app.transcript.pending_rows.clear();
  (void)run(app, "/goal limit 40 turns");
  EXPECT_EQ(g.state, core::session::GoalRunState::Stopped);
  (void)run(app, "/goal limit 41 turns");
  EXPECT_EQ(g.state, core::session::GoalRunState::Paused);
  EXPECT_NE(notices(app).find("goal limits: 41 turns · 1 h 30 min — `/goal resume` goes on"),
            std::string::npos)
      << notices(app);
}

TEST(GoalCommand, AStoppedGoalWhoseCeilingStillHoldsIsNotResumed) {
  using core::session::GoalRunState;
  const struct {
    std::uint32_t done;
    std::uint64_t ran_ms;
    std::uint64_t spent_cents;
    bool priced;
    std::string_view refusal;  // empty: resumed
  } cases[] = {
      {40, 0, 0, true, "goal: the goal stopped: its turns are spent — `/goal limit …` first"},
      {0, 5'400'000, 0, true, "goal: the goal stopped: its time is spent — `/goal limit …` first"},
      {0, 0, 500, true, "goal: the goal stopped: its money is spent — `/goal limit …` first"},
      {0, 5'399'999, 499, true, ""},
      {0, 0, 500, false, ""},  // no price known: money holds nothing back
  };
  for (const auto& c : cases) {
    App app = command_app();
    app.session.session_spend.priced = c.priced;
    (void)run(app, "/goal limit 40 turns");
    (void)run(app, "/goal limit 90m");
    (void)run(app, "/goal limit $5");
    app.turn.run_state = RunState::Working;
    (void)run(app, "/goal make it green");
    ASSERT_TRUE(app.ultra.auto_turns.goal);
    auto& g = *app.ultra.auto_turns.goal;
    g.state = GoalRunState::Stopped;
    g.stop = core::session::GoalStopKind::Blocked;
    g.done = c.done;
    g.ran_ms = c.ran_ms;
    app.session.session_spend.total += c.spent_cents * 10'000'000'000;
    app.transcript.pending_rows.clear();
    (void)run(app, "/goal resume");
    if (c.refusal.empty()) {
      EXPECT_EQ(g.state, GoalRunState::Running) << notices(app);
    } else {
      EXPECT_EQ(g.state, GoalRunState::Stopped);
      EXPECT_NE(notices(app).find(c.refusal), std::string::npos) << notices(app);
    }
  }
}

TEST(AutoCommand, OffPausesTheGoalAndOnResumesIt) {
  App app = command_app();
  (void)run(app, "/goal make it green");
  app.turn.run_state = RunState::Working;
  app.transcript.pending_rows.clear();
  (void)run(app, "/auto off");
  EXPECT_NE(notices(app).find("auto turns off: no goal, letter, job, list or schedule starts a "
                              "turn by itself, the goal paused — `/auto on`. The turn under way "
                              "goes to its end."),
            std::string::npos)
      << notices(app);
  (void)run(app, "/auto off");
  EXPECT_NE(notices(app).find("auto turns are off already · `/auto on`"), std::string::npos);

  // The turn ends: nothing carries on while the turns are off.
  app.turn.run_state = RunState::Idle;
  EXPECT_FALSE(next_goal_turn(app, false, false, platform::MonoTime{}));
  (void)run(app, "/auto");
  EXPECT_NE(notices(app).find("auto turns: off — nothing starts by itself until `/auto on`"),
            std::string::npos);
  const CommandOutcome on = run(app, "/auto on");
  EXPECT_NE(notices(app).find("auto turns on, the goal resumed"), std::string::npos);
  EXPECT_EQ(outcome_kind(on), OutcomeKind::Submit) << "the goal's next turn starts";
  (void)run(app, "/auto bogus");
  EXPECT_NE(notices(app).find("`/auto` — where the turns you did not start stand · `/auto off|on`"),
            std::string::npos);
}

TEST(AutoCommand, SaysWhatHoldsTheTurnsBackAndWhatWaits) {
  App app = command_app();
  AutoTurns& a = app.ultra.auto_turns;
  a.opened_at = 1;
  a.blocking_ending = 3;
  a.todo_continue_off = true;
  app.schedules.view.queue.emplace_back();
  app.schedules.view.queue.emplace_back();
  (void)run(app, "/auto");
  const std::string shown = notices(app);
  for (std::string_view line :
       {"\na turn was interrupted: jobs and the list wait for your message\n",
        "\nthe conversation was just opened: the letters that came before it, jobs and the list "
        "wait for your message\n",
        " · list: todo_continue = \"off\" · schedule runs waiting: 2\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

TEST(GoalTurns, TheJudgedGoalCarriesOnOrPauses) {
  App app = command_app();
  (void)run(app, "/goal make it green");
  app.turn.run_state = RunState::Idle;  // the first turn ended
  core::session::GoalState judged = *app.ultra.auto_turns.goal;
  judged.done = 1;
  judged.turns = 99;  // the worker's copy does not overrule the person's ceilings
  on_goal_update(app, judged);
  EXPECT_EQ(app.ultra.auto_turns.goal->done, 1u);
  EXPECT_EQ(app.ultra.auto_turns.goal->turns, 0u);

  const KeyOutcome next = next_goal_turn(app, false, false, platform::MonoTime{});
  ASSERT_TRUE(next);
  const auto* submit = std::get_if<OutSubmit>(&*next);
  ASSERT_TRUE(submit);
  EXPECT_EQ(submit->request.goal->turn, 2u);
  EXPECT_NE(submit->request.text.find("make it green"), std::string::npos);
  EXPECT_EQ(app.ultra.auto_turns.this_session, 1u);

  EXPECT_FALSE(next_goal_turn(app, false, true, platform::MonoTime{})) << "a failed turn waits";
  EXPECT_FALSE(next_goal_turn(app, true, false, platform::MonoTime{}));
  EXPECT_EQ(app.ultra.auto_turns.goal->state, core::session::GoalRunState::Paused);

  judged.state = core::session::GoalRunState::Met;
  on_goal_update(app, judged);
  EXPECT_EQ(app.ultra.auto_turns.goal->state, core::session::GoalRunState::Met);
  EXPECT_FALSE(next_goal_turn(app, false, false, platform::MonoTime{}));
}

TEST(OfferedRule, OneCtrlNWritesTheRuleForTheProject) {
  test::TempDir config;
  test::TempDir project;
  App app = command_app(project.path());
  app.session.config_dir = config.path();
  const auto file = config.path() / "permissions.toml";
  const KeyEvent ctrl_n = char_key('n', kCtrl);

  EXPECT_FALSE(handle_key(app, ctrl_n, platform::MonoTime{})) << "no rule: the key goes on";
  offer_rule(app, "bash(make test)");
  // Another key in between leaves the offer standing.
  EXPECT_FALSE(handle_key(app, char_key('x'), platform::MonoTime{}));
  const KeyOutcome written_out = handle_key(app, ctrl_n, platform::MonoTime{});
  ASSERT_TRUE(written_out);
  const auto* w = std::get_if<OutWorker>(&*written_out);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->command.kind, core::WorkerCommandKind::ReloadPermissions);
  const std::string written = test::read_file(file);
  EXPECT_NE(written.find("bash(make test)"), std::string::npos) << written;
  EXPECT_NE(written.find(project.path().string()), std::string::npos) << written;
  EXPECT_TRUE(app.prompts.offered_rule.rule.empty());
  EXPECT_NE(notices(app).find("rule `bash(make test)` written into your permissions.toml for this "
                              "project: the next such call runs without asking"),
            std::string::npos)
      << notices(app);
  EXPECT_FALSE(handle_key(app, ctrl_n, platform::MonoTime{})) << "written: nothing more to write";

  // Without a settings directory nothing is written and the worker hears nothing.
  app.session.config_dir.reset();
  offer_rule(app, "bash(ls)");
  const KeyOutcome refused = handle_key(app, ctrl_n, platform::MonoTime{});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(std::holds_alternative<OutWorker>(*refused));
  EXPECT_NE(notices(app).find("rule `bash(ls)` not written: there is no settings directory"),
            std::string::npos)
      << notices(app);
}

TEST(HelpTopics, FoundWithoutCaseOrSlashAndNoBodyLinePastSeventyThree) {
  for (const HelpTopic& t : help_topics()) {
    std::string_view text = t.text;
    EXPECT_TRUE(text.starts_with(std::string(t.name) + " — ")) << t.name;
    EXPECT_FALSE(text.ends_with('\n')) << t.name;
    bool first = true;
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      const std::string_view line = text.substr(0, nl);
      std::size_t columns = 0;
      for (std::size_t i = 0; i < line.size();) {
        (void)platform::decode_utf8_lenient(line, i);
        ++columns;
      }
      if (!first) {
        EXPECT_LE(columns, 73u) << t.name << ": " << line;
        EXPECT_TRUE(line.starts_with("  ")) << t.name << ": " << line;
      }
      first = false;
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
  }
  EXPECT_EQ(help_topics().size(), 14u);
  ASSERT_TRUE(find_help_topic("//GOAL"));
  EXPECT_EQ(find_help_topic("//GOAL")->name, "goal");
  EXPECT_FALSE(find_help_topic("goals"));
  EXPECT_FALSE(find_help_topic("permissionsxxxxx"));

  App app = command_app();
  (void)run(app, "/help Permissions");
  EXPECT_EQ(app.text.pager.title, "help · permissions");
  (void)run(app, "/help goals");
  EXPECT_NE(notices(app).find("there is no help topic `goals` — the topics: goal, flow, ultra,"),
            std::string::npos);
}

TEST(JobsWindow, KeysWithoutAJobOnlyMoveAndClose) {
  App app = command_app();
  EXPECT_EQ(outcome_kind(run(app, "/jobs")), OutcomeKind::Done);
  EXPECT_NE(notices(app).find("this session keeps no background jobs"), std::string::npos);
  open_jobs_window(app);
  ASSERT_TRUE(app.jobs.window.open);
  for (KeyEvent k : {make_key(KeyKind::Down), char_key('k'), make_key(KeyKind::Delete),
                     make_key(KeyKind::Enter), char_key('x')}) {
    const KeyOutcome out = handle_key(app, k, platform::MonoTime{});
    ASSERT_TRUE(out);
    EXPECT_EQ(outcome_kind(*out), OutcomeKind::Done);
    EXPECT_TRUE(app.jobs.window.open);
    EXPECT_EQ(app.jobs.window.selected, 0u);
    EXPECT_TRUE(app.line.input.empty());
  }
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Esc), platform::MonoTime{}));
  EXPECT_FALSE(app.jobs.window.open);
}

// The sidebar's rows open one window at a time: "Jobs" over the todo window
// closes it. Its pull-request row, with no address to open, says why the
// repository cannot be asked, in the order of the reasons.
TEST(JobsWindow, SidebarRowsOpenOneWindowAtATime) {
  const platform::MonoTime now{};
  App app = command_app();
  app.todo.list = std::make_shared<core::todo::TodoListService>();
  (void)run(app, "/todo add one");
  open_todo_window(app);
  ASSERT_TRUE(app.todo.window.open);
  EXPECT_EQ(outcome_kind(run_numbered_action(app, 7, 0, now)), OutcomeKind::Done);
  EXPECT_TRUE(app.jobs.window.open);
  EXPECT_FALSE(app.todo.window.open) << "the jobs window takes the todo window's place";

  struct Case {
    bool git_looked_at;
    bool worker;
    std::optional<core::GithubMode> github;
    std::string_view notice;
  };
  const Case cases[] = {
      {false, true, std::nullopt,
       "git = \"off\" in settings.toml: the repository is not looked at"},
      {true, false, std::nullopt, "the session is not in a git repository"},
      {true, true, core::GithubMode::Off, "github = \"off\" in settings.toml: GitHub is not asked"},
  };
  for (const Case& c : cases) {
    test::TempDir outside;
    App pr = command_app(outside.path());
    pr.session.status_facts.git_in_status = c.git_looked_at;
    if (c.worker) pr.git = std::make_shared<GitLink>();
    pr.settings.session.github = c.github;
    EXPECT_EQ(outcome_kind(run_numbered_action(pr, 25, 0, now)), OutcomeKind::Done) << c.notice;
    EXPECT_NE(notices(pr).find(c.notice), std::string::npos) << notices(pr);
    EXPECT_FALSE(git_window_open(pr.git)) << c.notice;
  }
}

// An ended job goes `jobs_keep` after the model heard of its end, with its
// log, on the timer's step: the model then hears that it was removed. One the
// model has not heard of stays, and one whose output shows stays until it
// closes; `jobs_keep` off keeps them all.
TEST(JobsWindow, EndedJobsLeaveAfterJobsKeep) {
  using namespace std::chrono_literals;
  test::TempDir logs;
  App app = command_app();
  app.settings.session.jobs_keep = 3;
  app.jobs.table = std::make_shared<tools::JobTable>();
  tools::JobTable& table = *app.jobs.table;
  const platform::MonoTime t0{std::chrono::seconds(1000)};
  auto add = [&](std::uint32_t id, std::optional<platform::MonoTime> heard) {
    tools::Job& job = table.jobs.emplace_back();
    job.id = id;
    job.ended = t0;
    job.end_seen = heard;
    job.log_path = (logs.path() / ("job" + std::to_string(id) + ".log")).string();
    test::write_file(*job.log_path, "out\n");
  };
  add(1, t0);
  add(2, std::nullopt);
  add(3, t0 + 1s);
  open_jobs_window(app);
  app.jobs.window.selected = 2;  // the oldest, job 1
  // Job 3's output shows from the window: it is spared while it does.
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Home), t0));
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Enter), t0));
  ASSERT_TRUE(app.text.pager.open);
  app.jobs.window.selected = 2;
  EXPECT_EQ(job_expiry_due(app), t0 + 3s);
  ASSERT_TRUE(app_next_wakeup(app, t0));
  EXPECT_LE(*app_next_wakeup(app, t0), t0 + 3s);
  (void)app_timer_step(app, t0 + 2s);
  EXPECT_EQ(tools::job_ids(table).size(), 3u);
  (void)app_timer_step(app, t0 + 3s);
  EXPECT_EQ(tools::job_ids(table), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_TRUE(tools::job_was_removed(table, 1));
  EXPECT_FALSE(std::filesystem::exists(logs.path() / "job1.log"));
  EXPECT_EQ(app.jobs.window.selected, 1u) << "the selection stays on the rows left";
  EXPECT_FALSE(job_expiry_due(app)) << "the job shown and the job not heard of stay";
  (void)app_timer_step(app, t0 + 60s);
  EXPECT_EQ(tools::job_ids(table), (std::vector<std::uint32_t>{2, 3}));
  // Its output closed, job 3 goes on the next step; job 2 is never timed.
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Esc), t0 + 60s));
  EXPECT_EQ(job_expiry_due(app), t0 + 4s);
  (void)app_timer_step(app, t0 + 61s);
  EXPECT_EQ(tools::job_ids(table), (std::vector<std::uint32_t>{2}));
  EXPECT_FALSE(std::filesystem::exists(logs.path() / "job3.log"));
  EXPECT_TRUE(std::filesystem::exists(logs.path() / "job2.log"));
  EXPECT_FALSE(job_expiry_due(app));
  // Off: an ended job the model heard of stays for good.
  app.settings.session.jobs_keep = 0;
  add(4, t0);
  EXPECT_FALSE(job_expiry_due(app));
  (void)app_timer_step(app, t0 + 3600s);
  EXPECT_EQ(tools::job_ids(table), (std::vector<std::uint32_t>{2, 4}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
