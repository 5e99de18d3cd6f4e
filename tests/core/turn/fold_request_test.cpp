// The summary request of a fold: the checks on a summary, the copies a
// compactor reads, pricing, and whole folds against a scripted provider on
// 127.0.0.1 that records the request bodies.
#include "core/turn/fold_request.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ai/transport/session.h"
#include "core/catalog/catalog.h"
#include "core/session/signature.h"
#include "core/turn/compaction.h"
#include "support/http_server.h"
#include "support/http_session.h"

namespace vx::core {
namespace VX_UNITY_ID {

const std::string kGood =
    "## Goal\nShip it.\n## Constraints\nNone\n## Decisions\nUse C++.\n## Files and Checks\n"
    "src/a.cpp\n## Unresolved Issues\nNone\n## Next Steps\nTest.\n<!-- compact:complete -->";

TEST(FoldSummaryCheckTest, SummariesPassOrFailWithTheFirstBrokenRule) {
  struct Case {
    std::string name;
    std::string text;
    std::string failure;  // empty: passes
  };
  const std::string fenced =
      "## Goal\nx\n```\n## Goal\n```\n## Constraints\nx\n## Decisions\nx\n## Files and Checks\n"
      "x\n## Unresolved Issues\nx\n## Next Steps\nx\n<!-- compact:complete -->";
  const Case cases[] = {
      {"final line feed after the marker", kGood + "\n", ""},
      {"crlf lines",
       "## Goal\r\nx\r\n## Constraints\r\nx\r\n## Decisions\r\nx\r\n## Files and "
       "Checks\r\nx\r\n## Unresolved Issues\r\nx\r\n## Next Steps\r\nx\r\n"
       "<!-- compact:complete -->",
       ""},
      {"a heading inside a fence is content", fenced, ""},
      {"marker at the end of a text line",
       kGood.substr(0, kGood.size() - 26) + " <!-- compact:complete -->", "summary is incomplete"},
      {"marker alone", "<!-- compact:complete -->", "summary is incomplete"},
      {"no marker", kGood.substr(0, kGood.size() - 26), "summary is incomplete"},
      {"repeated marker", "## Goal\n<!-- compact:complete -->\n" + kGood,
       "summary has repeated completion markers"},
      {"seven headings",
       kGood.substr(0, kGood.size() - 26) + "\n## Next Steps\nagain\n" +
           "<!-- compact:complete -->",
       "summary sections are missing or out of order"},
      {"out of order", "## Constraints\nx\n<!-- compact:complete -->",
       "summary sections are missing or out of order"},
      {"empty section", "## Goal\n## Constraints\nx\n<!-- compact:complete -->",
       "summary has an empty section"},
      {"preamble", "Here it is:\n" + kGood, "summary has a preamble"},
      {"five sections",
       "## Goal\nx\n## Constraints\nx\n## Decisions\nx\n## Files and Checks\nx\n"
       "## Unresolved Issues\nx\n<!-- compact:complete -->",
       "summary is incomplete"},
      {"fence left open",
       kGood.substr(0, kGood.size() - 26) + "\n```\ncode\n" + "<!-- compact:complete -->",
       "summary is incomplete"},
      {"too long", "## Goal\n" + std::string(33000, 'x') + "\n<!-- compact:complete -->",
       "summary exceeds the 32 KiB safety limit"},
  };
  for (const Case& c : cases) {
    auto r = check_fold_summary(c.text);
    if (c.failure.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_FALSE(r->ends_with("\n")) << c.name;
      EXPECT_EQ(r->find("compact:complete"), std::string::npos) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.failure) << c.name;
    }
  }
}

TEST(FoldPricingTest, CacheWritesCostMoreOnlyWhereTheProviderChargesThem) {
  ModelCatalogInfo entry;
  entry.input = 4;
  entry.output = 20;
  ai::Usage u;
  u.input = 1000;
  u.cache_read = 200;
  u.cache_write = 500;
  u.output = 10;
  EXPECT_EQ(price_usage(&entry, "anthropic/work", u), 3980u);
  EXPECT_EQ(price_usage(&entry, "openai", u), 3480u);
  u.cost = 7;  // the web searches' own price
  EXPECT_EQ(price_usage(&entry, "openai", u), 3487u);
  EXPECT_EQ(price_usage(nullptr, "openai", u), std::nullopt);
  EXPECT_EQ(price_usage(&(const ModelCatalogInfo&)ModelCatalogInfo{}, "openai", u), std::nullopt);
  u.output = UINT64_MAX / 2;
  EXPECT_EQ(price_usage(&entry, "openai", u), UINT64_MAX);
}

TEST(FoldCopyTest, TrimmedCopiesCutLongResultsAndDropThinkingAndData) {
  ai::ContentItem image;
  image.kind = ai::ItemKind::Image;
  image.name = "shot.png";
  image.data = std::make_shared<const std::string>("bytes");
  const std::string exact(160, 'e');
  const std::string long_result = std::string(1000, 'l') + "\nmore";
  std::vector<ai::Message> h = {
      {ai::Role::User, {ai::ContentItem::make_text("go"), image}},
      {ai::Role::Assistant,
       {ai::ContentItem::make_thinking("hmm", "sig", "anthropic"),
        ai::ContentItem::make_server("anthropic", "{}", "searched"),
        ai::ContentItem::make_tool_use("1", "read", "{}")}},
      {ai::Role::User,
       {ai::ContentItem::make_tool_result("1", exact, false),
        ai::ContentItem::make_tool_result("2", long_result, false)}},
      {ai::Role::Assistant, {ai::ContentItem::make_thinking("only", "", "anthropic")}}};
  std::vector<ai::Message> copy = trimmed_history_copy(h, 0);
  ASSERT_EQ(copy.size(), 3u);  // the thinking-only message went
  EXPECT_EQ(copy[0].items[1].data, nullptr);
  EXPECT_EQ(copy[0].items[1].name, "shot.png");
  ASSERT_EQ(copy[1].items.size(), 2u);
  EXPECT_EQ(copy[1].items[0].kind, ai::ItemKind::Text);
  EXPECT_EQ(copy[1].items[0].text, "searched");
  EXPECT_EQ(copy[2].items[0].text, exact);
  EXPECT_EQ(copy[2].items[1].text,
            std::string(160, 'l') +
                "\n[… 845 more bytes of this output were left out so that the summary request "
                "fits the window]");
  EXPECT_NE(h[0].items[1].data, nullptr);  // the history itself is untouched

  std::vector<ai::Message> other = history_for_other_compactor(h);
  EXPECT_EQ(other[1].items[1].text, "Recorded tool call read (1): {}");
  EXPECT_EQ(other[2].items[1].text, "Recorded tool result (2, error=false): " + long_result);
}

TEST(FoldDescribeTest, TheLineForThePerson) {
  FoldResult ok;
  ok.history.resize(4);
  ok.trimmed = true;
  EXPECT_EQ(describe_compaction(80, ok),
            "the context was 80% full mid-turn: the history is folded into a summary, the last 3 "
            "messages stay word for word, and the turn goes on (summarised over a trimmed copy: "
            "the history did not fit)");
  std::expected<FoldResult, std::string> failed = std::unexpected(std::string("a\nb"));
  EXPECT_EQ(describe_compaction(std::nullopt, failed),
            "the window overflowed mid-turn, and the fold failed: a b \xE2\x80\x94 the history is "
            "unchanged, and the turn goes on as it is");
}

// --- Against a scripted provider -------------------------------------------

std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

std::string json_escaped(std::string_view t) {
  std::string out;
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string anthropic_reply(std::string_view text, std::string_view stop = "end_turn",
                            bool tool = false) {
  std::string s = sse(
      R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":900,"output_tokens":1}}})");
  if (tool) {
    s += sse(
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"read","input":{}}})");
  } else {
    s += sse(
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    s += sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
             json_escaped(text) + "\"}}");
  }
  s += sse(R"({"type":"content_block_stop","index":0})");
  s += sse(R"({"type":"message_delta","delta":{"stop_reason":")" + std::string(stop) +
           R"("},"usage":{"output_tokens":120}})");
  s += sse(R"({"type":"message_stop"})");
  return s;
}

