// The goal driver over a recorded scenario in place of the network: the goal
// prompt and the continuation note, the judge's answers, the check command,
// folds and interrupts; and the goal's words.
#include "core/goal/run.h"

#include <gtest/gtest.h>

#include "ai/transport/replay.h"
#include "core/goal/goal.h"
#include "core/goal/check.h"
#include "core/lang/lang.h"
#include "core/permit_fixture.h"
#include "platform/cancel.h"
#include "support/chat_replies.h"

namespace vx::core {
namespace VX_UNITY_ID {

using session::GoalDecider;
using session::GoalRound;
using session::GoalRunState;
using session::GoalState;
using session::GoalStopKind;
using session::GoalVerdict;

std::string answer(std::string_view text) {
  return vx::test::chat_text_answer(text);
}

// A check runner that answers from a list, as the shell would have.
class ListedChecks final : public GoalCheckRunner {
 public:
  explicit ListedChecks(std::vector<session::GoalCheckOutcome> outcomes)
      : outcomes_(std::move(outcomes)) {}
  CheckRun run(const GoalCheckRequest& request) override {
    commands.push_back(request.command);
    CheckRun r;
    if (next_ < outcomes_.size()) r.outcome = outcomes_[next_++];
    return r;
  }
  std::vector<std::string> commands;

