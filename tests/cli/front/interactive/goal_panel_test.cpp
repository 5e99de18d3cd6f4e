// The goal in the interactive session, end to end: `/goal limit` and
// `/goal check` before the goal, the failing and the passing check rows, the
// next turn's line, the label beside the status and the met line; a paused
// goal brought back by `-c` waits for `/goal resume`, which drives it, and
// once met comes back met. The
// real program in tmux against the scripted provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::gone;
using test::have_tmux;
using test::quit;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

const char* const kJudgedMet =
    R"({"verdict":"met","audit":[{"req":"done","evidence":"the check passed"}],"reason":"it holds"})";

// The ultra cycle's plan for the goal, and its repair: one step that checks nothing, so that
// the goal's own turns do the work.
const char* const kCyclePlan = "```\n## look\nkind: check\ncommand: true\n```";

// The newest message of the conversation a request carries: what the model answers.
std::string newest_message(const std::string& body) {
  const std::size_t at = body.rfind("\"role\":\"user\"");
  return at == std::string::npos ? body : body.substr(at);
}

// The model's turns in order; a judge's question (after a passing check) is
// answered "met" whatever comes next, the ultra cycle's plan with kCyclePlan and
// its critique with KEEP. While `hold` is set the answers of the turns from `hold_from` on
// (counted from 0) wait for it to clear.
class GoalModel {
 public:
  explicit GoalModel(std::vector<std::string> turns) : turns_(std::move(turns)) {}
  std::atomic<bool> hold{false};
  std::atomic<std::size_t> hold_from{0};

  test::ScriptedHttpServer::Handler handler() {
    return [this](const test::ReceivedRequest& r) {
      if (r.body.find("<untrusted_objective>") != std::string::npos)
        return test::event_stream_answer(test::anthropic_reply({{kJudgedMet, "", ""}}));
      const std::string newest = newest_message(r.body);
      if (newest.find("Answer with the corrected workflow file only") != std::string::npos)
        return test::event_stream_answer(test::anthropic_reply({{"KEEP", "", ""}}));
      if (newest.find("Plan the workflow that reaches this goal") != std::string::npos ||
          newest.find("Plan the repair workflow") != std::string::npos)
        return test::event_stream_answer(test::anthropic_reply({{kCyclePlan, "", ""}}));
      while (hold.load() && due_to_hold()) std::this_thread::sleep_for(10ms);
      std::lock_guard lock(mu_);
      if (next_ < turns_.size()) return test::event_stream_answer(turns_[next_++]);
      return test::event_stream_answer(test::anthropic_reply({{"Nothing more.", "", ""}}));
    };
  }

 private:
  bool due_to_hold() {
    std::lock_guard lock(mu_);
    return next_ >= hold_from.load();
  }

  std::mutex mu_;
  std::vector<std::string> turns_;
  std::size_t next_ = 0;
};

std::string env_of(const test::TempHome& home) {
  return test::home_env_words(home) + " NO_COLOR=1";
}