struct StubRecorder : FoldRecorder {
  AgentSession* session = nullptr;
  std::vector<std::string> calls;
  size_t history_at_append = 0;
  std::vector<std::string> signature_abouts;
  std::expected<void, std::string> check_history_loaded() override {
    calls.push_back("check");
    return {};
  }
  std::expected<void, std::string> sync_history(std::span<const ai::Message> h) override {
    calls.push_back("sync " + std::to_string(h.size()));
    return {};
  }
  std::expected<void, std::string> append_compact(std::string_view,
                                                  std::span<const ai::Message> kept) override {
    calls.push_back("compact " + std::to_string(kept.size()));
    history_at_append = session->conversation.history.size();
    return {};
  }
  std::expected<void, std::string> queue_request_record(const TurnEvent& e) override {
    calls.push_back("request");
    if (e.signature) signature_abouts.push_back(e.signature->about);
    return {};
  }
};

struct FoldFixture {
  test::ScriptedHttpServer server;
  std::unique_ptr<ai::BackendRecord> backend;
  AgentSession s;
  std::vector<TurnEvent> events;
  TurnEventSink sink = [this](const TurnEvent& e) { events.push_back(e); };

  FoldFixture() {
    auto session =
        vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
    EXPECT_TRUE(session.has_value());
    backend = std::make_unique<ai::BackendRecord>(ai::HttpApiBackend{std::move(*session)});
    s.choice.model = "claude-sonnet-4-5";
    s.choice.account = "anthropic";
    s.services.cancel = platform::CancelFlag();
    s.conversation.system =
        "You are vexmoor.\n\nAnswers end with UI-only JSON; tool steps never:\n"
        "<vexmoor-follow-ups>[\"a\",\"b\",\"c\"]</vexmoor-follow-ups>\n3 next prompts in user "
        "language, one per kind: verify, extend, ship; one line, <=256B, no fences, only "
        "ULTRA/GOAL/CHECK lines after.";
  }
  std::expected<std::string, std::string> ask(std::string_view model = "claude-sonnet-4-5") {
    return fold_summary_request(s, *backend, s.conversation.history, "Summarise.", model,
                                "anthropic", false, sink);
  }
};

