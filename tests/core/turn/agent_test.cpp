// Whole agent turns against a scripted provider on 127.0.0.1: steps, tool
// calls and their results, empty answers, output-limit continuations, the
// step limit, cancellation and the compaction threshold.
#include "core/turn/agent.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ai/transport/session.h"
#include "core/permit/checker/checker_link.h"
#include "core/permit/state.h"
#include "core/permit_fixture.h"
#include "core/scripted_reply.h"
#include "core/session/snapshots.h"
#include "core/toolset/types.h"
#include "core/turn/step.h"
#include "platform/clock.h"
#include "support/http_server.h"
#include "support/http_session.h"

namespace vx::core {
namespace VX_UNITY_ID {

using test::ScriptedHttpServer;

using test_replies::Block;
using test_replies::reply;
using test_replies::sse;
using test_replies::text_reply;

// Built-in tools that answer from a table and remember every call.
class FakeTools final : public BuiltinTools {
 public:
  std::vector<std::pair<std::string, std::string>> calls;
  std::function<void(std::string_view name)> during;
  ToolOutput dispatch(std::string_view name, std::string_view arguments,
                      const ai::ToolCallArgs&) override {
    calls.emplace_back(std::string(name), std::string(arguments));
    if (during) during(name);
    if (name == "fail") return ToolOutput::error("it broke\nsecond line");
    return ToolOutput::ok("ran " + std::string(name) + " " + std::string(arguments));
  }
};

struct Fixture {
  ScriptedHttpServer server;
  std::unique_ptr<ai::BackendRecord> backend;
  AgentSession s;
  platform::FakeClock clock;
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  std::vector<TurnEvent> events;
  TurnEventSink sink = [this](const TurnEvent& e) { events.push_back(e); };

  Fixture() {
    auto session =
        vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
    EXPECT_TRUE(session.has_value());
    backend = std::make_unique<ai::BackendRecord>(ai::HttpApiBackend{std::move(*session)});
    s.choice.model = "claude-sonnet-4-5";
    s.choice.account = "anthropic";
    s.request.retry_ceiling = 0;
    s.services.clock_for_tests = &clock;
    s.services.cancel = platform::CancelFlag();
    s.services.tools = tools;
    // What the requests offer; a call of any other name runs nothing.
    for (std::string_view name : {"read", "bash", "fail", "job_output", "web_search"})
      s.tooling.builtin_tools.push_back({std::string(name), "", "{}"});
  }
  void push(std::string events_text) { server.push(test::event_stream_answer(events_text)); }
  TurnOutcome run(std::string prompt = "hello") {
    return run_agent_turn(s, *backend, std::move(prompt), {}, sink);
  }
  std::vector<std::string> texts(TurnEventKind k) const {
    std::vector<std::string> out;
    for (const TurnEvent& e : events)
      if (e.kind == k) out.push_back(e.text);
    return out;
  }
  size_t count(TurnEventKind k) const { return texts(k).size(); }
};

TEST(AgentTurnTest, ToolCallsRunAndTheirResultsAnswerEveryCallInOrder) {
  Fixture f;
  f.push(reply({{"Let me look.", "", ""},
                {R"({"path":"a"})", "read", "toolu_1"},
                {R"({"command":"ls"})", "bash", "toolu_2"}},
               "tool_use"));
  f.push(text_reply("All done."));
  TurnOutcome out = f.run("what is here?");
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  EXPECT_EQ(out->answer, "All done.");
  EXPECT_EQ(out->stop, ai::StopReason::EndTurn);
  EXPECT_EQ(out->step, 2u);
  EXPECT_EQ(out->usage.input, 20u);
  EXPECT_EQ(out->usage.output, 10u);

  ASSERT_EQ(f.tools->calls.size(), 2u);
  EXPECT_EQ(f.tools->calls[0].first, "read");
  EXPECT_EQ(f.tools->calls[1].second, R"({"command":"ls"})");

  const auto& h = f.s.conversation.history;
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].items.back().text, "what is here?");
  ASSERT_EQ(h[2].items.size(), 2u);
  EXPECT_EQ(h[2].items[0].kind, ai::ItemKind::ToolResult);
  EXPECT_EQ(h[2].items[0].id, "toolu_1");
  EXPECT_EQ(h[2].items[1].id, "toolu_2");
  EXPECT_EQ(h[2].items[1].text, R"(ran bash {"command":"ls"})");
  EXPECT_FALSE(h[2].items[1].is_error());