TEST(InteractiveGoalPanel, AFailingCheckThenAPassingOneMeetsTheGoal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GoalModel model({
      test::anthropic_reply({{"Not yet.", "", ""}}),
      test::anthropic_calls({{R"({"command":"touch done.txt"})", "bash", "toolu_1"}}),
      test::anthropic_reply({{"Made it.", "", ""}}),
  });
  test::ScriptedHttpServer server;
  server.set_handler(model.handler());
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/goal limit 3 turns");
  ASSERT_TRUE(t.wait_for_text("goal limits: 3 turns")) << t.screen();
  type_line(t, "/goal check test -f done.txt");
  ASSERT_TRUE(t.wait_for_text("goal: done when `test -f done.txt` exits 0")) << t.screen();
  type_line(t, "/goal make done.txt");
  EXPECT_TRUE(t.wait_for_text("◎ goal · 3 turns · check: test -f done.txt")) << t.screen();
  // In ultra mode the goal's workflow is planned first and waits for the person.
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  // The goal's second turn waits for its answer, so that the screen can be read while it runs.
  model.hold_from = 1;
  model.hold = true;
  t.send_keys("Enter");
  EXPECT_TRUE(t.wait_for_text("× check · exit 1 · ")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("◎ goal · turn 2 of 3")) << t.screen();
  // The label stands beside the status while the second turn runs.
  EXPECT_TRUE(t.wait_for_text("goal 1/3")) << t.screen();
  model.hold = false;
  EXPECT_TRUE(t.wait_for_text("√ check · ")) << t.screen();
  // The judge's verdict stands under the check's row, with the judge named.
  EXPECT_TRUE(t.wait_for_text("◎ judge · met · [claude-x")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("] · it holds")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("◎ goal met · 2 turns")) << t.screen();
  EXPECT_TRUE(std::filesystem::exists(t.project() / "done.txt"));
  // The label is gone now that the goal is met.
  EXPECT_TRUE(gone(t, "goal 2/3")) << t.screen();
  EXPECT_EQ(t.screen().find("goal 1/3"), std::string::npos) << t.screen();
  // The goal's second turn was told the check's outcome.
  std::string second;
  for (const auto& r : server.requests())
    if (newest_message(r.body).find("[vexmoor goal, turn 2 of 3]") != std::string::npos)
      second = r.body;
  EXPECT_NE(second.find("make done.txt"), std::string::npos) << second;
  // The goal's log lists both check runs by their turns.
  type_line(t, "/goal log");
  EXPECT_TRUE(t.wait_for_text("#1 check: test -f done.txt → exit 1 · not approved")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("#2 check: test -f done.txt → exit 0 · approved")) << t.screen();
  t.send_keys("q");
  quit(t);
}

