// The choice prompt of /new and /restart, the busy state, /todo, /goal and
// /auto, Ctrl+N asked twice, the help topics and the jobs window's keys.
#include "tui/app/commands/windows.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "core/permit/rule_write.h"
#include "core/todo/service.h"
#include "platform/env.h"
#include "platform/utf8.h"
#include "support/temp_home.h"
#include "tui/app/commands/dispatch.h"
#include "tui/app/commands/goal_command.h"
#include "tui/app/commands/help_topics.h"
#include "tui/app/commands/session_commands.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App windows_app(std::optional<std::filesystem::path> project = std::nullopt) {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.project_dir = std::move(project);
  return new_app(options, lookup);
}

std::string notices(const App& app) {
  std::string out;
  for (const auto& row : app.pending_rows) out += row + "\n";
  return out;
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
  if (!app.todo_list) app.todo_list = std::make_shared<core::todo::TodoListService>();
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
    App app = windows_app();
    add_steps(app, {"one"});
    ASSERT_EQ(outcome_kind(run(app, "/new")), OutcomeKind::Done);
    ASSERT_TRUE(app.confirm);
    EXPECT_EQ(app.confirm->lines, std::vector<std::string>{"steps of the todo list open: 1 — dropped"});
    const KeyOutcome out = handle_key(app, c.key, platform::MonoTime{});
    ASSERT_TRUE(out);
    EXPECT_EQ(starts_afresh(*out), c.acts) << static_cast<int>(c.key.kind());
    EXPECT_EQ(app.confirm.has_value(), c.stays) << static_cast<int>(c.key.kind());
    EXPECT_TRUE(app.input.empty()) << "the key reached the input line";
    if (c.stays) {
      // Enter now lands on "stay".
      EXPECT_FALSE(app.confirm->on_confirm);
      const KeyOutcome enter = handle_key(app, make_key(KeyKind::Enter), platform::MonoTime{});
      ASSERT_TRUE(enter);
      EXPECT_FALSE(starts_afresh(*enter));
      EXPECT_FALSE(app.confirm);
    }
  }
}

TEST(NewConversation, NothingLeftBehindStartsAtOnceAndBadWordsChangeNothing) {
  test::TempDir outside;
  App app = windows_app(outside.path());
  app.queue.push_back({"queued", {}});
  EXPECT_TRUE(starts_afresh(run(app, "/new")));
  EXPECT_TRUE(app.queue.empty());
  EXPECT_TRUE(starts_afresh(run(app, "/clear here")));

  EXPECT_EQ(outcome_kind(run(app, "/new sideways")), OutcomeKind::Done);
  EXPECT_NE(notices(app).find("/new [here|main|fresh|drop] — a new conversation here"),
            std::string::npos);
  EXPECT_EQ(outcome_kind(run(app, "/new main")), OutcomeKind::Done);
  EXPECT_NE(notices(app).find("the session is not in a git repository"), std::string::npos);
  EXPECT_FALSE(app.confirm);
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
  App app = windows_app();
  app.run_state = RunState::Working;
  EXPECT_EQ(outcome_kind(run(app, "/restart")), OutcomeKind::Done);
  EXPECT_TRUE(app.restart_asked);
  EXPECT_EQ(app.flash, "the restart waits for the turn to end");
  app.queue.push_back({"next", {}});
  app.run_state = RunState::Idle;
  EXPECT_FALSE(deferred_restart(app));
  app.queue.clear();
  const KeyOutcome later = deferred_restart(app);
  ASSERT_TRUE(later);
  EXPECT_EQ(outcome_kind(*later), OutcomeKind::Quit);

  App idle = windows_app();
  EXPECT_EQ(outcome_kind(run(idle, "/restart now")), OutcomeKind::Quit);
  EXPECT_TRUE(idle.restart_asked);
}

TEST(TodoCommand, TheGrammarAndTheFlash) {
  App app = windows_app();
  app.todo_list = std::make_shared<core::todo::TodoListService>();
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
      {"/todo done 9", "", "`/todo` — the window"},
      {"/todo done +", "", "`/todo` — the window"},
      {"/todo rm 18446744073709551616", "", "`/todo` — the window"},
      {"/todo list x", "", "`/todo` — the window"},
      {"/todo frobnicate 1", "", "`/todo` — the window"},
      {"/todo after 1 2 3", "todo: 2/3 done", ""},
      {"/todo rm 1", "todo: 2/2 done", ""},
      {"/todo clear", "todo: the list is cleared", ""},
  };
  for (const auto& c : cases) {
    app.pending_rows.clear();
    app.flash.clear();
    EXPECT_EQ(outcome_kind(run(app, c.line)), OutcomeKind::Done) << c.line;
    EXPECT_EQ(app.flash, c.flash) << c.line << "\n" << notices(app);
    if (c.notice.empty()) {
      EXPECT_TRUE(app.pending_rows.empty()) << c.line << "\n" << notices(app);
    } else {
      EXPECT_NE(notices(app).find(c.notice), std::string::npos) << c.line << "\n" << notices(app);
    }
  }
  (void)run(app, "/todo");
  EXPECT_TRUE(app.pager.open);
  EXPECT_EQ(app.pager.title, "todo");
}