 private:
  std::vector<session::GoalCheckOutcome> outcomes_;
  size_t next_ = 0;
};

session::GoalCheckOutcome exited(int32_t code, std::string tail) {
  session::GoalCheckOutcome o;
  o.exit = code;
  o.tail = std::move(tail);
  o.fingerprint = static_cast<uint64_t>(code) * 7 + 1;
  return o;
}

struct Driven {
  AgentSession session;
  std::shared_ptr<ai::ReplayState> replay;
  std::unique_ptr<ai::BackendRecord> backend;
  std::vector<GoalRound> rounds;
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
    hooks.on_judged = [this](const GoalRound& r, const GoalState&) { rounds.push_back(r); };
    run_goal_turns(session, *backend, goal, GoalPrompt{std::move(prompt), {}}, max_turns, hooks);
  }
};

TEST(GoalTurns, TheJudgeDecidesAGoalWithoutACheck) {
  Driven d({answer("Working on it.\\nHYPOTHESIS: the parser drops tabs\\nRESULT: found it"),
            answer(R"({\"verdict\":\"not_yet\",\"reason\":\"no test was run\"})"),
            answer("All green.\\nGOAL: done"),
            answer(R"(Sure: {\"verdict\":\"met\",\"audit\":[{\"req\":\"tests pass\",)"
                   R"(\"evidence\":\"cargo test: ok\"}],\"reason\":\"ok\"})")},
           "tests pass");
  d.run("  start with the parser  ");
  EXPECT_EQ(d.goal.state, GoalRunState::Met);
  EXPECT_EQ(d.goal.done, 2u);
  ASSERT_EQ(d.rounds.size(), 2u);
  EXPECT_EQ(d.rounds[0].verdict, GoalVerdict::NotYet);
  EXPECT_EQ(d.rounds[0].reason, "no test was run");
  EXPECT_EQ(d.rounds[0].hypothesis, "the parser drops tabs");
  EXPECT_EQ(d.rounds[1].verdict, GoalVerdict::Met);
  EXPECT_EQ(d.rounds[1].by, GoalDecider::Judge);
  EXPECT_EQ(d.rounds[1].judge_model, "deepseek-chat@deepseek");
  ASSERT_EQ(d.goal.proven.size(), 1u);
  EXPECT_EQ(d.goal.proven[0].evidence, "cargo test: ok");
  const auto requests = d.replay->requests();
  ASSERT_EQ(requests.size(), 4u);
  // The goal, a blank line and the person's trimmed words; the goal prompt once.
  EXPECT_NE(requests[0].find(R"(tests pass\n\nstart with the parser)"), std::string::npos)
      << requests[0];
  EXPECT_NE(requests[0].find("[vexmoor goal, turn 1]"), std::string::npos);
  EXPECT_NE(requests[1].find("You judge whether a coding agent"), std::string::npos);
  EXPECT_NE(requests[1].find("<untrusted_objective>"), std::string::npos);
  EXPECT_NE(requests[2].find("[vexmoor goal, turn 2]"), std::string::npos) << requests[2];
  EXPECT_NE(requests[2].find("Not met yet — the judge says: no test was run"), std::string::npos)
      << requests[2];
  // The goal prompt went with the first turn only.
  const size_t first = requests[2].find("The person's message below is a goal");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(requests[2].find("The person's message below is a goal", first + 1), std::string::npos);
}

TEST(GoalTurns, AJudgeThatGivesNoVerdictNeverFailsTheTurn) {
  // Prose, and two objects: no verdict; three in a row pause the goal.
  Driven d({answer("Step.\\nGOAL: done"), answer("It looks fine to me."),
            answer("More.\\nGOAL: done"), answer(R"({\"verdict\":\"met\"} {\"verdict\":\"met\"})"),
            answer("Again.\\nGOAL: done"), answer("no")},
           "tests pass");
  d.run("");
  ASSERT_EQ(d.rounds.size(), 3u);
  for (const GoalRound& r : d.rounds) {
    EXPECT_TRUE(r.judge_failed);
    EXPECT_EQ(r.reason, "it gave no verdict");
  }
  EXPECT_EQ(d.goal.state, GoalRunState::Paused);
  EXPECT_EQ(d.goal.stop, GoalStopKind::Judge);
}

TEST(GoalTurns, ACheckDecidesAndItsFailureFramesTheNextTurn) {
  Driven d({answer("Trying.\\nGOAL: done"), answer("Fixed.\\nGOAL: done"),
            answer(R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"file\",\"evidence\":\"ls\"}]})")},
           "the file exists", "test -f done.txt");
  auto checks = std::make_shared<ListedChecks>(
      std::vector<session::GoalCheckOutcome>{exited(1, "no such file\n"), exited(0, "")});
  d.session.services.goal_check = checks;
  d.run("");
  EXPECT_EQ(d.goal.state, GoalRunState::Met);
  ASSERT_EQ(d.rounds.size(), 2u);
  EXPECT_EQ(d.rounds[0].by, GoalDecider::Command);
  EXPECT_EQ(d.rounds[0].reason, "`test -f done.txt`: exit 1");
  EXPECT_FALSE(d.rounds[0].judge_asked) << "a failing check is not shown to the judge";
  EXPECT_TRUE(d.rounds[1].judge_asked) << "a passing one is, while vetoes are allowed";
  EXPECT_EQ(checks->commands, (std::vector<std::string>{"test -f done.txt", "test -f done.txt"}));
  const auto requests = d.replay->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].find("Not met: `test -f done.txt` — exit 1. Its last lines:"),
            std::string::npos)
      << requests[1];
  ASSERT_EQ(d.goal.trail.log.size(), 2u);
  EXPECT_EQ(d.goal.trail.log[0].o, "`test -f done.txt` exit 1: no such file");
  EXPECT_EQ(d.goal.trail.log[1].o, "met");
}

// A check the model wrote (ultra mode's `CHECK:` line) is decided like a
// `bash` call before each run: with nobody to ask it does not run; a check
// the person typed runs directly.
TEST(GoalTurns, AModelWrittenCheckRunsOnlyWhenThePermissionEngineLetsIt) {
  for (const auto mode : {PermissionMode::Ask, PermissionMode::Yolo}) {
    for (const bool by_model : {true, false}) {
      permit::testing::PermitWorld world;
      Driven d({answer("Done.\\nGOAL: done"),
                answer(R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"r\",\"evidence\":\"e\"}]})")},
               "the build passes", "make check");
      d.goal.check_by_model = by_model;
      d.session.services.permit = std::make_shared<permit::PermitState>(world.state(mode));
      auto checks =
          std::make_shared<ListedChecks>(std::vector<session::GoalCheckOutcome>{exited(0, "")});
      d.session.services.goal_check = checks;
      // No turn limit: a refused check pauses the goal after its one round
      // instead of sending request after request.
      d.run("");
      const bool runs = !by_model || mode == PermissionMode::Yolo;
      EXPECT_EQ(checks->commands.size(), runs ? 1u : 0u) << by_model;
      ASSERT_EQ(d.rounds.size(), 1u);
      EXPECT_EQ(d.goal.state, runs ? GoalRunState::Met : GoalRunState::Paused);
      if (!runs) {
        EXPECT_EQ(d.goal.stop, GoalStopKind::Asked);
        EXPECT_EQ(describe_goal_stop(d.goal), d.rounds[0].check->tail);
        ASSERT_TRUE(d.rounds[0].check);
        EXPECT_TRUE(d.rounds[0].check->refused);
        EXPECT_EQ(d.rounds[0].reason, "`make check`: not permitted");
        EXPECT_NE(d.rounds[0].check->tail.find("nobody to ask"), std::string::npos)
            << d.rounds[0].check->tail;
      }
    }
  }
}