// The money ceiling holds what the session spent since the goal was set: a cent a token
// makes each scripted answer 15 cents, past the goal's 10.
TEST(InteractiveGoalPanel, TheMoneyCeilingStopsTheGoal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GoalModel model({
      test::anthropic_reply({{"Trying once.", "", ""}}),
      test::anthropic_reply({{"Trying twice.", "", ""}}),
      test::anthropic_reply({{"Trying three times.", "", ""}}),
  });
  test::ScriptedHttpServer server;
  server.set_handler(model.handler());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  TmuxOptions options;
  options.config_files = {{"models.toml", "[\"anthropic\"]\nupdated = " + std::to_string(now) +
                                              "\nmodels = [\"claude-x\"]\ninput = "
                                              "[10000000000]\noutput = [10000000000]\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/goal limit $0.10");
  ASSERT_TRUE(t.wait_for_text("goal limits: $0.10")) << t.screen();
  type_line(t, "/goal check false");
  ASSERT_TRUE(t.wait_for_text("goal: done when `false` exits 0")) << t.screen();
  type_line(t, "/goal finish the work");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  t.send_keys("Enter");
  EXPECT_TRUE(t.wait_for_text("its money is spent")) << t.screen();
  EXPECT_EQ(t.screen().find("Trying three times."), std::string::npos) << t.screen();
  quit(t);
}

// `/goal` shows what the goal spent, not the session: the turn before the goal
// (15 cents) is not the goal's.
TEST(InteractiveGoalPanel, TheWindowCountsTheMoneySinceTheGoalWasSet) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GoalModel model({
      test::anthropic_reply({{test::ultra_done("Hello."), "", ""}}),
      test::anthropic_reply({{"Trying once.", "", ""}}),
  });
  test::ScriptedHttpServer server;
  server.set_handler(model.handler());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  TmuxOptions options;
  options.columns = 200;
  options.config_files = {{"models.toml", "[\"anthropic\"]\nupdated = " + std::to_string(now) +
                                              "\nmodels = [\"claude-x\"]\ninput = "
                                              "[10000000000]\noutput = [10000000000]\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("Hello.")) << t.screen();
  type_line(t, "/goal limit 1 turns");
  ASSERT_TRUE(t.wait_for_text("goal limits: 1 turn")) << t.screen();
  type_line(t, "/goal check false");
  ASSERT_TRUE(t.wait_for_text("goal: done when `false` exits 0")) << t.screen();
  type_line(t, "/goal finish the work");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("its turns are spent")) << t.screen();
  type_line(t, "/goal");
  // The plan, its critique and the goal's one turn: three answers of 15 cents.
  EXPECT_TRUE(t.wait_for_text("spent: 1 turn · 0 min · ~$0.45")) << t.screen();
  // The goal's turn is counted in its time too, which its minutes ceiling reads.
  const std::string log = t.session_logs();
  const std::size_t ran = log.rfind("\"ran\":");
  ASSERT_NE(ran, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_NE(log.compare(ran, 7, "\"ran\":0"), 0) << log.substr(ran, 40);
  test::press_escape(t);
  quit(t);
}

TEST(InteractiveGoalPanel, APausedGoalComesBackPausedAndResumes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GoalModel model({
      test::anthropic_reply({{"Looking.", "", ""}}),
      test::anthropic_calls({{R"({"command":"touch done.txt"})", "bash", "toolu_1"}}),
      test::anthropic_reply({{"Made it.", "", ""}}),
  });
  test::ScriptedHttpServer server;
  server.set_handler(model.handler());
  std::filesystem::path project;
  std::string env;
  {
    TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    type_line(t, "/goal check test -f done.txt");
    ASSERT_TRUE(t.wait_for_text("goal: done when `test -f done.txt` exits 0")) << t.screen();
    type_line(t, "/goal make done.txt");
    // The plan and its critique come first; the goal's own turn follows its workflow.
    ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
    ASSERT_EQ(server.requests().size(), 2u);
    model.hold = true;
    t.send_keys("Enter");
    ASSERT_TRUE(server.wait_for_requests(3, 15s)) << t.screen();
    type_line(t, "/goal pause");
    EXPECT_TRUE(t.wait_for_text("goal paused: the turn under way ends, and no other follows"))
        << t.screen();
    model.hold = false;
    EXPECT_TRUE(t.wait_for_text("× check · exit 1 · ")) << t.screen();
    EXPECT_TRUE(t.wait_for_text("goal paused")) << t.screen();
    quit(t);
    EXPECT_EQ(server.requests().size(), 3u) << "a paused goal takes no other turn";

    // The same home and project, continued.
    project = t.project();
    TmuxOptions options;
    options.directory = project;
    options.settings.clear();
    env = env_of(t.home());
    TmuxRun again(server.url("/v1/messages"), "--permission yolo -c", env, options);
    ASSERT_TRUE(again.wait_for_text("◎ goal (paused on resume): make done.txt — /goal resume"))
        << again.screen();
    EXPECT_TRUE(again.wait_for_text("goal paused")) << again.screen();
    // The window's title says what the session is about: the goal it holds.
    EXPECT_TRUE(again.wait_for([&] {
      return again.format("#{pane_title}").find("make done.txt") != std::string::npos;
    })) << again.format("#{pane_title}");
    type_line(again, "/goal resume");
    EXPECT_TRUE(again.wait_for_text("goal resumed")) << again.screen();
    EXPECT_TRUE(again.wait_for_text("√ check · ")) << again.screen();
    EXPECT_TRUE(again.wait_for_text("◎ goal met · 2 turns")) << again.screen();
    quit(again);
    const std::size_t asked = server.requests().size();

    // Continued once more: the goal is met, and nothing offers to run it again.
    TmuxRun third(server.url("/v1/messages"), "--permission yolo -c", env, options);
    ASSERT_TRUE(third.wait_for_text("◎ goal (met): make done.txt")) << third.screen();
    ASSERT_TRUE(third.wait_for_text("· ready")) << third.screen();
    EXPECT_EQ(third.screen().find("paused on resume"), std::string::npos) << third.screen();
    EXPECT_EQ(third.screen().find("goal paused"), std::string::npos) << third.screen();
    EXPECT_EQ(third.screen().find("the goal is paused"), std::string::npos) << third.screen();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(server.requests().size(), asked) << third.screen();
    quit(third);
  }
}

// A goal cleared between turns stays cleared in the continued session, and the answer of its
// turn comes back as it was shown: without its `HYPOTHESIS:` and `RESULT:` lines.
TEST(InteractiveGoalPanel, AClearedGoalStaysClearedAndItsNoteLinesHidden) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  GoalModel model({
      test::anthropic_reply(
          {{"Looked around.\n\nHYPOTHESIS: zz.txt is missing\nRESULT: not made yet", "", ""}}),
  });
  test::ScriptedHttpServer server;
  server.set_handler(model.handler());
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/goal limit 1 turns");
  ASSERT_TRUE(t.wait_for_text("goal limits: 1 turn")) << t.screen();
  type_line(t, "/goal check test -f zz.txt");
  ASSERT_TRUE(t.wait_for_text("goal: done when `test -f zz.txt` exits 0")) << t.screen();
  type_line(t, "/goal file zz.txt exists");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("its turns are spent")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("Looked around.")) << t.screen();
  EXPECT_EQ(t.screen().find("HYPOTHESIS:"), std::string::npos) << t.screen();
  type_line(t, "/goal clear");
  ASSERT_TRUE(t.wait_for_text("goal cleared")) << t.screen();
  quit(t);

  TmuxOptions options;
  options.directory = t.project();
  options.settings.clear();
  TmuxRun again(server.url("/v1/messages"), "--permission yolo -c", env_of(t.home()), options);
  ASSERT_TRUE(again.wait_for_text("· ready")) << again.screen();
  ASSERT_TRUE(again.wait_for_text("Looked around.")) << again.screen();
  EXPECT_EQ(again.screen().find("HYPOTHESIS:"), std::string::npos) << again.screen();
  EXPECT_EQ(again.screen().find("RESULT:"), std::string::npos) << again.screen();
  EXPECT_EQ(again.screen().find("◎ goal ("), std::string::npos) << again.screen();
  type_line(again, "/goal pause");
  EXPECT_TRUE(again.wait_for_text("there is no goal")) << again.screen();
  quit(again);
}

