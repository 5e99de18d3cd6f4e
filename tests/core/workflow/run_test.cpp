// The workflow run loop over a runner of its own: lanes, a loop's rounds with the check's
// failure handed to the next round, skips after a failure, the summary and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/workflow/check.h"
#include "core/workflow/run.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

struct FakeRunner final : StepRunner {
  std::mutex mu;
  std::vector<std::string> prompts;  // in start order
  std::atomic<int> running{0}, most{0};
  std::function<StepOutcome(const StepLaunch&)> check = [](const StepLaunch&) {
    return StepOutcome{true, "ok", 0};
  };

  StepOutcome run_agent(const StepLaunch& launch) override {
    {
      std::lock_guard lock(mu);
      prompts.push_back(launch.prompt);
    }
    const int now = ++running;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --running;
    if (launch.prompt.starts_with("fail")) return {false, "it broke\nbadly", 0};
    return {true, launch.id + " answer", 0};
  }
  StepOutcome run_check(const StepLaunch& launch) override { return check(launch); }
  std::function<StepOutcome(const StepLaunch&)> ask = [](const StepLaunch& launch) {
    return StepOutcome{true, launch.required ? "Yes" : "Go on", 0};
  };
  StepOutcome run_ask(const StepLaunch& launch) override { return ask(launch); }
};

WorkflowPlan plan_of(std::string_view text) {
  auto plan = check_workflow_plan(text, "demo");
  EXPECT_TRUE(plan) << plan.error().message;
  return plan.value_or(WorkflowPlan{});
}

TEST(WorkflowRun, LanesLimitAgentStepsAndTheReportKeepsLeaves) {
  FakeRunner runner;
  RunSettings settings;
  settings.lane_budget = 2;
  settings.default_model = "m1";
  const auto out = run_workflow(
      plan_of("## a\ndo a\n## b\ndo b\n## c\ndo c\n## gate\nkind: check\nafter: a, b\n"
              "command: true"),
      settings, runner);
  EXPECT_EQ(out.word, "done");
  EXPECT_EQ(runner.most.load(), 2);
  EXPECT_TRUE(out.summary.starts_with("demo: done in ")) << out.summary;
  EXPECT_NE(out.summary.find("\n  a \xC2\xB7 agent \xC2\xB7 done \xC2\xB7 m1 \xC2\xB7 0."),
            std::string::npos)
      << out.summary;
  EXPECT_NE(out.summary.find("\n  time: work 0s \xC2\xB7 gate 0s \xC2\xB7 queue 0s \xC2\xB7 person 0s"),
            std::string::npos)
      << out.summary;
  ASSERT_TRUE(out.report);
  EXPECT_EQ(*out.report, "demo \xE2\x80\x94 the result:\n\n## c\n\nc answer\n\n## gate\n\nok");
}

TEST(WorkflowRun, ALoopHandsTheCheckFailureOnAndGivesUpAfterThreeRounds) {
  FakeRunner runner;
  int rounds = 0;
  runner.check = [&](const StepLaunch&) {
    return StepOutcome{false, "round " + std::to_string(++rounds) + " red", 0};
  };
  auto crew = new_crew(std::nullopt, std::nullopt);
  RunSettings settings;
  settings.crew = crew;
  const auto out = run_workflow(
      plan_of("## fix\nmend {{gate}}\n## gate\nkind: check\nafter: fix\ncommand: false\n"
              "## l\nkind: loop\nsteps: fix, gate\n## sum\nafter: l\n\nsum up"),
      settings, runner);
  EXPECT_EQ(out.word, "failed");
  ASSERT_EQ(runner.prompts.size(), 3u);
  EXPECT_EQ(runner.prompts[0], "mend (first round: nothing yet)");
  EXPECT_EQ(runner.prompts[1], "mend failed: round 1 red");
  EXPECT_EQ(out.slots[2].text, "`gate` still failed after 3 rounds: round 3 red");
  EXPECT_EQ(out.slots[3].state, StepState::Skipped);
  ASSERT_TRUE(out.report);
  EXPECT_NE(out.report->find("demo \xE2\x80\x94 the result (failed):"), std::string::npos);
  EXPECT_NE(out.report->find("failed: `gate` still failed after 3 rounds"), std::string::npos);
  // The session's model gets the report as an end note.
  const auto note = take_crew_end_notes(*crew);
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("workflow demo: its result"), std::string::npos) << *note;
}

TEST(WorkflowRun, AFailedStepSkipsWhatWaitsOnItAndSparesAlways) {
  FakeRunner runner;
  RunSettings settings;
  const auto out = run_workflow(
      plan_of("## a\nfail now\n## b\nafter: a\n\nuse {{a}}\n## c\nafter: a\nalways: on\n\n"
              "report {{a}}"),
      settings, runner);
  EXPECT_EQ(out.word, "failed");
  EXPECT_EQ(out.slots[1].state, StepState::Skipped);
  EXPECT_EQ(out.slots[2].state, StepState::Done);
  ASSERT_EQ(runner.prompts.size(), 2u);
  EXPECT_EQ(runner.prompts[1], "report failed: it broke\nbadly");
  EXPECT_NE(out.summary.find("a \xC2\xB7 agent \xC2\xB7 failed: it broke \xC2\xB7"), std::string::npos)
      << out.summary;
}