  // The second request carries the results after the calls.
  ASSERT_EQ(f.server.requests().size(), 2u);
  const std::string body = f.server.requests()[1].body;
  const size_t r1 = body.find(R"("tool_use_id":"toolu_1")");
  const size_t r2 = body.find(R"("tool_use_id":"toolu_2")");
  ASSERT_NE(r1, std::string::npos);
  EXPECT_LT(r1, r2);

  EXPECT_EQ(f.count(TurnEventKind::ToolStart), 2u);
  EXPECT_EQ(f.count(TurnEventKind::ToolDone), 2u);
  EXPECT_EQ(f.count(TurnEventKind::StepEnd), 2u);
  // The opening, each reply, each call's result as it ends, and the step's
  // whole results message: what happened is on record when it happens.
  EXPECT_EQ(f.count(TurnEventKind::LogRecord), 6u);
}

// A process killed while its answer streamed leaves the request in the log
// and nothing after it. The next message does not follow it as a second user
// message in a row: the cut answer is said where it would stand, in the
// request and in the history the log keeps.
TEST(AgentTurnTest, ARequestWhoseAnswerWasCutIsNotFollowedByASecondUserMessage) {
  Fixture f;
  f.s.conversation.history.push_back(
      ai::Message{ai::Role::User, {ai::ContentItem::make_text("write the long report")}});
  f.push(text_reply("Here it is again."));
  TurnOutcome out = f.run("where is the report?");
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  const auto& h = f.s.conversation.history;
  ASSERT_EQ(h.size(), 4u);
  for (size_t i = 1; i < h.size(); ++i) EXPECT_NE(h[i].role, h[i - 1].role) << i;
  ASSERT_EQ(f.server.requests().size(), 1u);
  const std::string body = f.server.requests()[0].body;
  const size_t first = body.find("write the long report");
  const size_t cut = body.find("no answer to the message above was kept");
  const size_t next = body.find("where is the report?");
  ASSERT_NE(cut, std::string::npos) << body;
  EXPECT_LT(first, cut);
  EXPECT_LT(cut, next);
}

TEST(AgentTurnTest, BadCallsGetOneWordedErrorAndTheTurnGoesOn) {
  Fixture f;
  std::erase_if(f.s.tooling.builtin_tools,
                [](const ai::ToolSpec& t) { return t.name == "web_search"; });
  f.push(reply({{"[1,2]", "bash", "toolu_1"},
                {R"({"query":"x"})", "web_search", "toolu_2"},
                {"{}", "fail", "toolu_3"},
                {R"({"id":1,"wait_ms":5000})", "job_output", "toolu_4"},
                {R"({"command":"ls","command":"rm -rf x"})", "bash", "toolu_5"}},
               "tool_use"));
  f.push(text_reply("ok"));
  TurnOutcome out = f.run();
  ASSERT_TRUE(out.has_value());
  const auto& results = f.s.conversation.history[2].items;
  ASSERT_EQ(results.size(), 5u);
  for (const auto& r : results) EXPECT_TRUE(r.is_error()) << r.text;
  EXPECT_EQ(results[0].text,
            "the arguments of this call were not valid JSON (5 bytes); nothing was run. Send the "
            "call again with its arguments as one JSON object.");
  EXPECT_EQ(results[1].text, "web tool is not offered in this session");
  EXPECT_EQ(results[2].text, "it broke\nsecond line");
  EXPECT_TRUE(results[3].text.starts_with("not run: a job_output with wait_ms"));
  EXPECT_EQ(results[4].text,
            "the arguments of this call name the key \"command\" more than once; nothing was "
            "run. Send the call again with each argument once.");
  ASSERT_EQ(f.tools->calls.size(), 1u);  // only "fail" ran
  const auto done = f.texts(TurnEventKind::ToolDone);
  EXPECT_EQ(done.size(), 5u);
  EXPECT_EQ(done[4], "it broke");  // the checks answer before anything runs
  // Every call is told as it starts, a refused one too, with its arguments as sent.
  const auto started = f.texts(TurnEventKind::ToolStart);
  ASSERT_EQ(started.size(), 5u);
  EXPECT_EQ(started[0], "[1,2]");
}