TEST(GoalTurns, EndsByCeilingBlockFailureOrBudget) {
  // Without evidence a "met" is not met; the turns ceiling stops the goal.
  Driven capped({answer("Trying."), answer(R"({\"verdict\":\"met\",\"audit\":[]})"),
                 answer("Again."), answer(R"({\"verdict\":\"met\",\"audit\":[]})")},
                "the file exists", std::nullopt, GoalCeilings{2, 0, 0});
  capped.run("");
  EXPECT_EQ(capped.goal.state, GoalRunState::Stopped);
  EXPECT_EQ(capped.goal.stop, GoalStopKind::Turns);
  ASSERT_EQ(capped.rounds.size(), 2u);
  EXPECT_EQ(capped.rounds[0].verdict, GoalVerdict::NotYet);
  EXPECT_EQ(capped.rounds[0].reason, "not every requirement has evidence");

  // `GOAL: blocked` decides without the check: challenged, it goes on.
  Driven blocked({answer("HYPOTHESIS: no access\\nGOAL: blocked \u2014 no network")}, "deploy",
                 "true");
  auto checks = std::make_shared<ListedChecks>(std::vector<session::GoalCheckOutcome>{});
  blocked.session.services.goal_check = checks;
  blocked.run("", 1);
  ASSERT_EQ(blocked.rounds.size(), 1u);
  EXPECT_EQ(blocked.rounds[0].verdict, GoalVerdict::Impossible);
  EXPECT_EQ(blocked.rounds[0].reason, "no network");
  EXPECT_TRUE(checks->commands.empty());
  EXPECT_EQ(blocked.goal.state, GoalRunState::Running) << "one approach does not confirm a block";
  EXPECT_EQ(blocked.goal.trail.blocked, std::vector<std::string>{"no access"});
  ASSERT_TRUE(blocked.goal.trail.push);
  EXPECT_EQ(blocked.goal.trail.push->kind, session::GoalPushKind::Challenge);

  // A failed turn pauses the goal with its failure and no round; it may resume.
  Driven failed({}, "tests pass");
  failed.run("");
  EXPECT_EQ(failed.goal.state, GoalRunState::Paused);
  EXPECT_EQ(failed.goal.stop, GoalStopKind::Error);
  EXPECT_FALSE(failed.goal.reason.empty());
  EXPECT_TRUE(failed.rounds.empty());
  EXPECT_TRUE(resume_goal(failed.goal).has_value());

  // The call's budget: none runs no turn, one runs one and the goal goes on.
  Driven budget({answer("Step one."), answer(R"({\"verdict\":\"not_yet\"})")}, "tests pass");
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
  const std::string met =
      answer(R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"t\",\"evidence\":\"e\"}]})");
  for (const bool twice : {false, true}) {
    Driven d(twice ? std::vector<std::string>{overflow, overflow, answer("GOAL: done"), met}
                   : std::vector<std::string>{overflow, answer("GOAL: done"), met},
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
  EXPECT_TRUE(d.rounds.empty());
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

  GoalRound c;
  c.turn = 3;
  c.reason = "the tests still fail";
  c.check = exited(1, "");
  c.check->took_ms = 12400;
  EXPECT_EQ(format_goal_status_line(c), "goal · turn 3 · not yet — the tests still fail · 12.4s");
  c.check->queued_ms = 3000;
  c.verdict = GoalVerdict::Met;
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

}  // namespace VX_UNITY_ID
}  // namespace vx::core