// `/goal` alone through the real program in tmux: the usage line without a
// goal; with one, its status, check, limits and what it spent, and a pause
// that ultra's cycle made says why, in words nobody typed otherwise.

constexpr std::string_view kGoalUsage =
    "`/goal TEXT` — set and start · `/goal check CMD|off` · `/goal limit 40 turns|3h|90m|$5|off` "
    "· `/goal pause` · `/goal resume` · `/goal log` · `/goal off`";

TEST(InteractiveGoalOverview, UsageAloneThenTheGoalAndWhyUltraPausedIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  // The planner answers with no workflow in it.
  server.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("There is nothing to plan."), "", ""}}));
  });
  test::TmuxOptions o;
  o.columns = 200;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", o);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "/goal");
  ASSERT_TRUE(t.wait_for_text(std::string(kGoalUsage))) << t.screen();
  EXPECT_EQ(t.screen().find("there is no goal"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, std::string(kGoalUsage))) << t.screen();

  type_line(t, "/goal the reader caches its pages");
  ASSERT_TRUE(t.wait_for_text("◇ ultra · the plan", std::chrono::seconds(30))) << t.screen();
  type_line(t, "/goal");
  ASSERT_TRUE(t.wait_for_text("goal: the reader caches its pages")) << t.screen();
  const std::string screen = t.screen();
  for (const std::string_view line :
       {std::string_view("status: paused — paused by ultra: the plan"),
        std::string_view("check: none — the judge decides"), std::string_view("limits: no ceiling"),
        std::string_view("spent: 0 turns · 0 min · "), kGoalUsage})
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  EXPECT_EQ(screen.find("paused by /goal pause"), std::string::npos) << screen;
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "spent: 0 turns")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