TEST(AgentTurnTest, ACallOfAToolTheRequestDidNotOfferRunsNothing) {
  Fixture f;  // the session's tools would run `write`; the request did not offer it
  f.push(reply({{R"({"path":"x","content":"y"})", "write", "toolu_1"},
                {"{}", "frobnicate", "toolu_2"},
                {R"({"path":"a"})", "read", "toolu_3"}},
               "tool_use"));
  f.push(text_reply("fine"));
  ASSERT_TRUE(f.run().has_value());
  const auto& results = f.s.conversation.history[2].items;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].text,
            "there is no tool `write`; available: read, bash");
  EXPECT_TRUE(results[0].is_error());
  EXPECT_EQ(results[1].text,
            "there is no tool `frobnicate`; available: read, bash");
  ASSERT_EQ(f.tools->calls.size(), 1u);
  EXPECT_EQ(f.tools->calls[0].first, "read");
  EXPECT_NE(f.server.requests()[1].body.find("there is no tool `write`"), std::string::npos);

  // A provider's tool (an MCP server's) that the request left out runs nothing either.
  struct Provider final : ToolProvider {
    int calls = 0;
    std::vector<ToolSpec> tool_specs() const override { return {{"mcp_write", "", "{}"}}; }
    ToolCallResult call(std::string_view, std::string_view) override {
      ++calls;
      return {false, "ran"};
    }
    std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>& c, const StopCheck&,
                                           const ProgressSink&) override {
      calls += static_cast<int>(c.size());
      return std::vector<ToolCallResult>(c.size(), ToolCallResult{false, "ran"});
    }
    std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>&,
                                                    const std::vector<ToolCall>& c,
                                                    const StopCheck& stop,
                                                    const ProgressSink& progress) override {
      return call_batch(c, stop, progress);
    }
    void broadcast(std::string_view, std::string_view) override {}
    void set_output_cap(uint64_t) override {}
  };
  Fixture m;
  auto provider = std::make_shared<Provider>();
  m.s.services.tool_providers = provider;
  m.push(reply({{"{}", "mcp_write", "toolu_1"}}, "tool_use"));
  m.push(text_reply("fine"));
  ASSERT_TRUE(m.run().has_value());
  EXPECT_EQ(provider->calls, 0);
  EXPECT_EQ(m.s.conversation.history[2].items[0].text,
            "there is no tool `mcp_write`; available: read, bash");

  Fixture g;  // offered, with no tools behind the session
  g.s.services.tools = nullptr;
  g.push(reply({{R"({"path":"a"})", "read", "toolu_1"}}, "tool_use"));
  g.push(text_reply("fine"));
  ASSERT_TRUE(g.run().has_value());
  EXPECT_EQ(g.s.conversation.history[2].items[0].text,
            "there is no tool named read in this session");
}

TEST(AgentTurnTest, EmptyAnswers) {
  {
    Fixture f;  // once, then an answer: asked again
    f.push(reply({}));
    f.push(text_reply("here"));
    TurnOutcome out = f.run();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->answer, "here");
    EXPECT_EQ(f.texts(TurnEventKind::Harness),
              std::vector<std::string>{"the model sent back an empty answer; asking again"});
  }
  {
    Fixture f;  // twice in a row: the turn fails
    f.push(reply({}));
    f.push(reply({}));
    TurnOutcome out = f.run();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().type, "empty_answer");
    EXPECT_EQ(fmt_turn_failure(out.error()),
              "provider error empty_answer: the model sent back an empty answer twice \xE2\x80\x94 "
              "send the message again");
  }
  {
    Fixture f;  // a tool step between two empty answers sets the count back
    f.push(reply({}));
    f.push(reply({{"{}", "read", "t1"}}, "tool_use"));
    f.push(reply({}));
    f.push(text_reply("end"));
    ASSERT_TRUE(f.run().has_value());
  }
  {
    Fixture f;  // an empty reply cut at the output limit is no empty answer
    f.push(reply({}, "max_tokens"));
    TurnOutcome out = f.run("question");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->stop, ai::StopReason::MaxTokens);
    EXPECT_EQ(out->answer, "");
  }
}

