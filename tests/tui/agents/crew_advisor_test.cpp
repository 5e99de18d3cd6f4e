// The App's side of the crew and the advisor: the /ask line and its refusals, the advisor's
// answer handed on, /agents letters and stops by the rows' numbers, the let-go key, and a
// permission prompt whose question was taken back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/crew/crew.h"
#include "platform/env.h"
#include "tui/agents/advisor.h"
#include "tui/app/app.h"
#include "tui/crew_app.h"
#include "tui/main/cost.h"
#include "tui/prompts/consent.h"
#include "tui/transcript/turn.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using crew_fixture::crew_app;
using crew_fixture::task_start;

const platform::MonoTime t0{std::chrono::seconds(1000)};

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

bool shows(const App& app, const std::string& text) {
  return rows_text(app).find(text) != std::string::npos;
}

TEST(AskLine, OnlyAWholeWordAsks) {
  struct Case {
    const char* line;
    std::optional<std::string_view> question;
  };
  const Case cases[] = {
      {"/ask", ""},         {"  /ask   ", ""},         {"/ask why so slow? ", "why so slow?"},
      {"/ask\twhy", "why"}, {"/asking", std::nullopt}, {"ask why", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_ask(c.line), c.question) << c.line;
}

TEST(AskLine, RefusalsAndTheRequest) {
  App app = crew_app();
  EXPECT_FALSE(ask_advisor(app, "/ask", t0) == std::nullopt);
  EXPECT_TRUE(shows(app, "what to ask about: `/ask QUESTION`"));
  (void)ask_advisor(app, "/ask why", t0);
  EXPECT_TRUE(shows(app, "no advisor set: `/model`, Ctrl+H on a row"));
  app.services.state.advisor = "claude-x@anthropic";
  app.turn.run_state = RunState::Stopping;
  (void)ask_advisor(app, "/ask why", t0);
  EXPECT_TRUE(shows(app, "the turn is still stopping — ask afterwards"));
  app.turn.run_state = RunState::Idle;
  auto out = ask_advisor(app, "/ask why", t0);
  ASSERT_TRUE(out);
  auto* worker = std::get_if<OutWorker>(&*out);
  ASSERT_NE(worker, nullptr);
  const auto* request = std::get_if<core::AdviceRequest>(&worker->command.payload);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->question, "why");
  EXPECT_EQ(request->model, "claude-x@anthropic");
  EXPECT_EQ(request->number, 1u);
  // The question is a row under the input until its answer comes; the answer goes to the
  // worker, an empty one does not.
  ASSERT_EQ(app.session.status_facts.subagents.entries.size(), 1u);
  EXPECT_EQ(app.session.status_facts.subagents.entries[0].state, 0);
  AppAction a =
      handle_event(app, AdvisorAnswer{1, "why", "claude-x@anthropic", "because.", false}, t0);
  EXPECT_EQ(app.session.status_facts.subagents.entries[0].state, 2);
  ASSERT_EQ(app_action_kind(a), AppActionKind::Worker);
  EXPECT_TRUE(shows(app, "◇ advisor · why"));
  a = handle_event(
      app, AdvisorAnswer{2, "again", "m", "the advisor is busy: 4 questions are under way", true},
      t0);
  EXPECT_EQ(app_action_kind(a), AppActionKind::Nothing);
  EXPECT_TRUE(shows(app, "the advisor is busy: 4 questions are under way"));
}

core::TurnEvent step_usage(std::uint64_t input, std::uint64_t output) {
  ai::Usage u;
  u.input = input;
  u.output = output;
  return core::TurnEvent::step_end(ai::StopReason::EndTurn, u);
}