TEST(GoalCommand, SetPauseResumeAndClear) {
  App app = windows_app();
  const CommandOutcome set = run(app, "/goal pause now");
  const auto* submit = std::get_if<OutSubmit>(&set);
  ASSERT_TRUE(submit) << "a new goal starts its first turn";
  ASSERT_TRUE(submit->request.goal);
  EXPECT_EQ(submit->request.goal->condition, "pause now");
  EXPECT_EQ(submit->request.text, "pause now");
  EXPECT_TRUE(submit->request.goal->note && !submit->request.goal->note->empty());
  ASSERT_EQ(app.worker_outbox.size(), 1u);
  EXPECT_EQ(app.worker_outbox[0].kind, core::WorkerCommandKind::GoalChanged);

  const struct {
    std::string_view line;
    std::string_view notice;
  } cases[] = {
      {"/goal pause", "goal paused: the turn under way ends, and no other follows"},
      {"/goal pause", "goal: the goal is paused already"},
      {"/goal limit 40 turns", "goal: 40 turns"},
      {"/goal limit sometimes", "`/goal limit` 40 turns | 3h | 90m | $5 | off"},
      {"/goal check off", "goal: no check command — the judge decides"},
      {"/goal off", "goal cleared"},
      {"/goal off", "goal: there is no goal"},
      {"/goal resume", "goal: there is no goal"},
  };
  app.run_state = RunState::Working;  // no turn starts from here on
  for (const auto& c : cases) {
    app.pending_rows.clear();
    EXPECT_EQ(outcome_kind(run(app, c.line)), OutcomeKind::Done) << c.line;
    EXPECT_NE(notices(app).find(c.notice), std::string::npos) << c.line << "\n" << notices(app);
  }
  (void)run(app, "/goal");
  EXPECT_EQ(app.pager.title, "goal");
}