// An answered question hands its answer on; one the person dismissed stops the whole run
// (what waits is skipped) and leaves no report and no end note.
TEST(WorkflowRun, AnAskStepsAnswerFeedsOnAndItsDismissalStopsTheRun) {
  const std::string file =
      "## q\nkind: ask\nrequired: on\n\nShip?\n- Yes\n- No\n## a\nafter: q\n\nship {{q}}\n";
  FakeRunner answered;
  const auto out = run_workflow(plan_of(file), RunSettings{}, answered);
  EXPECT_EQ(out.word, "done");
  ASSERT_EQ(answered.prompts.size(), 1u);
  EXPECT_EQ(answered.prompts[0], "ship Yes");
  EXPECT_NE(out.summary.find("q \xC2\xB7 ask \xC2\xB7 done"), std::string::npos) << out.summary;

  FakeRunner dismissed;
  dismissed.ask = [](const StepLaunch&) { return StepOutcome{false, std::string(kCancelText), 0}; };
  auto crew = new_crew(std::nullopt, std::nullopt);
  RunSettings settings;
  settings.crew = crew;
  const auto stopped = run_workflow(plan_of(file), settings, dismissed);
  EXPECT_EQ(stopped.word, "stopped");
  EXPECT_TRUE(dismissed.prompts.empty());
  EXPECT_EQ(stopped.slots[1].state, StepState::Skipped);
  EXPECT_FALSE(stopped.report);
  EXPECT_FALSE(take_crew_end_notes(*crew));
}

// Steps the person stops: a waiting one ends at once, skipping what waits on it but not an
// `always` step, and never runs; an each step stopped after its first item starts no more
// items and reads as stopped. A stopped step is no failure to report.
TEST(WorkflowRun, AStoppedStepEndsAtOnceAndStartsNothingMore) {
  struct StopRunner final : StepRunner {
    mutable std::mutex mu;
    std::vector<std::string> ran, stopped;
    StepOutcome run_agent(const StepLaunch& launch) override {
      std::lock_guard lock(mu);
      ran.push_back(launch.prompt);
      // The person stops a step while the first one runs.
      if (launch.id == "a") stopped.push_back("b");
      if (launch.id == "list") return {true, "one\ntwo\nthree", 0};
      if (launch.id == "e") stopped.push_back("e");
      return {true, launch.id + " answer", 0};
    }
    StepOutcome run_check(const StepLaunch&) override { return {true, "ok", 0}; }
    bool step_stopped(std::string_view id) const override {
      std::lock_guard lock(mu);
      return std::find(stopped.begin(), stopped.end(), id) != stopped.end();
    }
  };
  StopRunner waiting;
  const auto out =
      run_workflow(plan_of("## a\nfirst\n## b\nafter: a\n\nsecond\n## c\nafter: b\n\nthird\n"
                           "## d\nafter: b\nalways: on\n\nreport {{b}}"),
                   RunSettings{}, waiting);
  EXPECT_EQ(out.slots[1].state, StepState::Failed);
  EXPECT_EQ(out.slots[1].text, kCancelText);
  EXPECT_EQ(out.slots[2].state, StepState::Skipped);
  ASSERT_EQ(waiting.ran.size(), 2u);
  EXPECT_EQ(waiting.ran[1], "report failed: " + std::string(kCancelText));
  ASSERT_TRUE(out.report);
  EXPECT_EQ(out.report->find("## b"), std::string::npos) << *out.report;

  StopRunner each;
  RunSettings one_lane;
  one_lane.lane_budget = 1;
  const auto fanned = run_workflow(
      plan_of("## list\nlist them\n## e\nkind: each\neach: list\n\ndo {{item}}"), one_lane, each);
  EXPECT_EQ(fanned.slots[1].state, StepState::Failed);
  EXPECT_EQ(fanned.slots[1].text, kCancelText);
  EXPECT_EQ(each.ran, (std::vector<std::string>{"list them", "do one"}));
}

// After its end a run takes a run again for half an hour: one asked 10 minutes on is taken,
// one asked 31 minutes on is not; a stop of a step is answered, not taken.
TEST(WorkflowRun, AnEndedRunTakesARunAgainForHalfAnHour) {
  using namespace std::chrono;
  struct Asked {
    minutes at;
    RunRequest request;
  };
  const auto wait_with = [](std::vector<Asked> asked, std::vector<std::string>& said) {
    auto now = steady_clock::time_point{};
    RestartWait how;
    how.now = [&] { return now; };
    how.wait = [&](steady_clock::duration d) { now += d; };
    how.take = [&] {
      std::vector<RunRequest> due;
      std::erase_if(asked, [&](const Asked& a) {
        if (now - steady_clock::time_point{} < a.at) return false;
        due.push_back(a.request);
        return true;
      });
      return due;
    };
    how.stopped = [] { return false; };
    how.say = [&](std::string_view line) { said.emplace_back(line); };
    return wait_for_restart(how);
  };
  std::vector<std::string> said;
  EXPECT_EQ(wait_with({{minutes(2), {RunRequest::Kind::Stop, "a"}},
                       {minutes(10), {RunRequest::Kind::Restart, "b"}}},
                      said),
            "b");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "`a` has already ended: nothing to stop");
  EXPECT_EQ(wait_with({{minutes(31), {RunRequest::Kind::Restart, "b"}}}, said), std::nullopt);
}

TEST(WorkflowRun, ShortDurations) {
  EXPECT_EQ(short_duration(59), "59s");
  EXPECT_EQ(short_duration(89), "1m");
  EXPECT_EQ(short_duration(90), "2m");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
