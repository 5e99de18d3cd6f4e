// The goal's words on the screen (its label, header and the notice of a goal
// brought back) and the gate of the turns nobody typed: which rule holds a
// turn back, the ring that refuses the same start twice within 15 seconds,
// and the once-only notice after eight turns in a row.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/session/goal_record.h"
#include "platform/env.h"
#include "tui/ultra/goal_panel.h"
#include "tui/app/state.h"
#include "tui/ultra/auto.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using core::session::GoalRunState;
using core::session::GoalState;
using core::session::GoalStopKind;

App plain_app() {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  return new_app(AppOptions{}, lookup);
}

std::string rows_of(const App& app) {
  std::string out;
  for (const auto& row : app.transcript.pending_rows) out += row + "\n";
  return out;
}

GoalState goal_of(GoalRunState state, std::uint32_t done, std::uint32_t turns) {
  GoalState g;
  g.text = "make done.txt\nwith care";
  g.state = state;
  g.done = done;
  g.turns = turns;
  return g;
}

TEST(GoalPanel, LabelHeaderAndTheGoalBroughtBack) {
  EXPECT_EQ(goal_label(std::nullopt), "");
  EXPECT_EQ(goal_label(goal_of(GoalRunState::Running, 1, 3)), "goal 1/3");
  EXPECT_EQ(goal_label(goal_of(GoalRunState::Running, 2, 0)), "goal 2");
  EXPECT_EQ(goal_label(goal_of(GoalRunState::Paused, 2, 3)), "goal paused");
  EXPECT_EQ(goal_label(goal_of(GoalRunState::Stopped, 3, 3)), "goal stopped");
  EXPECT_EQ(goal_label(goal_of(GoalRunState::Met, 2, 3)), "");

  GoalState checked = goal_of(GoalRunState::Running, 0, 3);
  checked.check = "test -f done.txt";
  EXPECT_EQ(goal_header_text(checked, std::nullopt), "◎ goal · 3 turns · check: test -f done.txt");
  EXPECT_EQ(goal_header_text(goal_of(GoalRunState::Running, 2, 0), 2u),
            "◎ goal · revised at turn 2 · no ceiling");

  // A running or paused goal comes back paused; a met one as it was.
  App app = plain_app();
  EXPECT_EQ(resume_paused_goal(app, goal_of(GoalRunState::Running, 1, 3)),
            "◎ goal (paused on resume): make done.txt — /goal resume");
  ASSERT_TRUE(app.ultra.auto_turns.goal);
  EXPECT_EQ(app.ultra.auto_turns.goal->state, GoalRunState::Paused);
  EXPECT_EQ(app.ultra.auto_turns.goal->stop, GoalStopKind::Resumed);
  EXPECT_EQ(app.ultra.auto_turns.goal->done, 1u);
  EXPECT_EQ(resume_paused_goal(app, goal_of(GoalRunState::Met, 2, 3)),
            "◎ goal (met): make done.txt");
  EXPECT_EQ(app.ultra.auto_turns.goal->state, GoalRunState::Met);
  EXPECT_EQ(resume_paused_goal(app, std::nullopt), std::nullopt);
  EXPECT_FALSE(app.ultra.auto_turns.goal);
}

TEST(AutoTurnGate, EachRuleHoldsTheTurnsItNames) {
  const platform::MonoTime now(1000s);
  const struct {
    const char* name;
    AutoTurnKind kind;
    void (*set)(App&, AutoTurnConditions&);
    AutoGateReason want;
  } cases[] = {
      {"go", AutoTurnKind::jobs, [](App&, AutoTurnConditions&) {}, 17},
      {"off", AutoTurnKind::list, [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.off = true; }, 5},
      {"busy", AutoTurnKind::jobs, [](App&, AutoTurnConditions& c) { c.busy = true; }, 6},
      {"question", AutoTurnKind::jobs, [](App&, AutoTurnConditions& c) { c.prompt_open = true; }, 7},
      {"goal due", AutoTurnKind::schedule, [](App&, AutoTurnConditions& c) { c.goal_due = true; }, 9},
      {"goal paused", AutoTurnKind::list,
       [](App&, AutoTurnConditions& c) { c.goal_paused = true; }, 10},
      {"goal paused, schedule", AutoTurnKind::schedule,
       [](App&, AutoTurnConditions& c) { c.goal_paused = true; }, 17},
      {"just opened", AutoTurnKind::jobs,
       [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.opened_at = 5; }, 11},
      {"just opened, schedule", AutoTurnKind::schedule,
       [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.opened_at = 5; }, 17},
      {"interrupted", AutoTurnKind::jobs,
       [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.blocking_ending = 3; }, 3},
      {"cut, list", AutoTurnKind::list,
       [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.last_ending = 1; }, 14},
      {"cut, jobs", AutoTurnKind::jobs,
       [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.last_ending = 1; }, 17},
      {"eight in a row", AutoTurnKind::jobs,
       [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.in_a_row = 8; }, 15},
      {"eight in a row, letters", AutoTurnKind::letters,
       [](App& a, AutoTurnConditions&) { a.ultra.auto_turns.in_a_row = 8; }, 17},
      {"typing", AutoTurnKind::list, [](App&, AutoTurnConditions& c) { c.typing = true; }, 16},
      {"typing, schedule", AutoTurnKind::schedule,
       [](App&, AutoTurnConditions& c) { c.typing = true; }, 17},
  };
  for (const auto& c : cases) {
    App app = plain_app();
    AutoTurnConditions conditions;
    c.set(app, conditions);
    EXPECT_EQ(check_auto_turn_gate(app, c.kind, conditions, now), c.want) << c.name;
  }
  EXPECT_EQ(auto_turn_refusal_text(15), "8 turns in a row without you");
  EXPECT_EQ(auto_turn_refusal_text(3), "a turn was interrupted");
}

TEST(AutoTurnGate, TheSameStartWaitsFifteenSecondsAndTheCapIsSaidOnce) {
  App app = plain_app();
  const platform::MonoTime t0(1000s);
  EXPECT_TRUE(is_fresh_auto_turn(app, 42, t0));
  record_auto_start(app, AutoTurnKind::jobs, 42, t0);
  EXPECT_FALSE(is_fresh_auto_turn(app, 42, t0 + 14s));
  EXPECT_TRUE(is_fresh_auto_turn(app, 43, t0 + 1s));
  EXPECT_TRUE(is_fresh_auto_turn(app, 42, t0 + 15s));
  EXPECT_FALSE(is_fresh_auto_turn(app, 42, t0 - 1s)) << "a clock that went back counts as recent";
  EXPECT_EQ(app.ultra.auto_turns.in_a_row, 1u);
  record_auto_start(app, AutoTurnKind::letters, 7, t0);
  EXPECT_EQ(app.ultra.auto_turns.in_a_row, 1u) << "letters are not counted in a row";

  app.ultra.auto_turns.in_a_row = 8;
  EXPECT_FALSE(auto_continue_todo(app, t0));
  EXPECT_FALSE(auto_continue_todo(app, t0 + 1s));
  const std::string rows = rows_of(app);
  const std::string notice = "↻ 8 turns in a row without you: nothing more starts by itself";
  ASSERT_NE(rows.find(notice), std::string::npos) << rows;
  EXPECT_EQ(rows.find(notice, rows.find(notice) + 1), std::string::npos) << rows;
  note_person_turn(app);
  EXPECT_EQ(app.ultra.auto_turns.in_a_row, 0u);
  EXPECT_FALSE(app.ultra.auto_turns.notice_shown);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