TEST(AgentTurnTest, OutputLimitContinuesThreeTimesThenAsksThePerson) {
  Fixture f;
  for (const char* part : {"one ", "two ", "three ", "four"})
    f.push(text_reply(part, "max_tokens"));
  TurnOutcome out = f.run();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stop, ai::StopReason::MaxTokens);
  EXPECT_EQ(out->answer, "one two three four");
  EXPECT_EQ(out->step, 4u);
  EXPECT_TRUE(out->follow_ups.empty());
  const auto h = f.texts(TurnEventKind::Harness);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(
      h[0],
      "the answer broke off at the output limit: the model goes on where it stopped (1 of 3)");
  EXPECT_TRUE(h[2].ends_with("(3 of 3)"));
  EXPECT_EQ(h[3],
            "the answer broke off at the output limit again: say \xC2\xAB"
            "continue\xC2\xBB to go on");
  size_t notes = 0;
  for (const auto& m : f.s.conversation.history)
    for (const auto& it : m.items) notes += it.text == kContinuationNote;
  EXPECT_EQ(notes, 3u);
}

TEST(AgentTurnTest, StepLimitEndsWithAWrapUpRequest) {
  {
    Fixture f;  // limit 1: the tool step, the note, one more request reported as step 2
    f.s.request.step_limit = 1;
    f.push(reply({{"{}", "read", "t1"}}, "tool_use"));
    f.push(text_reply("summary"));
    TurnOutcome out = f.run();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->step, 2u);
    EXPECT_EQ(out->answer, "summary");
    EXPECT_EQ(f.texts(TurnEventKind::Harness),
              std::vector<std::string>{
                  "the limit on steps (1) is spent: the model sums up what is done and what is "
                  "left \xE2\x80\x94 `steps` in settings.toml raises it"});
    EXPECT_EQ(f.s.conversation.history[2].items.back().text, kStepLimitNote);
  }
  {
    Fixture f;  // the model calls tools anyway: none runs, the turn fails
    f.s.request.step_limit = 1;
    f.push(reply({{"{}", "read", "t1"}}, "tool_use"));
    f.push(reply({{"{}", "read", "t2"}, {"{}", "bash", "t3"}}, "tool_use"));
    TurnOutcome out = f.run();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), TurnFailure::turn_limit(1));
    EXPECT_EQ(f.tools->calls.size(), 1u);
    const auto& last = f.s.conversation.history.back().items;
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[1].id, "t3");
    EXPECT_EQ(last[1].text, "the call was not run: the limit on steps is spent");
  }
  {
    Fixture f;  // limit 0: the wrap-up request alone, reported as step 1
    f.s.request.step_limit = 0;
    f.push(text_reply("nothing done"));
    TurnOutcome out = f.run();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->step, 1u);
    EXPECT_EQ(f.server.requests().size(), 1u);
  }
  EXPECT_EQ(step_limit_from_setting(0), UINT32_MAX);
  EXPECT_EQ(step_limit_from_setting(7), 7u);
  EXPECT_EQ(step_limit_from_setting(uint64_t{1} << 40), UINT32_MAX);
}

TEST(AgentTurnTest, CancelDuringAToolAnswersEveryCallAndEndsCancelled) {
  Fixture f;
  f.tools->during = [&](std::string_view) { f.s.services.cancel->set(); };
  f.push(reply({{"working", "", ""}, {"{}", "bash", "t1"}, {"{}", "read", "t2"}}, "tool_use"));
  TurnOutcome out = f.run();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stop, ai::StopReason::Cancelled);
  EXPECT_EQ(out->answer, "working");
  EXPECT_EQ(f.tools->calls.size(), 1u);
  const auto& results = f.s.conversation.history.back().items;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].is_error());
  EXPECT_EQ(results[1].text, "the call was not run: the turn was interrupted");
  EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(AgentTurnTest, CancelMidStreamKeepsTheTextAndAnswersNoUnfinishedCall) {
  Fixture f;
  // The stream sends its first block and a tool call that never closes, then
  // hangs; the cancel arrives while it hangs.
  const std::string events =
      reply({{"partial ", "", ""}}, "end_turn", false) +
      sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t9","name":"bash","input":{}}})");
  test::ScriptedAnswer a;
  a.bytes = fmt::format(
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: "
      "chunked\r\n\r\n{:x}\r\n{}\r\n",
      events.size(), events);
  a.hang = true;
  f.server.push(a);
  std::thread canceller([&] {
    f.server.wait_for_requests(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f.s.services.cancel->set();
  });
  TurnOutcome out = f.run();
  canceller.join();
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  EXPECT_EQ(out->stop, ai::StopReason::Cancelled);
  EXPECT_EQ(out->answer, "partial ");
  ASSERT_EQ(f.s.conversation.history.size(), 2u);
  for (const auto& it : f.s.conversation.history.back().items)
    EXPECT_NE(it.kind, ai::ItemKind::ToolUse);
  EXPECT_TRUE(f.tools->calls.empty());
}

