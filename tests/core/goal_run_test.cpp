// The goal driver over a recorded scenario in place of the network, the
// agent's closing marker, and the goal's words.
#include "core/goal_run.h"

#include <gtest/gtest.h>

#include "ai/replay.h"
#include "core/goal.h"
#include "core/lang.h"
#include "platform/cancel.h"
#include "support/chat_replies.h"

namespace vx::core {
namespace VX_UNITY_ID {

using session::GoalRunState;
using session::GoalState;
using session::GoalStopKind;

std::string answer(std::string_view text) {
  return vx::test::chat_text_answer(text);
}

struct Driven {
  AgentSession session;
  std::shared_ptr<ai::ReplayState> replay;
  std::unique_ptr<ai::BackendRecord> backend;
  std::vector<GoalCheckRecord> checks;
  GoalState goal;

  Driven(std::vector<std::string> answers, std::string_view text,
         std::optional<std::string> check = std::nullopt, GoalCeilings ceilings = {}) {
    session.choice.model = "deepseek-chat";
    session.choice.account = "deepseek";
    session.request.retry_ceiling = 0;
    session.services.cancel = platform::CancelFlag();
    replay = std::make_shared<ai::ReplayState>(std::move(answers), ai::Wire::ChatCompletions);
    backend = std::make_unique<ai::BackendRecord>(ai::ReplayBackend{replay});
    goal = new_goal_state(*validate_goal(text, check, ceilings));
  }

