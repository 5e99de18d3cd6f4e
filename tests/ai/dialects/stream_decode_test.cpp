// Each dialect's recorded-style stream decodes into the expected delta list;
// malformed events are dropped without harm to their neighbours.
#include <gtest/gtest.h>

#include "ai/delta_log.h"
#include "ai/dialects/anthropic_stream.h"
#include "ai/dialects/decode.h"
#include "ai/transport/sse.h"

namespace vx::ai {
namespace VX_UNITY_ID {

using fixture::decode_events;
using fixture::fixture_events;
using fixture::read_fixture;
using Lines = std::vector<std::string>;

struct FixtureCase {
  const char* file;
  Wire wire;
  Lines want;
};

const FixtureCase kFixtures[] = {
    {"anthropic_turn.sse",
     Wire::Anthropic,
     {
         "meta claude-opus-4-8 in=105 out=1 cr=90 cw=5",
         "start thinking 0  ",
         "think 0 Let me look é",
         "sig 0 EqQBCgIYAh",
         "stop 0",
         "start text 1  ",
         "text 1 Reading \"both\" files.\n",
         "stop 1",
         "start tool 2 toolu_01A read",
         "args 2 ",
         "args 2 {\"path\": \"a.",
         "args 2 txt\"}",
         "stop 2",
         "start tool 3 toolu_01B read",
         "args 3 {\"path\": \"b.txt\"}",
         "stop 3",
         "end tool_use cleared=0/0 out=87 cost=0",
     }},
    {"anthropic_search.sse",
     Wire::Anthropic,
     {
         "meta claude-sonnet-5 in=2000",
         "whole other 0 "
         "{\"type\":\"server_tool_use\",\"id\":\"srvtoolu_1\",\"name\":\"web_search\","
         "\"input\":{\"query\":\"rust 2026\"}}",
         "stop 0",
         "whole other 1 {\"type\":\"web_search_tool_result\",\"tool_use_id\":\"srvtoolu_1\","
         "\"content\":[{\"type\":\"web_search_result\",\"title\":\"Rust\",\"url\":\"https://"
         "example.org/r\",\"encrypted_content\":\"xx\",\"page_age\":\"1 day\"}]}",
         "stop 1",
         "start text 2  ",
         "cite 2 {\"type\":\"web_search_result_location\",\"url\":\"https://example.org/r\","
         "\"title\":\"Rust\",\"cited_text\":\"Rust 2026\"}",
         "text 2 It shipped.",
         "stop 2",
         "whole other 3 {\"type\":\"redacted_thinking\",\"data\":\"EmwKAhgB\"}",
         "start other 4 srvtoolu_2 web_fetch",
         "end pause_turn cleared=7/1000 out=40 ws=3 cost=30000000000",
         "end none cleared=0/0 out=41",
         "error overloaded_error: Overloaded",
     }},
    {"chat_turn.sse",
     Wire::ChatCompletions,
     {
         "start thinking 0  ",
         "think 0 a",
         "stop 0",
         "start text 1  ",
         "text 1 b",
         "stop 1",
         "start thinking 0  ",
         "think 0 c",
         "start tool 2 call_1 read",
         "args 2 {\"path\":",
         "args 2 \"a.txt\"}",
         "start tool 3 call_2 grep",
         "args 3 {}",
         "end tool_use cleared=0/0 zero",
         "end none cleared=0/0 in=120 out=30 think=12 cr=100 unmetered",
     }},
    {"chat_edges.sse",
     Wire::ChatCompletions,
     {
         "error rate_limit: slow down",
         "start text 1  ",
         "text 1 x",
         "end max_tokens cleared=0/0 zero",
         "text 1 y",
         "end refusal cleared=0/0 zero",
         // The chunk breaks off after its third choice: what was read stays,
         // the chunk's end does not come.
         "text 1 z",
         "text 1 w",
         "text 1 broken",
         "text 1 v",
         "end other cleared=0/0 zero",
     }},
    {"responses_turn.sse",
     Wire::Responses,
     {
         "meta gpt-5.5 zero",
         "start thinking 0  ",
         "think 0 First.",
         "think 0 \n\n",
         "think 0 Second.",
         "sig 0 gAAAAB",
         "whole thinking 0 {\"id\":\"rs_1\",\"type\":\"reasoning\",\"summary\":[],"
         "\"encrypted_content\":\"gAAAAB\"}",
         "stop 0",
         "start tool 1 call_A read",
         "args 1 {\"path\":",
         "args 1 \"a.txt\"}",
         "stop 1",
         "start tool 2 call_B grep",
         "args 2 {\"q\":1}",
         "stop 2",
         "end tool_use cleared=0/0 in=300 out=50 think=20 unmetered",
     }},
    {"responses_search.sse",
     Wire::Responses,
     {
         "meta  zero",
         "start server 0  ",
         "end none cleared=0/0 ws=1",
         "whole server 0 {\"id\":\"ws_1\",\"type\":\"web_search_call\",\"status\":\"completed\","
         "\"action\":{\"type\":\"search\",\"query\":\"weather\"}}",
         "stop 0",
         "start text 1  ",
         "text 1 Sunny.",
         "whole text 1 {\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\",\"content\":"
         "[{\"type\":\"output_text\",\"text\":\"Sunny.\"}]}",
         "stop 1",
         "end max_tokens cleared=0/0 in=10 out=5 cr=4 cw=2 ws=1",
         "error server_error: The server had an error",
         "error : x",
         "error rate_limit_exceeded: Slow down",
         "end max_tokens cleared=0/0 ws=1",
     }},
    {"gemini_turn.sse",
     Wire::Gemini,
     {
         "start thinking 0  ",
         "think 0 Thinking about it",
         "meta gemini-2.5-pro in=50",
         "stop 0",
         "start text 1  ",
         "text 1 Hello",
         "stop 1",
         "text 2  world",
         "whole text 2 {\"text\": \" world\", \"thoughtSignature\": \"c2lnMQ==\"}",
         "stop 2",
         "start text 3  ",
         "text 3 After",
         "stop 3",
         "start tool 4  read",
         "args 4 {\"path\": \"a.txt\"}",
         "sig 4 c2lnMg==",
         "stop 4",
         "start tool 5  grep",
         "args 5 {}",
         "stop 5",
         "start text 6  ",
         "text 6 Done",
         "stop 6",
         // The continued segment's output and thinking are added to the last one's.
         "end end_turn cleared=0/0 in=50 out=150 think=50 cr=20",
     }},
    {"gemini_search.sse",
     Wire::Gemini,
     {
         "whole other 2 {\"toolCall\":{\"toolType\":\"GOOGLE_SEARCH_WEB\",\"args\":{\"queries\":"
         "[\"a\",\"b\"]}},\"thoughtSignature\":\"s1\"}",
         "stop 2",
         "meta gemini-4-argon zero",
         "end none cleared=0/0 ws=2",
         "whole other 3 {\"toolResponse\":{\"toolType\":\"GOOGLE_SEARCH_WEB\",\"response\":"
         "{\"ok\":true}}}",
         "stop 3",
         "end none cleared=0/0 ws=2",
         "start text 4  ",
         "text 4 Rain today.",
         "stop 4",
         "whole other 5 {\"webSearchQueries\":[\"a\",\"b\",\"c\"],\"groundingChunks\":[{\"web\":"
         "{\"uri\":\"https://example.org\",\"title\":\"Weather\"}}]}",
         "stop 5",
         "end none cleared=0/0 ws=3",
         "start text 6  ",
         "text 6  Bring a coat.",
         "end none cleared=0/0 ws=3",
         "text 6 x",
         "stop 6",
         "end refusal cleared=0/0 in=5 out=1 ws=3",
         "end other cleared=0/0 ws=3",
         "error RESOURCE_EXHAUSTED: Resource exhausted",
         "end none cleared=0/0 ws=3",
     }},
};

TEST(StreamDecode, FixturesDecodeIntoExpectedDeltas) {
  for (const FixtureCase& fc : kFixtures) {
    Lines got = decode_events(fc.wire, fixture_events(read_fixture(fc.file)));
    EXPECT_EQ(got, fc.want) << fc.file;
  }
}

TEST(StreamDecode, GeminiContinuationState) {
  ReplyDecodeState st;
  decode_events(Wire::Gemini, fixture_events(read_fixture("gemini_turn.sse")), &st);
  EXPECT_EQ(st.continuation_token, "tok-1");
  EXPECT_FALSE(st.continuing);
  // A repeated grounding block keeps its index.
  ReplyDecodeState g;
  Lines lines =
      decode_events(Wire::Gemini,
                    {R"({"candidates":[{"groundingMetadata":{"webSearchQueries":["a"]}}]})",
                     R"({"candidates":[{"groundingMetadata":{"webSearchQueries":["a","b"]}}]})"},
                    &g);
  EXPECT_EQ(lines, (Lines{"whole other 2 {\"webSearchQueries\":[\"a\"]}", "stop 2", "meta  zero",
                          "end none cleared=0/0 ws=1",
                          "whole other 2 {\"webSearchQueries\":[\"a\",\"b\"]}",
                          "end none cleared=0/0 ws=2"}));
}

TEST(StreamDecode, BadEventsYieldNothing) {
  struct Case {
    Wire wire;
    const char* event;
  } cases[] = {
      {Wire::ChatCompletions, "[DONE]"},
      {Wire::Gemini, "[{\"candidates\":[]}]"},
      {Wire::Responses, "  [1]"},
      {Wire::Responses, ""},
      {Wire::Anthropic,
       "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\"}}"},
      {Wire::Anthropic, "{\"type\":\"message_stop\"}"},
      {Wire::Anthropic, "{\"type\":\"content_block_start\",\"index\":1}"},
      {Wire::Anthropic,
       "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a"},
      {Wire::Anthropic, "{\"type\":\"message_delta\",\"usage\":{\"output_tokens\":\"7\"}}"},
      {Wire::Anthropic, "{\"type\":\"brand_new_event\",\"index\":0}"},
      {Wire::Anthropic, "{\"index\":0}"},
      {Wire::Devin, "{\"type\":\"message_start\",\"message\":{}}"},
      {Wire::Cursor, "{}"},
      {Wire::ChatCompletions, "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":\"0\"}]}}]}"},
      {Wire::Responses, "{\"type\":\"response.output_item.added\",\"output_index\":0,\"item\":[]}"},
      {Wire::Responses,
       "{\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":1.5}}}"},
      {Wire::Gemini,
       "{\"candidates\":[{\"content\":{\"parts\":[{\"toolCall\":{\"toolType\":"
       "\"GOOGLE_SEARCH_WEB\",\"args\":{\"queries\":\"q\"}}}]}}],\"x\":1"},
  };
  for (const Case& c : cases) {
    ReplyDecodeState st;
    st.meta_sent = true;
    EXPECT_EQ(decode_events(c.wire, {c.event}, &st), Lines{}) << c.event;
  }
}