TEST(AgentTurnTest, PauseQueueAndQuestionNudge) {
  {
    Fixture f;  // pause_turn asks again without a note
    f.push(text_reply("searching", "pause_turn"));
    f.push(text_reply("found"));
    TurnOutcome out = f.run();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->answer, "found");
    EXPECT_EQ(f.s.conversation.history.size(), 3u);
  }
  {
    Fixture f;  // a question written as text is nudged once in a row
    f.s.tooling.can_ask_person = true;
    const std::string q = R"(Which one?\n<question  questions=\"[]\">)";
    f.push(text_reply(q));
    f.push(text_reply(q));
    TurnOutcome out = f.run();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->stop, ai::StopReason::EndTurn);
    EXPECT_EQ(f.texts(TurnEventKind::Harness),
              std::vector<std::string>{
                  "the model wrote a question call as text: asking it to call the tool"});
  }
  {
    Fixture f;  // what the person typed meanwhile goes to the model
    f.s.services.queue = std::make_shared<TurnQueue>();
    f.s.services.queue->texts.push_back("also this");
    f.push(text_reply("first"));
    f.push(text_reply("second"));
    TurnOutcome out = f.run();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->answer, "second");
    EXPECT_EQ(f.s.conversation.history[2].items[0].text, "also this");
  }
}

TEST(AgentTurnTest, ALetterThatCameDuringAStepJoinsTheMessageWithTheResults) {
  Fixture f;
  f.s.services.peers = std::make_shared<PeerInbox>();
  f.tools->during = [&](std::string_view) {
    std::lock_guard lock(f.s.services.peers->mu);
    f.s.services.peers->letters.push_back("<letter from=\"b\">done on my side</letter>");
  };
  f.push(reply({{R"({"command":"ls"})", "bash", "toolu_1"}}, "tool_use"));
  f.push(text_reply("noted"));
  TurnOutcome out = f.run();
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  const auto& h = f.s.conversation.history;
  ASSERT_EQ(h.size(), 4u);
  ASSERT_EQ(h[2].items.size(), 2u);
  EXPECT_EQ(h[2].items[0].kind, ai::ItemKind::ToolResult);
  EXPECT_EQ(h[2].items[1].text, "<letter from=\"b\">done on my side</letter>");
  EXPECT_EQ(f.count(TurnEventKind::Peer), 1u);
  EXPECT_TRUE(f.s.services.peers->letters.empty());
}

// A checker that answers only after the first call has run: the step must
// run the call allowed outright while the checker decides the rest.
class WaitingChecker final : public permit::CheckerLink {
 public:
  std::shared_future<void> first_ran;
  bool saw_first_run = false;
  std::string user_text;
  ai::Wire wire() const override { return ai::Wire::Anthropic; }
  std::expected<permit::CheckerReply, std::string> send_text(const permit::CheckerTextRequest& r,
                                                             std::chrono::seconds,
                                                             std::chrono::seconds) override {
    saw_first_run = first_ran.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    user_text = r.user;
    permit::CheckerReply out;
    out.text = R"({"verdicts":[{"id":"c1","decision":"allow","reason":"harmless"}]})";
    return out;
  }
  std::expected<permit::CheckerReply, std::string> send_service(const std::string&,
                                                                std::chrono::seconds,
                                                                std::chrono::seconds) override {
    return std::unexpected(std::string("no service"));
  }
};