// The advisor's run counts in its record and the session's total; its answer is a signed block
// whose footer carries the tokens and, on the session's own priced model, what they cost.
TEST(AdvisorUsage, TheAnswerIsASignedBlockWithTheCallsUsage) {
  App app = crew_app();
  app.services.state.advisor = "claude-x@anthropic";
  set_spend_model(app.session.session_spend, "claude-x", "anthropic");
  // A cent a token.
  set_spend_price(app.session.session_spend, "claude-x", "anthropic",
                  "claude-x\t10000000000\t10000000000");
  (void)ask_advisor(app, "/ask why", t0);
  (void)handle_event(app, AdvisorProgress{1, step_usage(1000, 500)}, t0);
  (void)handle_event(app, AdvisorProgress{1, step_usage(400, 200)}, t0);
  ASSERT_EQ(app.agents.advisor_calls.size(), 1u);
  EXPECT_EQ(app.agents.advisor_calls[0].footer, "2.1k tok \xC2\xB7 ~$21.00");
  EXPECT_EQ(app.session.session_spend.total, 2100 * 10'000'000'000ull);
  AppAction a = handle_event(
      app, AdvisorAnswer{1, "why", "claude-x@anthropic", "because.\nthat is all.", false},
      t0 + std::chrono::seconds(3));
  EXPECT_TRUE(shows(app, "◇ advisor · why\n┃ because.\n┃ that is all.\n┗ 2.1k tok · ~$21.00"))
      << rows_text(app);
  EXPECT_TRUE(app.agents.advisor_calls.empty());
  // The answer and what it spent go to the worker, for the model and the session's record.
  auto* worker = std::get_if<ActWorker>(&a);
  ASSERT_NE(worker, nullptr);
  const auto* record = std::get_if<core::AdviceAnswerRecord>(&worker->command.payload);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->signature);
  EXPECT_EQ(record->signature->of, core::session::SignatureOfKind::Advisor);
  EXPECT_EQ(record->signature->input, 1400u);
  EXPECT_EQ(record->signature->output, 700u);
  EXPECT_EQ(record->signature->ms, 3000u);
  EXPECT_EQ(record->signature->cost, 2100 * 10'000'000'000ull);
}

TEST(AdvisorUsage, OtherModelsWebSearchesErrorsAndAnswersDuringATurn) {
  App app = crew_app();
  app.services.state.advisor = "other@anthropic";
  set_spend_model(app.session.session_spend, "claude-x", "anthropic");
  set_spend_price(app.session.session_spend, "claude-x", "anthropic",
                  "claude-x\t10000000000\t10000000000");
  (void)ask_advisor(app, "/ask one", t0);
  // On another model the footer shows only the cost the events named: a web search without
  // one leaves the cost partial.
  core::TurnEvent step = step_usage(1500, 600);
  step.usage.web_search_requests = 1;
  (void)handle_event(app, AdvisorProgress{1, step}, t0);
  EXPECT_EQ(app.agents.advisor_calls[0].footer, "2.1k tok");
  EXPECT_TRUE(app.agents.advisor_calls[0].usage.cost_partial);
  EXPECT_TRUE(app.session.session_spend.partial);
  // An answer that comes while a turn runs waits for its end.
  app.turn.run_state = RunState::Working;
  (void)handle_event(app, AdvisorAnswer{1, "one", "other@anthropic", "later.", false}, t0);
  EXPECT_FALSE(shows(app, "later.")) << rows_text(app);
  app.turn.run_state = RunState::Idle;
  (void)on_turn_end(app, std::nullopt, t0);
  EXPECT_TRUE(shows(app, "◇ advisor · one\n┃ later.\n┗ 2.1k tok")) << rows_text(app);
  // A failed call: one error row, no block.
  (void)ask_advisor(app, "/ask two", t0);
  (void)handle_event(
      app, AdvisorAnswer{2, "two", "other@anthropic", "finished but answered nothing", true}, t0);
  EXPECT_TRUE(shows(app, "advisor finished but answered nothing")) << rows_text(app);
  EXPECT_FALSE(shows(app, "◇ advisor · two")) << rows_text(app);
}

// Counts near the largest number stay there.
TEST(AdvisorUsage, SumsStopAtTheLargestNumber) {
  App app = crew_app();
  app.services.state.advisor = "m@anthropic";
  (void)ask_advisor(app, "/ask why", t0);
  (void)handle_event(app, AdvisorProgress{1, step_usage(UINT64_MAX - 1, 0)}, t0);
  (void)handle_event(app, AdvisorProgress{1, step_usage(5, 0)}, t0);
  EXPECT_EQ(app.agents.advisor_calls[0].usage.input, UINT64_MAX);
}

TEST(AgentsCommand, LettersAndStopsGoToTheCrewByTheRowsNumbers) {
  App app = crew_app();
  (void)handle_event(app, TurnProgress{task_start("toolu_a", "scan")}, t0);
  (void)handle_event(app, TurnProgress{task_start("toolu_b", "fix")}, t0);
  EXPECT_EQ(core::subagent_number(*app.agents.crew, "toolu_b"), 2u);
  (void)handle_event(app, InputBytes{"/agents 2 tell look in src\r"}, t0);
  EXPECT_TRUE(shows(app, "a letter to subagent 2: it reads it after its current step"))
      << rows_text(app);
  EXPECT_EQ(core::crew_take_queued_for(*app.agents.crew, "toolu_b"),
            (std::vector<std::string>{"look in src"}));
  (void)handle_event(app, InputBytes{"/agents 3 tell hi\r"}, t0);
  EXPECT_TRUE(shows(app, "subagent 3 is not running: a letter reaches only a running one"));
  (void)handle_event(app, InputBytes{"/agents stop 1\r"}, t0);
  EXPECT_TRUE(core::is_subagent_stopped(*app.agents.crew, "toolu_a"));
  EXPECT_FALSE(core::is_subagent_stopped(*app.agents.crew, "toolu_b"));
  (void)handle_event(app, InputBytes{"/agents\r"}, t0);
  // Bare /agents opens the subagents window with one row each.
  std::string listed;
  for (const auto& l : app.text.pager.lines) listed += l.text + "\n";
  EXPECT_NE(listed.find("  2 · general · fix · running"), std::string::npos) << listed;
}

// Three subagents, the second one ended: /agents stop marks what still runs
// and says so in the person's terms, the number as typed when none was marked.
TEST(AgentsCommand, StopSaysWhatItStoppedOrWhyNot) {
  struct Case {
    std::vector<std::string> typed;  // the last one's notice is checked
    std::string notice;
    std::vector<bool> stopped;  // toolu_a, toolu_c
  };
  const std::string usage = "`/agents N tell WORDS` \xE2\x80\x94 a letter to a running one";
  const Case cases[] = {
      {{"/agents stop"},
       "stopping 2 subagents: the model hears that you stopped them",
       {true, true}},
      {{"/agents stop", "/agents stop"}, "no subagent is running", {true, true}},
      {{"/agents stop +3"},
       "stopping subagent 3: the model hears that you stopped it",
       {false, true}},
      {{"/agents stop 1", "/agents stop"},
       "stopping subagent 3: the model hears that you stopped it",
       {true, true}},
      {{"/agents stop 7"}, "subagent 7 is not running", {false, false}},
      {{"/agents stop 2"}, "subagent 2 is not running", {false, false}},
      {{"/agents stop +0"}, "subagent +0 is not running", {false, false}},
      {{"/agents stop x"}, usage, {false, false}},
      {{"/agents stop +"}, usage, {false, false}},
      {{"/agents stop -1"}, usage, {false, false}},
      {{"/agents stop 99999999999999999999"}, usage, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.back());
    App app = crew_app();
    for (const char* id : {"toolu_a", "toolu_b", "toolu_c"})
      (void)handle_event(app, TurnProgress{task_start(id, "scan")}, t0);
    core::TurnEvent done = core::TurnEvent::notice(core::TurnEventKind::ToolDone, "found it");
    done.id = "toolu_b";
    done.name = "task";
    (void)handle_event(app, TurnProgress{done}, t0);
    ASSERT_EQ(app.session.status_facts.subagents.entries[1].state, 2);
    for (const std::string& line : c.typed) {
      app.transcript.pending_rows.clear();
      (void)handle_event(app, InputBytes{line + "\r"}, t0);
    }
    EXPECT_TRUE(shows(app, c.notice)) << rows_text(app);
    EXPECT_EQ(core::is_subagent_stopped(*app.agents.crew, "toolu_a"), c.stopped[0]);
    EXPECT_FALSE(core::is_subagent_stopped(*app.agents.crew, "toolu_b"));
    EXPECT_EQ(core::is_subagent_stopped(*app.agents.crew, "toolu_c"), c.stopped[1]);
  }
  App alone = crew_app();
  alone.agents.crew.reset();
  (void)handle_event(alone, InputBytes{"/agents stop 1\r"}, t0);
  EXPECT_TRUE(shows(alone, "this session cannot stop a subagent alone: Ctrl+C stops the turn"))
      << rows_text(alone);
}

TEST(LetGo, EnterWithWordsWaitingSendsTheBatchToTheBackground) {
  App app = crew_app();
  app.turn.run_state = RunState::Working;
  (void)handle_event(app, TurnProgress{task_start("toolu_a", "scan")}, t0);
  // Nothing waits: Enter does not let go.
  (void)handle_event(app, InputBytes{"\r"}, t0);
  EXPECT_FALSE(app.agents.crew->let_go.load());
  app.turn.queue.push_back({"and then", {}});
  (void)handle_event(app, InputBytes{"\r"}, t0);
  EXPECT_TRUE(app.agents.crew->let_go.load());
  // The call's result is its background note: the row stays, running, past the turn's end.
  (void)core::build_background_note(*app.agents.crew, "toolu_a", "scan");
  core::TurnEvent done = core::TurnEvent::notice(core::TurnEventKind::ToolDone, "note");
  done.id = "toolu_a";
  done.name = "task";
  (void)handle_event(app, TurnProgress{done}, t0);
  ASSERT_EQ(app.agents.list.size(), 1u);
  EXPECT_EQ(app.session.status_facts.subagents.entries[0].state, 0);
  (void)handle_event(app, SubagentFinished{"toolu_a", "found it", 2}, t0);
  EXPECT_TRUE(shows(app, "subagent 1 (scan) finished in the background")) << rows_text(app);
  EXPECT_EQ(app.session.status_facts.subagents.entries[0].state, 2);
}

TEST(WithdrawnPrompt, LeavesTheScreenAndTheNextOneOpens) {
  App app = crew_app();
  auto first = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  auto second = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  core::permit::PermissionAsk ask;
  ask.tool = "write";
  ask.why = "a subagent asks: a file";
  consent_prompt(app, ConsentRequest{ask, first});
  consent_prompt(app, ConsentRequest{ask, second});
  ASSERT_TRUE(app.prompts.consent);
  first->close();
  (void)handle_event(app, Tick{}, t0);
  ASSERT_TRUE(app.prompts.consent);
  EXPECT_EQ(app.prompts.consent->request.reply, second);
  EXPECT_TRUE(shows(app, "a question was taken back")) << rows_text(app);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