TEST(StreamDecode, AnthropicDeltaBeforeType) {
  auto d = decode_anthropic_event(
      R"({"delta":{"text":"hi","type":"text_delta"},"index":2,"type":"content_block_delta"})");
  ASSERT_TRUE(d && *d);
  EXPECT_EQ(fixture::describe_delta(**d), "text 2 hi");
  EXPECT_FALSE(decode_anthropic_event("{\"type\":\"ping\"").has_value());
}

TEST(StreamDecode, StopWords) {
  EXPECT_EQ(parse_stop_reason("stop_sequence_end"), StopReason::EndTurn);
  EXPECT_EQ(parse_stop_reason("stop_sequence"), StopReason::StopSequence);
  EXPECT_EQ(parse_stop_reason("Tool_use"), StopReason::Other);
  EXPECT_EQ(parse_stop_reason("function_call"), StopReason::ToolUse);
}

TEST(StreamDecode, UsageMerge) {
  Usage kept;
  kept.input = 1000;
  kept.cost = 5;
  Usage snap;
  snap.output = 7;
  snap.output_unmetered = true;
  merge_usage(kept, snap);
  merge_usage(kept, Usage{});
  EXPECT_EQ(kept.input, 1000u);
  EXPECT_EQ(kept.output, 7u);
  EXPECT_EQ(kept.cost, 5u);
  EXPECT_TRUE(kept.output_unmetered);
  Usage c;
  c.cost = 9;
  merge_usage(kept, c);
  EXPECT_EQ(kept.cost, 9u);
  auto g = decode_gemini_usage(R"({"candidatesTokenCount":40,"thoughtsTokenCount":60})");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->output, 100u);
  EXPECT_EQ(g->thinking, 60u);
  auto a =
      decode_anthropic_usage(R"({"thinking_tokens":3,"input_tokens":-5,"output_tokens":null})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->input, 0u);
  EXPECT_EQ(a->thinking, 3u);
  EXPECT_TRUE(a->output_unmetered);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai

namespace vx::ai {
namespace VX_UNITY_ID {

// The event texts the decoders get from a stream fed to the event-stream parser
// in two pieces, as the transport passes them on ("[DONE]" and empty events
// are not).
std::vector<std::string> events_in_pieces(std::string_view stream, size_t cut) {
  SseParser parser;
  std::vector<std::string> events;
  auto feed = [&](std::string_view piece) {
    parser.push(piece);
    while (auto e = parser.next_event())
      if (!e->data.empty() && e->data != "[DONE]") events.emplace_back(e->data);
  };
  feed(stream.substr(0, cut));
  feed(stream.substr(cut));
  return events;
}

// Decoding is a function of the event texts alone, so equal events at every
// cut mean equal deltas at every cut.
TEST(StreamDecode, EveryByteBoundaryDecodesTheSame) {
  for (const FixtureCase& fc : kFixtures) {
    std::string stream = read_fixture(fc.file);
    std::vector<std::string> whole = events_in_pieces(stream, 0);
    ASSERT_EQ(decode_events(fc.wire, whole), fc.want) << fc.file;
    for (size_t cut = 1; cut < stream.size(); ++cut)
      ASSERT_EQ(events_in_pieces(stream, cut), whole) << fc.file << " cut at " << cut;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai

namespace vx::ai {
namespace VX_UNITY_ID {

// Every prefix of every recorded event, handed to every dialect's decoder:
// whatever is cut off, nothing crashes and nothing reads past the text.
TEST(StreamDecode, TruncatedEventsNeverCrash) {
  size_t deltas = 0;
  auto sink = [&](const ReplyDelta&) { ++deltas; };
  for (const FixtureCase& fc : kFixtures) {
    for (const std::string& event : fixture_events(read_fixture(fc.file))) {
      for (size_t n = 0; n <= event.size(); ++n) {
        // A copy of exactly n bytes, so that a read past the end is caught.
        std::string cut = event.substr(0, n);
        for (Wire w : {Wire::Anthropic, Wire::ChatCompletions, Wire::Responses, Wire::Gemini}) {
          ReplyDecodeState st;
          decode_reply_event(st, w, sink, cut);
        }
      }
    }
  }
  EXPECT_GT(deltas, 0u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