TEST(AgentTurnTest, CallsAllowedOutrightRunWhileTheCheckerDecidesTheRest) {
  Fixture f;
  permit::testing::PermitWorld world(false);
  f.s.services.permit = std::make_shared<permit::PermitState>(world.state(PermissionMode::Auto));
  auto checker = std::make_shared<WaitingChecker>();
  std::promise<void> ran;
  checker->first_ran = ran.get_future().share();
  f.s.services.checker_link = checker;
  bool first = true;
  f.tools->during = [&](std::string_view) {
    if (std::exchange(first, false)) ran.set_value();
  };
  // Listing only reads, so it is allowed outright; touching waits for the checker.
  f.push(reply({{R"({"command":"ls"})", "bash", "toolu_1"},
                {R"({"command":"touch made"})", "bash", "toolu_2"}},
               "tool_use"));
  f.push(text_reply("done"));
  TurnOutcome out = f.run("look and touch");
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  EXPECT_TRUE(checker->saw_first_run);
  // The history lent to the checker's thread is what it read.
  EXPECT_NE(checker->user_text.find("look and touch"), std::string::npos) << checker->user_text;
  ASSERT_EQ(f.tools->calls.size(), 2u) << f.s.conversation.history[2].items[1].text;
  EXPECT_EQ(f.tools->calls[0].second, R"({"command":"ls"})");
  EXPECT_EQ(f.tools->calls[1].second, R"({"command":"touch made"})");
  const auto& h = f.s.conversation.history;  // the history came back whole, results in call order
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].items.back().text, "look and touch");
  ASSERT_EQ(h[2].items.size(), 2u);
  EXPECT_EQ(h[2].items[0].id, "toolu_1");
  EXPECT_EQ(h[2].items[1].id, "toolu_2");
  EXPECT_FALSE(h[2].items[1].is_error()) << h[2].items[1].text;
}

TEST(AgentTurnTest, WithoutACheckerOfItsOwnTheSessionsModelJudges) {
  Fixture f;
  permit::testing::PermitWorld world(false);
  f.s.services.permit = std::make_shared<permit::PermitState>(world.state(PermissionMode::Auto));
  f.push(reply({{R"({"command":"touch made"})", "bash", "toolu_1"}}, "tool_use"));
  // Text blocks of a scripted reply carry their JSON escapes as they stand.
  f.push(text_reply(
      R"({\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"harmless\"}]})"));
  f.push(text_reply("done"));
  TurnOutcome out = f.run("touch it");
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  ASSERT_EQ(f.tools->calls.size(), 1u) << f.s.conversation.history[2].items[0].text;
  EXPECT_FALSE(f.s.conversation.history[2].items[0].is_error())
      << f.s.conversation.history[2].items[0].text;
  EXPECT_EQ(out->answer, "done");
}

TEST(AgentTurnTest, OpeningGathersNotesAndContinuationTurnsOpenNoMessage) {
  Fixture f;
  const std::string shell = std::string(kShellNotePrefix) + "ls\n</note>";
  f.s.conversation.pending_notes = {"<note from=\"vexmoor\">a</note>", shell};
  // The opening tells the snapshot journal which person's message file writes belong to.
  auto journal = std::make_shared<SnapshotJournal>();
  f.s.services.snapshots = journal;
  int writes = 0;
  auto mark_now = [&] {
    journal->snapshot_before_write(fmt::format("/nonexistent/{}", ++writes));
    return journal->entries().back().mark;
  };
  f.push(text_reply("hi"));
  ASSERT_TRUE(f.run("hello").has_value());
  const auto& first = f.s.conversation.history[0].items;
  ASSERT_EQ(first.size(), 3u);  // the notes, the prompt
  EXPECT_EQ(first[1].text, shell);
  EXPECT_EQ(first[2].text, "hello");
  EXPECT_TRUE(f.s.conversation.pending_notes.empty());

  f.s.conversation.pending_notes = {shell, "<note from=\"vexmoor\">later</note>"};
  f.push(text_reply("again"));
  ASSERT_TRUE(f.run("").has_value());
  EXPECT_EQ(f.s.conversation.pending_notes,
            std::vector<std::string>{"<note from=\"vexmoor\">later</note>"});
  EXPECT_EQ(f.s.conversation.history[2].items[0].text, shell);
  EXPECT_EQ(mark_now(), 0u);

  // A blank prompt after other items is left out; alone it stays.
  f.s.conversation.pending_notes = {"<note from=\"vexmoor\">b</note>"};
  f.push(text_reply("x"));
  ASSERT_TRUE(f.run("   ").has_value());
  EXPECT_EQ(f.s.conversation.history[4].items.size(), 1u);
  f.push(text_reply("y"));
  ASSERT_TRUE(f.run("   ").has_value());
  EXPECT_EQ(f.s.conversation.history[6].items.back().text, "   ");
  EXPECT_EQ(mark_now(), 0u);
  f.push(text_reply("z"));
  ASSERT_TRUE(f.run("next").has_value());
  EXPECT_EQ(mark_now(), 1u);
}