TEST(FoldRequestTest, ASummaryRequestCarriesTheInstructionAndReportsItsSpend) {
  FoldFixture f;
  f.s.conversation.history = {
      {ai::Role::User, {ai::ContentItem::make_text("build it")}},
      {ai::Role::Assistant,
       {ai::ContentItem::make_thinking("plan", "sig", "anthropic"),
        ai::ContentItem::make_tool_use("t1", "read", R"({"path":"a"})")}},
      {ai::Role::User, {ai::ContentItem::make_tool_result("t1", "text of a", false)}}};
  f.server.push(test::event_stream_answer(anthropic_reply(kGood)));
  f.server.push(test::event_stream_answer(anthropic_reply(kGood)));

  auto r = f.ask();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->starts_with("## Goal\nShip it."));
  ASSERT_EQ(f.server.requests().size(), 1u);
  const std::string body = f.server.requests()[0].body;
  EXPECT_NE(body.find("\"max_tokens\":"), std::string::npos);
  EXPECT_EQ(body.find("vexmoor-follow-ups"), std::string::npos);  // the rule is left out
  EXPECT_NE(body.find("You are vexmoor."), std::string::npos);
  // The instruction joins the last user message, after the tool result.
  EXPECT_LT(body.find("text of a"), body.find("Summarise."));
  EXPECT_NE(body.find("\"tool_use\""), std::string::npos);  // the session's own model: as it is

  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[0].kind, TurnEventKind::FoldStart);
  EXPECT_EQ(f.events[1].kind, TurnEventKind::FoldUsage);
  EXPECT_EQ(f.events[1].usage.output, 120u);
  EXPECT_EQ(f.events[2].kind, TurnEventKind::FoldRecord);
  ASSERT_TRUE(f.events[2].signature);
  EXPECT_EQ(f.events[2].signature->about, "complete");
  EXPECT_EQ(f.events[2].signature->of, session::SignatureOfKind::Fold);
  EXPECT_EQ(f.events[2].signature->by[0].model, "claude-sonnet-4-5@anthropic");

  // Another compactor reads recorded calls as text and no thinking.
  f.events.clear();
  ASSERT_TRUE(f.ask("claude-haiku-4-5").has_value());
  const std::string other = f.server.requests()[1].body;
  EXPECT_EQ(other.find("\"tool_use\""), std::string::npos);
  EXPECT_NE(other.find("Recorded tool call read (t1): "), std::string::npos);
  EXPECT_EQ(other.find("plan"), std::string::npos);
}

TEST(FoldRequestTest, AnswersThatAreNoSummaryFailWithTheirText) {
  struct Case {
    std::string name;
    std::string reply;
    std::string failure;
  };
  const Case cases[] = {
      {"cut at the output limit", anthropic_reply(kGood, "max_tokens"),
       "summary did not finish normally"},
      {"a tool call that stopped for it", anthropic_reply("", "tool_use", true),
       "summary did not finish normally"},
      {"a tool call", anthropic_reply("", "end_turn", true),
       "summary returned a tool or server block"},
      {"a preamble", anthropic_reply("Sure!\n" + kGood), "summary has a preamble"},
      {"a runaway answer", anthropic_reply(std::string(4194305, 'x')),
       "summary stream exceeds the safety limit"},
      {"an error in the stream",
       sse(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":1}}})") +
           sse(R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})"),
       "provider error overloaded_error: busy"},
  };
  for (const Case& c : cases) {
    FoldFixture f;
    f.s.conversation.history = {{ai::Role::User, {ai::ContentItem::make_text("hi")}}};
    f.server.push(test::event_stream_answer(c.reply));
    auto r = f.ask();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.failure) << c.name;
    ASSERT_FALSE(f.events.empty());
    ASSERT_TRUE(f.events.back().signature) << c.name;
    EXPECT_EQ(f.events.back().signature->about, c.failure) << c.name;
  }

  FoldFixture stopped;
  stopped.s.services.cancel->set();
  auto r = stopped.ask();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "it was stopped");
  EXPECT_TRUE(stopped.events.empty());
  EXPECT_TRUE(stopped.server.requests().empty());
}