  void run(std::string prompt, uint32_t max_turns = UINT32_MAX) {
    GoalTurnHooks hooks;
    hooks.sink = [](const TurnEvent&) {};
    hooks.on_judged = [this](const GoalCheckRecord& c, const GoalState&) { checks.push_back(c); };
    run_goal_turns(session, *backend, goal, GoalPrompt{std::move(prompt), {}}, max_turns, hooks);
  }
};

TEST(GoalTurns, MetOnTheSecondTurnAfterTheGoalAndTheContinuation) {
  Driven d({answer("Working on it."), answer("All green.\\nGOAL: done")}, "tests pass");
  d.run("  start with the parser  ");
  EXPECT_EQ(d.goal.state, GoalRunState::Met);
  EXPECT_EQ(d.goal.done, 2u);
  ASSERT_EQ(d.checks.size(), 2u);
  EXPECT_EQ(d.checks[0].verdict, GoalCheckRecord::Verdict::NotYet);
  EXPECT_EQ(d.checks[0].turn, 1u);
  EXPECT_EQ(d.checks[1].verdict, GoalCheckRecord::Verdict::Met);
  EXPECT_EQ(d.checks[1].by, GoalCheckRecord::By::Judge);
  EXPECT_EQ(d.checks[1].judge_model, "deepseek-chat");
  const auto requests = d.replay->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The goal, a blank line and the person's trimmed words; the rules once.
  EXPECT_NE(requests[0].find(R"(tests pass\n\nstart with the parser)"), std::string::npos)
      << requests[0];
  EXPECT_NE(requests[0].find("GOAL: done"), std::string::npos);
  EXPECT_NE(requests[1].find("Goal turn 2."), std::string::npos) << requests[1];
}

TEST(GoalTurns, EndsByCheckCeilingBlockFailureOrBudget) {
  // A failing check command keeps the goal going until its turns are spent.
  Driven capped({answer("Trying."), answer("Again."), answer("More.")}, "the file exists",
                "echo not yet; exit 3", GoalCeilings{2, 0, 0});
  capped.run("");
  EXPECT_EQ(capped.goal.state, GoalRunState::Stopped);
  EXPECT_EQ(capped.goal.stop, GoalStopKind::Turns);
  ASSERT_EQ(capped.checks.size(), 2u);
  EXPECT_EQ(capped.checks[1].by, GoalCheckRecord::By::Command);
  ASSERT_TRUE(capped.checks[1].command);
  EXPECT_EQ(capped.checks[1].command->exit, 3);
  EXPECT_EQ(capped.checks[1].command->tail, "not yet\n");
  EXPECT_EQ(capped.replay->requests().size(), 2u);

  // A passing check meets the goal even without the marker.
  Driven checked({answer("Done, I think.")}, "the file exists", "true");
  checked.run("");
  EXPECT_EQ(checked.goal.state, GoalRunState::Met);

  // The model says it cannot be done: stopped as blocked, judged by the model.
  Driven blocked({answer("GOAL: blocked \xE2\x80\x94 no network")}, "deploy", "true");
  blocked.run("");
  EXPECT_EQ(blocked.goal.state, GoalRunState::Stopped);
  EXPECT_EQ(blocked.goal.stop, GoalStopKind::Blocked);
  EXPECT_EQ(blocked.goal.reason, "no network");
  ASSERT_EQ(blocked.checks.size(), 1u);
  EXPECT_EQ(blocked.checks[0].verdict, GoalCheckRecord::Verdict::Impossible);

  // A failed turn pauses the goal with its failure and no verdict; it may resume.
  Driven failed({}, "tests pass");
  failed.run("");
  EXPECT_EQ(failed.goal.state, GoalRunState::Paused);
  EXPECT_EQ(failed.goal.stop, GoalStopKind::Error);
  EXPECT_FALSE(failed.goal.reason.empty());
  EXPECT_TRUE(failed.checks.empty());
  EXPECT_TRUE(resume_goal(failed.goal).has_value());

  // The call's budget: none runs no turn, one runs one and the goal goes on.
  Driven budget({answer("Step one.")}, "tests pass");
  budget.run("", 0);
  EXPECT_EQ(budget.goal.done, 0u);
  budget.run("", 1);
  EXPECT_EQ(budget.goal.done, 1u);
  EXPECT_EQ(budget.goal.state, GoalRunState::Running);
}

TEST(GoalTurns, AFoldRescuesOneOverflowPerGoalTurn) {
  const std::string overflow =
      "data: {\"error\":{\"message\":\"prompt is too long\",\"type\":\"invalid_request_error\"}}"
      "\n\n";
  for (const bool twice : {false, true}) {
    Driven d(twice ? std::vector<std::string>{overflow, overflow, answer("GOAL: done")}
                   : std::vector<std::string>{overflow, answer("GOAL: done")},
             "tests pass");
    std::vector<int64_t> folds;
    GoalTurnHooks hooks;
    hooks.sink = [](const TurnEvent&) {};
    hooks.on_compact = [&](AgentSession&, int64_t request) {
      folds.push_back(request);
      return true;
    };
    run_goal_turns(d.session, *d.backend, d.goal, {}, UINT32_MAX, hooks);
    EXPECT_EQ(folds, std::vector<int64_t>{-1}) << twice;
    if (twice) {
      EXPECT_EQ(d.goal.state, GoalRunState::Paused);
      EXPECT_EQ(d.goal.stop, GoalStopKind::Error);
      EXPECT_NE(d.goal.reason.find("prompt is too long"), std::string::npos) << d.goal.reason;
    } else {
      EXPECT_EQ(d.goal.state, GoalRunState::Met);
      EXPECT_EQ(d.goal.done, 1u);
    }
  }
}

TEST(GoalTurns, AnInterruptPausesWithoutAVerdict) {
  Driven d({answer("GOAL: done")}, "tests pass");
  d.session.services.cancel->set();
  d.run("");
  EXPECT_EQ(d.goal.state, GoalRunState::Paused);
  EXPECT_EQ(d.goal.stop, GoalStopKind::Interrupted);
  EXPECT_TRUE(d.checks.empty());
}

TEST(GoalTurns, ClosingMarkers) {
  struct Case {
    std::string message;
    bool done;
    std::optional<std::string> blocked;
  };
  const Case cases[] = {
      {"All green.\n**GOAL: done**", true, std::nullopt},
      {"GOAL: Done.", true, std::nullopt},
      {"GOAL: Blocked \xE2\x80\x94 the server is down.", false, "the server is down."},
      {"GOAL: blocked", false, "no reason given"},
      {"goal: done", false, std::nullopt},
      {"GOAL: done\nand more", false, std::nullopt},
      {"GOAL: done\n\n  \n", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const GoalMarker m = read_goal_marker(c.message);
    EXPECT_EQ(m.done, c.done) << c.message;
    EXPECT_EQ(m.blocked, c.blocked) << c.message;
  }
}

std::string event_of(const GoalState& g) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  write_goal_event(g, w);
  json::jsonw_end_object(w);
  return w.buf;
}

struct Russian {
  Russian() { set_interface_language(Language::Russian); }
  ~Russian() { set_interface_language(Language::English); }
};

TEST(GoalWords, MinutesCeilingsStatusAndEndLines) {
  const struct {
    uint64_t minutes;
    std::string text;
  } minutes[] = {{0, "0 min"}, {59, "59 min"}, {60, "1 h"}, {61, "1 h 1 min"}, {150, "2 h 30 min"}};
  for (const auto& m : minutes) EXPECT_EQ(format_minutes(m.minutes), m.text);

  GoalState g;
  g.text = "tests pass\nin every crate";
  EXPECT_EQ(format_goal_ceilings(g), "no ceiling");
  g.turns = 2;
  g.minutes = 90;
  g.cents = 250;
  EXPECT_EQ(format_goal_ceilings(g), "2 turns · 1 h 30 min · $2.50");
  g.turns = 1;
  g.minutes = 0;
  g.cents = 500;
  EXPECT_EQ(format_goal_ceilings(g), "1 turn · $5");
  EXPECT_EQ(first_line(g.text), "tests pass");
  EXPECT_EQ(first_line("a\r\nb"), "a");

  GoalCheckRecord c;
  c.turn = 3;
  c.reason = "the tests still fail";
  c.command = GoalCheckRecord::CommandRun{1, 12400, 0, ""};
  EXPECT_EQ(format_goal_status_line(c), "goal · turn 3 · not yet — the tests still fail · 12.4s");
  c.command->queued_ms = 3000;
  c.verdict = GoalCheckRecord::Verdict::Met;
  c.reason.clear();
  EXPECT_EQ(format_goal_status_line(c), "goal · turn 3 · met · 12.4s (+3.0s in line)");

  g.done = 30;
  g.ran_ms = 65 * 60000 + 59999;
  g.state = GoalRunState::Stopped;
  g.stop = GoalStopKind::Turns;
  EXPECT_EQ(format_goal_end_line(g), "goal stopped — its turns are spent · 30 turns · 1 h 5 min");
  g.state = GoalRunState::Paused;
  g.stop = GoalStopKind::Error;
  g.reason = "network: connection refused";
  EXPECT_EQ(format_goal_end_line(g),
            "goal paused — the turn failed: network: connection refused · 30 turns · 1 h 5 min");
  g.state = GoalRunState::Met;
  g.done = 1;
  g.ran_ms = 59999;
  EXPECT_EQ(format_goal_end_line(g), "goal met · 1 turn · 0 min");
}

TEST(GoalWords, EventsStayEnglishWhateverTheInterfaceSpeaks) {
  GoalState g;
  g.text = "tests pass";
  g.done = 2;
  g.ran_ms = 1500;
  EXPECT_EQ(event_of(g), R"({"state":"running","turn":2,"ran_ms":1500})");
  g.state = GoalRunState::Stopped;
  g.stop = GoalStopKind::Minutes;
  Russian ru;
  EXPECT_EQ(
      event_of(g),
      R"({"state":"stopped","turn":2,"ran_ms":1500,"why":"minutes","reason":"its time is spent"})");
  EXPECT_EQ(format_goal_end_line(g), "цель остановлена — время вышло · 2 хода · 0 мин");
}

}  // namespace
}  // namespace vx::core