TEST(AgentTurnTest, QuestionCallTextAndCompactionThreshold) {
  EXPECT_TRUE(ends_with_question_call("text\n  <question>"));
  EXPECT_TRUE(ends_with_question_call("<question \t questions=\"x\">\n\n"));
  EXPECT_FALSE(ends_with_question_call("<questions>"));
  EXPECT_FALSE(ends_with_question_call("<question other=1>"));
  std::string far = "<question>\n";
  for (int i = 0; i < 20; ++i) far += "line\n";
  EXPECT_FALSE(ends_with_question_call(far));
  EXPECT_TRUE(ends_with_question_call(far.substr(0, far.size() - 5)));

  ContextWindowRecord w;
  w.known = true;
  w.window = 100000;
  w.compact_at = 80;
  EXPECT_TRUE(compaction_threshold_reached(w, 80000).reached);
  EXPECT_EQ(compaction_threshold_reached(w, 80000).percent, 80u);
  EXPECT_FALSE(compaction_threshold_reached(w, 79999).reached);
  w.compact_at = kCompactAtTokens | 5000;
  EXPECT_TRUE(compaction_threshold_reached(w, 5000).reached);
  w.known = false;
  EXPECT_EQ(compaction_threshold_reached(w, 5000).percent, 0u);
  w.compact_at = kCompactAtTokens;
  EXPECT_FALSE(compaction_threshold_reached(w, UINT64_MAX).reached);
}

TEST(AgentTurnTest, ReachingTheCompactionThresholdEndsTheTurnForAFold) {
  Fixture f;
  f.s.request.context_window = {true, 20, 50, false, false, false};
  f.push(reply({{"{}", "read", "t1"}}, "tool_use"));
  TurnOutcome out = f.run();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stop, ai::StopReason::ToolUse);
  EXPECT_EQ(out->answer, "");
  EXPECT_TRUE(f.s.request.compaction_due);
  EXPECT_EQ(f.s.request.compaction_percent, 75u);  // 15 tokens of 20
}

TEST(AgentTurnTest, WhatTheProviderSaysOfItsRateLimitsGoesOutAfterEachRequest) {
  Fixture f;
  f.server.push(test::event_stream_answer(text_reply("fine"),
                                          {{"anthropic-ratelimit-requests-remaining", "49"},
                                           {"anthropic-ratelimit-requests-limit", "50"}}));
  ASSERT_TRUE(f.run().has_value());
  std::vector<TurnEventKind> order;
  for (const TurnEvent& e : f.events)
    if (e.kind == TurnEventKind::Budget || e.kind == TurnEventKind::StepEnd)
      order.push_back(e.kind);
  ASSERT_EQ(order, (std::vector<TurnEventKind>{TurnEventKind::Budget, TurnEventKind::StepEnd}));
  const auto budget = std::find_if(f.events.begin(), f.events.end(), [](const TurnEvent& e) {
    return e.kind == TurnEventKind::Budget;
  });
  EXPECT_EQ(budget->budget.requests_remaining, 49u);
  EXPECT_EQ(budget->budget.requests_limit, 50u);

  // An answer that says nothing of its limits sends none.
  Fixture quiet;
  quiet.push(text_reply("fine"));
  ASSERT_TRUE(quiet.run().has_value());
  EXPECT_EQ(quiet.count(TurnEventKind::Budget), 0u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
