// Connect frames of the Devin wire, cut anywhere, read into reply deltas.
#include "ai/dialects/connect_stream.h"

#include <gtest/gtest.h>

#include "ai/delta_log.h"
#include "ai/dialects/decode.h"
#include "ai/dialects/protobuf.h"

namespace vx::ai {
namespace VX_UNITY_ID {

std::string envelope(uint8_t flags, std::string_view message) {
  std::string out(1, static_cast<char>(flags));
  uint32_t n = static_cast<uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xFF));
  return out + std::string(message);
}

std::string field(uint32_t number, std::string_view bytes) {
  std::string out;
  write_proto_field(out, number, bytes);
  return out;
}

std::string tool_call(std::string_view id, std::string_view name, std::string_view args) {
  return field(6, field(1, id) + field(2, name) + field(3, args));
}

std::vector<std::string> read(const std::vector<std::string>& pieces) {
  ReplyDecodeState st;
  std::vector<std::string> out;
  auto sink = [&](const ReplyDelta& d) { out.push_back(fixture::describe_delta(d)); };
  for (const std::string& p : pieces) decode_reply_event(st, Wire::Devin, sink, p);
  return out;
}

TEST(ConnectStreamTest, BlocksOpenOnceAndToolCallsCloseAtTheNextOrTheEnd) {
  std::string first = field(7, field(9, "swe-1")) + field(3, "Hi") + tool_call("c1", "read", "{}");
  std::string second = field(3, " there") + tool_call("c2", "grep", "{\"q\":1}");
  std::string body = envelope(0, first) + envelope(0, second) + envelope(2, "{}");
  std::vector<std::string> whole = read({body});
  // Every cut of the body gives the same deltas.
  for (size_t cut = 0; cut <= body.size(); ++cut)
    ASSERT_EQ(read({body.substr(0, cut), body.substr(cut)}), whole) << cut;
  EXPECT_EQ(whole, (std::vector<std::string>{
                       "meta swe-1 zero",
                       "start text 0  ",
                       "text 0 Hi",
                       "start tool 1 c1 read",
                       "args 1 {}",
                       "text 0  there",
                       "stop 1",
                       "start tool 2 c2 grep",
                       "args 2 {\"q\":1}",
                       "stop 2",
                       "end tool_use cleared=0/0 zero",
                   }));
}

TEST(ConnectStreamTest, EndOfStreamWithoutDataGivesMetaAndEndTurn) {
  EXPECT_EQ(read({envelope(2, "{}")}),
            (std::vector<std::string>{"meta  zero", "end end_turn cleared=0/0 zero"}));
  std::string code3;
  write_proto_varint_field(code3, 5, 3);
  EXPECT_EQ(read({envelope(0, code3), envelope(2, "{}")}).back(),
            "end max_tokens cleared=0/0 zero");
  EXPECT_EQ(read({envelope(0, code3 + tool_call("c", "t", "")), envelope(2, "{}")}).back(),
            "end tool_use cleared=0/0 zero");
  EXPECT_EQ(read({envelope(2, R"({"error":{"code":"unavailable","message":"down"}})")})[0],
            "error unavailable: down");
}

TEST(ConnectStreamTest, OversizedAndCompressedFrames) {
  std::string big(5, '\0');
  big[1] = 0x01;  // 16777216: waits for its bytes
  EXPECT_TRUE(read({big}).empty());
  std::string over = big;
  over[4] = 0x01;  // 16777217: dropped with the buffer
  EXPECT_EQ(read({over, envelope(2, "{}")}).size(), 2u);
  std::vector<std::string> compressed = read({envelope(3, "{}")});
  ASSERT_EQ(compressed.size(), 1u);
  EXPECT_NE(compressed[0].find("compressed"), std::string::npos);
}

TEST(ConnectStreamTest, SignatureWithPrefixGoesToTheThinkingBlock) {
  std::string msg = field(9, "think") + field(21, "pre") + field(10, "sig");
  EXPECT_EQ(read({envelope(0, msg)}),
            (std::vector<std::string>{"meta  zero", "start thinking 0  ", "think 0 think",
                                      "sig 0 pre", "sig 0 \x1f", "sig 0 sig"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