TEST(FoldRequestTest, AHistoryTooLongIsFoldedOverATrimmedCopyAndRecordedBeforeItIsReplaced) {
  FoldFixture f;
  const std::string big(20000, 'o');
  f.s.conversation.history = {
      {ai::Role::User, {ai::ContentItem::make_text("start")}},
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use("t1", "bash", "{}")}},
      {ai::Role::User, {ai::ContentItem::make_tool_result("t1", big, false)}},
      {ai::Role::Assistant, {ai::ContentItem::make_text("done")}},
      {ai::Role::User, {ai::ContentItem::make_text("and now?")}}};
  f.server.push(test::http_answer(
      400,
      R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210000 tokens > 200000 maximum"}})"));
  f.server.push(test::event_stream_answer(anthropic_reply(kGood)));
  StubRecorder rec;
  rec.session = &f.s;
  BackendFoldWriter writer(*f.backend, f.s.choice.model, f.s.choice.account);

  auto r = compact_history(f.s, writer, kDefaultFoldInstruction, &rec, f.sink);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->trimmed);
  ASSERT_EQ(f.server.requests().size(), 2u);
  EXPECT_NE(f.server.requests()[0].body.find(big), std::string::npos);
  EXPECT_EQ(f.server.requests()[1].body.find(big), std::string::npos);
  EXPECT_NE(f.server.requests()[1].body.find("more bytes of this output were left out"),
            std::string::npos);
  // Both requests were queued for the log; the fold was recorded while the
  // old history was still in place, then replaced it.
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"request", "request", "check", "sync 5", "compact 1"}));
  EXPECT_EQ(rec.history_at_append, 5u);
  ASSERT_EQ(rec.signature_abouts.size(), 2u);
  EXPECT_NE(rec.signature_abouts[0].find("prompt is too long"), std::string::npos);
  EXPECT_EQ(rec.signature_abouts[1], "complete");
  ASSERT_EQ(f.s.conversation.history.size(), 2u);
  EXPECT_TRUE(f.s.conversation.history[0].items[0].text.starts_with("## Goal"));
  EXPECT_EQ(f.s.conversation.history[1].items[0].text, "and now?");
  EXPECT_TRUE(f.s.conversation.history_starts_with_summary);
}

TEST(FoldRequestTest, TheWorkersFoldSetsNotesAsideAndTagsItsEvents) {
  AgentSession s;
  s.conversation.history = {{ai::Role::User, {ai::ContentItem::make_text("a")}}};
  s.conversation.pending_notes = {"n1", "n2"};
  std::deque<std::string> notes = {"older"};
  std::vector<std::pair<FoldReason, uint64_t>> seen;
  FoldProgressSink progress = [&](FoldReason r, uint64_t figure, const TurnEvent&) {
    seen.emplace_back(r, figure);
  };

  auto none = compact_with_prompt(s, std::unexpected(std::string("no model is connected")), nullptr,
                                  notes, std::nullopt, FoldReason::Asked, 0, progress);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no model is connected");
  EXPECT_EQ(s.conversation.pending_notes.size(), 2u);  // nothing happened

  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(anthropic_reply(kGood)));
  auto session =
      vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  ASSERT_TRUE(session.has_value());
  ai::BackendRecord backend(ai::HttpApiBackend{std::move(*session)});
  s.choice.model = "claude-sonnet-4-5";
  s.choice.account = "anthropic";
  BackendFoldWriter writer(backend, s.choice.model, s.choice.account);
  auto r = compact_with_prompt(s, &writer, nullptr, notes, "the port numbers",
                               FoldReason::BeforeMessage, 91, progress);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(notes, (std::deque<std::string>{"n1", "n2", "older"}));
  EXPECT_TRUE(s.conversation.pending_notes.empty());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(FoldReason::BeforeMessage, uint64_t{91}));
  EXPECT_NE(server.requests()[0].body.find(
                "Above all keep what the person asks the summary to keep: the port numbers"),
            std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
