// The marker watch that keeps the follow-ups block out of the live answer, the
// follow-ups cut, and the watch on a real streamed reply.
#include "core/turn/reply_markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/reply/assembler.h"
#include "ai/transport/session.h"
#include "core/turn/request/model_retry.h"
#include "support/http_server.h"
#include "support/http_session.h"

namespace vx::core {
namespace VX_UNITY_ID {

constexpr std::string_view kBlock =
    "<vexmoor-follow-ups>[\"check it\",\"add more\",\"ship it\"]</vexmoor-follow-ups>";

struct Shown {
  std::string text;
  MarkerFilterState f;
};

// Feeds the pieces and collects what the person would see.
Shown feed(const std::vector<std::string>& pieces) {
  Shown s;
  auto out = [&](std::string_view t) { s.text += t; };
  for (const std::string& p : pieces) filter_reply_markers(s.f, p, out);
  return s;
}

// The text whole, byte by byte, and cut into three at every pair of places.
std::vector<std::vector<std::string>> splits(const std::string& t) {
  std::vector<std::vector<std::string>> out{{t}, {}};
  for (char c : t) out[1].push_back(std::string(1, c));
  for (size_t a = 1; a < t.size(); a += 7)
    for (size_t b = a; b < t.size(); b += 5)
      out.push_back({t.substr(0, a), t.substr(a, b - a), t.substr(b)});
  return out;
}

TEST(ReplyMarkers, HoldsBackOnlyTheClosingBlock) {
  std::string block(kBlock);
  struct Case {
    std::string answer;
    std::string shown;
  };
  const Case cases[] = {
      // The block ends the answer: the person sees the line only.
      {"Done.\n" + block, "Done."},
      {"Done.\n" + block + "\n\n", "Done."},
      // Marker lines after it are shown, the block stays hidden.
      {"Done.\n" + block + "\nGOAL: tests pass\nCHECK: make test",
       "Done.\nGOAL: tests pass\nCHECK: make test"},
      // Any other text after it: the block was not the end, all is shown.
      {"Done.\n" + block + "\nword", "Done.\n" + block + "\nword"},
      {"Done.\n" + block + " x", "Done.\n" + block + " x"},
      {"Done.\n" + block + "\n  GOAL: x", "Done.\n" + block + "\n  GOAL: x"},
      // A line feed and a tag prefix that does not go on: shown as they came.
      {"a\n<vexmoor-fol x\nb", "a\n<vexmoor-fol x\nb"},
      // The block may open at the very start and inside an ULTRA: line.
      {block, ""},
      {"ULTRA: plan <b> " + block, "ULTRA: plan <b> "},
      // Not inside an ordinary line.
      {"see " + block, "see " + block},
      {"Ünïcode ✓\n" + block, "Ünïcode ✓"},
  };
  for (const Case& c : cases) {
    for (const auto& pieces : splits(c.answer)) {
      Shown s = feed(pieces);
      ASSERT_EQ(s.text, c.shown) << c.answer << " in " << pieces.size() << " pieces";
    }
  }
}

TEST(ReplyMarkers, LongBlockStaysHeld) {
  std::string answer = "Done.\n<vexmoor-follow-ups>[\"" + std::string(5000, 'x');
  Shown s = feed({answer, "\"]</vexmoor-follow-ups>\nmore"});
  EXPECT_EQ(s.text, "Done.");
  EXPECT_TRUE(s.f.hold_all);
  EXPECT_TRUE(s.f.held.ends_with("more"));
}

TEST(ReplyMarkers, FollowUpsCut) {
  std::string block(kBlock);
  struct Case {
    std::string text;
    bool ends;
    size_t pos;
  };
  size_t after = 2 + block.size();
  const Case cases[] = {
      {"a\n" + block, true, after},
      {"a\n" + block + "\n \n", true, after + 3},
      {"a\n" + block + "\nGOAL:\n\nULTRA: u", true, after},
      {"a\n" + block + " x", false, after},
      {"a\n" + block + "\nGOAL:\nnope", false, after},
      {"a\n<vexmoor-follow-ups>[]", false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ai::follow_ups_block_end(c.text, 0),
              c.ends ? std::optional<size_t>(c.pos) : std::nullopt)
        << c.text;
}

TEST(ReplyMarkers, RuleComesOutOnlyWithItsPart) {
  AgentSession s;
  s.conversation.system = "base" + std::string(kFollowUpsInstruction) + "\n\nmore";
  follow_ups_rule(s);
  EXPECT_EQ(s.conversation.system.size(), 4 + kFollowUpsInstruction.size() + 6);
  s.conversation.system_parts = {{"skills", 3}, {"follow-ups", 238}, {"x", 1}};
  follow_ups_rule(s);
  EXPECT_EQ(s.conversation.system, "base\n\nmore");
  EXPECT_EQ(s.conversation.system_parts,
            (std::vector<std::pair<std::string, uint64_t>>{{"skills", 3}, {"x", 1}}));
  EXPECT_EQ(kFollowUpsInstruction.size(), 238u);
}

std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

std::string text_delta(int index, std::string_view json_text) {
  return sse(R"({"type":"content_block_delta","index":)" + std::to_string(index) +
             R"(,"delta":{"type":"text_delta","text":")" + std::string(json_text) + "\"}}");
}

TEST(ReplyMarkers, StreamedAnswerHidesTheBlockLive) {
  test::ScriptedHttpServer server;
  std::string stream =
      sse(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":1}}})") +
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
      text_delta(0, "All done.\\n<vexmoor-fol") +
      text_delta(0, R"(low-ups>[\"check it\",\"add more\",)") +
      text_delta(0, R"(\"ship it\"]</vexmoor-follow-ups>\nGO)") + text_delta(0, "AL: green") +
      sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1}})") +
      sse(R"({"type":"message_stop"})");
  server.push(test::event_stream_answer(stream));
  auto http = vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  ASSERT_TRUE(http.has_value());
  ai::BackendRecord backend(ai::HttpApiBackend{std::move(*http)});
  AgentSession s;
  s.choice.model = "claude-sonnet-4-5";
  s.choice.account = "anthropic";
  s.request.follow_ups_on = true;
  s.conversation.history.push_back({ai::Role::User, {ai::ContentItem::make_text("hi")}});
  std::string shown;
  TurnEventSink sink = [&](const TurnEvent& e) {
    if (e.kind == TurnEventKind::Text) shown += e.text;
  };
  RequestResult r = classify_and_retry_request(s, backend, ai::Wire::Anthropic, sink);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(shown, "All done.\nGOAL: green");
  EXPECT_EQ(r->follow_ups, (std::vector<std::string>{"check it", "add more", "ship it"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