TEST(GoalCommand, LimitWords) {
  const core::session::GoalState none;
  const struct {
    std::string_view words;
    std::optional<std::array<std::uint32_t, 3>> want;  // turns, minutes, cents
  } cases[] = {
      {"40 turns", std::array<std::uint32_t, 3>{40, 0, 0}},
      {"1 turn", std::array<std::uint32_t, 3>{1, 0, 0}},
      {"3h", std::array<std::uint32_t, 3>{0, 180, 0}},
      {"90m", std::array<std::uint32_t, 3>{0, 90, 0}},
      {"$5", std::array<std::uint32_t, 3>{0, 0, 500}},
      {"$2.5", std::array<std::uint32_t, 3>{0, 0, 250}},
      {"off", std::array<std::uint32_t, 3>{0, 0, 0}},
      {"0 turns", std::nullopt},
      {"-3h", std::nullopt},
      {"$", std::nullopt},
      {"$1.234", std::nullopt},
      {"18446744073709551616 turns", std::nullopt},
      {"3 hours", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_goal_limits(none, c.words);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.words;
    if (got) {
      EXPECT_EQ((std::array<std::uint32_t, 3>{got->turns, got->minutes, got->cents}), *c.want)
          << c.words;
    }
  }
}

TEST(AutoCommand, OffPausesTheGoalAndOnResumesIt) {
  App app = windows_app();
  (void)run(app, "/goal make it green");
  app.run_state = RunState::Working;
  app.pending_rows.clear();
  (void)run(app, "/auto off");
  EXPECT_NE(notices(app).find("auto turns off: no goal, letter, job, list or schedule starts a "
                              "turn by itself, the goal paused — `/auto on`. The turn under way "
                              "goes to its end."),
            std::string::npos)
      << notices(app);
  (void)run(app, "/auto off");
  EXPECT_NE(notices(app).find("auto turns are off already · `/auto on`"), std::string::npos);

  // The turn ends: nothing carries on while the turns are off.
  app.run_state = RunState::Idle;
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

TEST(GoalTurns, TheJudgedGoalCarriesOnOrPauses) {
  App app = windows_app();
  (void)run(app, "/goal make it green");
  app.run_state = RunState::Idle;  // the first turn ended
  core::session::GoalState judged = *app.auto_turns.goal;
  judged.done = 1;
  judged.turns = 99;  // the worker's copy does not overrule the person's ceilings
  on_goal_update(app, judged);
  EXPECT_EQ(app.auto_turns.goal->done, 1u);
  EXPECT_EQ(app.auto_turns.goal->turns, 0u);

  const KeyOutcome next = next_goal_turn(app, false, false, platform::MonoTime{});
  ASSERT_TRUE(next);
  const auto* submit = std::get_if<OutSubmit>(&*next);
  ASSERT_TRUE(submit);
  EXPECT_EQ(submit->request.goal->turn, 2u);
  EXPECT_NE(submit->request.text.find("make it green"), std::string::npos);
  EXPECT_EQ(app.auto_turns.this_session, 1u);

  EXPECT_FALSE(next_goal_turn(app, false, true, platform::MonoTime{})) << "a failed turn waits";
  EXPECT_FALSE(next_goal_turn(app, true, false, platform::MonoTime{}));
  EXPECT_EQ(app.auto_turns.goal->state, core::session::GoalRunState::Paused);

  judged.state = core::session::GoalRunState::Met;
  on_goal_update(app, judged);
  EXPECT_EQ(app.auto_turns.goal->state, core::session::GoalRunState::Met);
  EXPECT_FALSE(next_goal_turn(app, false, false, platform::MonoTime{}));
}

TEST(OfferedRule, CtrlNAsksThenWritesTheRuleForTheProject) {
  test::TempDir config;
  test::TempDir project;
  App app = windows_app(project.path());
  app.config_dir = config.path();
  const auto file = config.path() / "permissions.toml";
  const KeyEvent ctrl_n = char_key('n', kCtrl);

  EXPECT_FALSE(handle_key(app, ctrl_n, platform::MonoTime{})) << "no rule: the key goes on";
  offer_rule(app, "bash(make test)");
  ASSERT_TRUE(handle_key(app, ctrl_n, platform::MonoTime{}));
  EXPECT_NE(app.flash.find("Ctrl+N again writes bash(make test)"), std::string::npos);
  // Another key in between: the next Ctrl+N asks again.
  EXPECT_FALSE(handle_key(app, char_key('x'), platform::MonoTime{}));
  ASSERT_TRUE(handle_key(app, ctrl_n, platform::MonoTime{}));
  EXPECT_FALSE(std::filesystem::exists(file));
  const KeyOutcome second = handle_key(app, ctrl_n, platform::MonoTime{});
  ASSERT_TRUE(second);
  const auto* w = std::get_if<OutWorker>(&*second);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->command.kind, core::WorkerCommandKind::ReloadPermissions);
  const std::string written = test::read_file(file);
  EXPECT_NE(written.find("bash(make test)"), std::string::npos) << written;
  EXPECT_NE(written.find(project.path().string()), std::string::npos) << written;
  EXPECT_TRUE(app.offered_rule.rule.empty());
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

  App app = windows_app();
  (void)run(app, "/help Permissions");
  EXPECT_EQ(app.pager.title, "help · permissions");
  (void)run(app, "/help goals");
  EXPECT_NE(notices(app).find("there is no help topic `goals` — the topics: goal, flow, ultra,"),
            std::string::npos);
}

TEST(JobsWindow, KeysWithoutAJobOnlyMoveAndClose) {
  App app = windows_app();
  EXPECT_EQ(outcome_kind(run(app, "/jobs")), OutcomeKind::Done);
  EXPECT_NE(notices(app).find("this session keeps no background jobs"), std::string::npos);
  open_jobs_window(app);
  ASSERT_TRUE(app.jobs_window.open);
  for (KeyEvent k : {make_key(KeyKind::Down), char_key('k'), make_key(KeyKind::Delete),
                     make_key(KeyKind::Enter), char_key('x')}) {
    const KeyOutcome out = handle_key(app, k, platform::MonoTime{});
    ASSERT_TRUE(out);
    EXPECT_EQ(outcome_kind(*out), OutcomeKind::Done);
    EXPECT_TRUE(app.jobs_window.open);
    EXPECT_EQ(app.jobs_window.selected, 0u);
    EXPECT_TRUE(app.input.empty());
  }
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Esc), platform::MonoTime{}));
  EXPECT_FALSE(app.jobs_window.open);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
