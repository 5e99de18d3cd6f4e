// The Claude Code line protocol as text: decoding the child's lines, the hand-over record,
// versions, the context window of a result and the upkeep's version note.
#include <gtest/gtest.h>

#include "core/claude_code/protocol.h"
#include "core/claude_code/turn.h"
#include "support/temp_home.h"

namespace vx::core::claude_code {
namespace VX_UNITY_ID {

TEST(ClaudeLineDecode, KindsAndFields) {
  auto ping = decode_claude_line(R"({"type":"stream_event","event":{"type":"ping"}})");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->kind, LineKind::StreamEvent);
  EXPECT_EQ(ping->raw, R"({"type":"ping"})");
  auto scanned = decode_claude_line(R"({"type":"stream_event", "event":{"type":"ping"}})");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->kind, LineKind::StreamEvent);
  EXPECT_EQ(scanned->raw, R"({"type":"ping"})");

  for (std::string_view other : {"", " {\"type\":\"result\"}", "plain words"}) {
    auto l = decode_claude_line(other);
    ASSERT_TRUE(l) << other;
    EXPECT_EQ(l->kind, LineKind::Other) << other;
  }
  auto numeric = decode_claude_line(R"({"type":5})");
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error().kind, ClaudeFailure::Program);
  EXPECT_EQ(numeric.error().text,
            "claude: a line that does not read as JSON (UnexpectedByte at byte 8)");

  auto failed = decode_claude_line(R"({"type":"result","is_error":true})");
  ASSERT_TRUE(failed && failed->error_text);
  EXPECT_EQ(*failed->error_text, R"("claude failed")");
  auto fine = decode_claude_line(R"({"type":"result","is_error":false,"result":"ok"})");
  ASSERT_TRUE(fine);
  EXPECT_FALSE(fine->error_text);

  struct Status {
    std::string_view value;
    std::optional<uint16_t> status;
  };
  for (const Status& s : {Status{"429", 429}, Status{"70000", std::nullopt},
                          Status{"-1", std::nullopt}, Status{"\"429\"", std::nullopt}}) {
    auto l = decode_claude_line(std::string(R"({"type":"result","api_error_status":)") +
                                std::string(s.value) + "}");
    ASSERT_TRUE(l) << s.value;
    EXPECT_EQ(l->status, s.status) << s.value;
  }

  auto response = decode_claude_line(
      R"({"type":"control_response","response":{"subtype":"error","request_id":"q3","error":"Not logged in"}})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->kind, LineKind::ControlResponse);
  EXPECT_EQ(response->request_id.text, "q3");
  ASSERT_TRUE(response->error_text);
  EXPECT_EQ(*response->error_text, "Not logged in");
}

TEST(ClaudeText, KindsOfFailureTexts) {
  EXPECT_EQ(classify_claude_text("claude: not logged in · please run /login"),
            ClaudeFailure::SignIn);
  EXPECT_EQ(classify_claude_text("invalid api key · fix external api key"),
            ClaudeFailure::Credential);
  EXPECT_EQ(classify_claude_text("api error: 529 overloaded"), ClaudeFailure::Busy);
  EXPECT_EQ(classify_claude_text("something else"), std::nullopt);
}

TEST(ClaudeHandover, RecordOfTheEarlierConversation) {
  const std::string long_result(2001, 'r');
  std::vector<std::string> messages = {
      R"({"role":"user","content":"look"})",
      R"({"role":"assistant","content":[{"type":"thinking","thinking":"hm"},{"type":"tool_use","id":"t","name":"read"}]})",
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":")" +
          long_result + R"("},{"type":"image","source":{}}]})",
  };
  std::vector<std::string_view> views(messages.begin(), messages.end());
  auto record = handover_record(views, true);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record,
            "<conversation-so-far>\nThe conversation began elsewhere; this is its record. Go on "
            "from it.\n\n[user]\nlook\n\n[assistant]\n(called read {})\n\n[user]\n(result) " +
                std::string(2000, 'r') +
                " \xE2\x80\xA6\n(an attachment)\n</conversation-so-far>");
  auto without_last = handover_record(views, false);
  ASSERT_TRUE(without_last);
  EXPECT_EQ(without_last->find("(result)"), std::string::npos);
}

TEST(ClaudeRequestParse, MembersAndMalformedRequests) {
  auto r = parse_claude_request(
      R"({"model":"m1","speed":"fast","system":[{"type":"text","text":"be brief"},{"text":"x"}],"tools":[{"name":"read"}],"messages":[{"role":"user","content":"hi"}],"output_config":{"effort":"high"},"max_tokens":5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, "m1");
  EXPECT_TRUE(r->fast);
  EXPECT_EQ(r->system_text, "be brief");
  EXPECT_EQ(r->tools_text, R"([{"name":"read"}])");
  EXPECT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->effort, "high");
  for (std::string_view bad : {"[]", R"({"system":5})", R"({"model":1})", "{\"messages\":["}) {
    auto b = parse_claude_request(bad);
    ASSERT_FALSE(b) << bad;
    EXPECT_TRUE(b.error().text.starts_with("claude: a line that does not read as JSON")) << bad;
  }
}

TEST(ClaudeVersionText, ReadsThreeLeadingNumbers) {
  EXPECT_EQ(parse_claude_version(" 2.1.277 (Claude Code)"), (ClaudeVersion{2, 1, 277}));
  EXPECT_EQ(parse_claude_version("2.1"), std::nullopt);
  EXPECT_EQ(parse_claude_version("2.x.1"), std::nullopt);
  EXPECT_EQ(parse_claude_version("2.1.99999999999"), std::nullopt);
  EXPECT_LT(*parse_claude_version("2.1.276"), *parse_claude_version("2.1.277"));
}

TEST(ClaudeModelUsage, WindowOfTheModel) {
  EXPECT_EQ(model_usage_window(R"({"m1[1m]":{"contextWindow":1000000},"other":{"contextWindow":5}})", "m1"),
            1000000u);
  EXPECT_EQ(model_usage_window(R"({"m1-a":{"contextWindow":1},"m1":{"contextWindow":7},"m1-b":{}})", "m1"),
            7u);
  EXPECT_EQ(model_usage_window(R"({"m1-a":{"contextWindow":1},"m1-b":{"contextWindow":2}})", "m1"),
            std::nullopt);
  EXPECT_EQ(model_usage_window(R"({"m1":{"contextWindow":0}})", "m1"), std::nullopt);
}

TEST(ClaudeUpkeep, NotesAChangedVersionOnce) {
  test::TempDir dir;
  const auto work = dir.path() / "claude-code";
  EXPECT_EQ(claude_upkeep(work, "2.1.283"), std::nullopt);
  EXPECT_EQ(test::read_file(work / "seen"), "2.1.283\n");
  EXPECT_EQ(claude_upkeep(work, "2.1.283"), std::nullopt);
  test::write_file(work / "seen", "2.1.277\n");
  EXPECT_EQ(claude_upkeep(work, "2.1.283"), "claude 2.1.283 (was 2.1.277)");
  EXPECT_EQ(claude_upkeep(work, "2.1.290"), "claude 2.1.290 (was 2.1.283), checked against 2.1.283");
  test::write_file(work / "seen", "  \n");
  EXPECT_EQ(claude_upkeep(work, "2.1.290"), std::nullopt);
  EXPECT_EQ(test::read_file(work / "seen"), "2.1.290\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::claude_code
