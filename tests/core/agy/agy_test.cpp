// What `agy` is given for a request and how its output lines read: the prompt, its words
// and input line, the records of step and result lines, the tool summaries.
#include <gtest/gtest.h>

#include "core/agy/lines.h"
#include "core/agy/request.h"
#include "core/agy/turn.h"

namespace vx::core::agy {
namespace VX_UNITY_ID {

std::string body_of(std::string_view messages, std::string_view extra = "") {
  return std::string(R"({"model":"alpha",)") + std::string(extra) + R"("messages":[)" +
         std::string(messages) + "]}";
}

TEST(AgyRequest, PromptWordsAndInputLine) {
  AgyState state;
  state.model = "alpha";
  auto one = translate_agy_request(body_of(R"({"role":"user","content":"hi"})"), state);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->prompt, "hi");
  EXPECT_EQ(one->stdin_line, "{\"event\":\"user\",\"message\":{\"content\":\"hi\"}}\n");
  EXPECT_EQ(one->args, (std::vector<std::string>{"-p=", "--input-format", "stream-json",
                                                 "--output-format", "stream-json", "--model",
                                                 "alpha"}));

  const std::string three = body_of(
      R"({"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":"c"})");
  auto whole = translate_agy_request(three, state);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->prompt,
            "The conversation so far:\n\nUser: a\n\nAssistant: b\n\nThe person's new message:\nc");
  state.conversation_id = "conv-1";
  state.message_count = 2;
  auto next = translate_agy_request(three, state);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->prompt, "c");
  EXPECT_EQ(next->args.back(), "conv-1");
  EXPECT_EQ(next->args[next->args.size() - 2], "--conversation");
  state.message_count = 1;
  auto again = translate_agy_request(three, state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->args.back(), "alpha");

  auto blocks = message_text(
      "agy",
      R"({"role":"user","content":[{"type":"text","text":"x"},{"type":"tool_use","id":"t"},{"type":"text","text":"y"}]})");
  ASSERT_TRUE(blocks);
  EXPECT_EQ(*blocks, "x\ny");
}

TEST(AgyRequest, EffortWords) {
  struct Case {
    std::string model, extra;
    ai::EffortLevel fallback;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"alpha-high", "", ai::EffortLevel::None, "high"},
      {"alpha-high", R"("output_config":{"effort":"low"},)", ai::EffortLevel::None, "low"},
      {"alpha-high", R"("thinking":{"budget_tokens":8192},)", ai::EffortLevel::None, "medium"},
      {"alpha-high", R"("thinking":{"budget_tokens":10000},)", ai::EffortLevel::None, "high"},
      {"alpha", "", ai::EffortLevel::Off, "off"},
      {"alpha", "", ai::EffortLevel::None, std::nullopt},
      {"alpha", R"("output_config":{"effort":"off"},)", ai::EffortLevel::None, std::nullopt},
  };
  for (const Case& c : cases) {
    AgyState state;
    state.model = "alpha";
    state.default_effort = c.fallback;
    auto r = translate_agy_request(
        R"({"model":")" + c.model + "\"," + c.extra + R"("messages":[{"role":"user","content":"hi"}]})",
        state);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->model, "alpha") << c.model;
    EXPECT_EQ(r->effort, c.word) << c.model << c.extra;
  }
}

TEST(AgyRequest, MalformedBodiesSayWhere) {
  AgyState state;
  struct Case {
    std::string body, text;
  };
  const Case cases[] = {
      {"not json", "agy: a line that does not read as JSON (UnexpectedByte at byte 0)"},
      {R"({"model":5})", "agy: a line that does not read as JSON (UnexpectedByte at byte 9)"},
      {R"({"messages":[{"content":5}]})",
       "agy: a line that does not read as JSON (UnexpectedByte at byte 11)"},
      {R"({"thinking":{"budget_tokens":12.5},"messages":[]})",
       "agy: a line that does not read as JSON (InvalidNumber at byte 17)"},
  };
  for (const Case& c : cases) {
    auto r = translate_agy_request(c.body, state);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.text) << c.body;
  }
}

TEST(AgyLines, StepsAndResults) {
  auto text = parse_agy_step_update(R"({"state":"ACTIVE","step_type":"agent_response","text_delta":"\n"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, AgyRecordKind::Text);
  EXPECT_EQ(text->text, "\\n");
  auto lone = parse_agy_step_update(R"({"state":"DONE","step_type":"agent_response","text_delta":"\n"})");
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->kind, AgyRecordKind::Nothing);
  auto tool = parse_agy_step_update(
      R"({"state":"ACTIVE","step_type":"tool","tool_name":"run_command","tool_info":{"parameters":{"SearchPath":"s","CommandLine":"ls -la\nrm"}}})");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->kind, AgyRecordKind::ToolStep);
  EXPECT_EQ(tool->detail, "ls -la");
  auto sub = parse_agy_step_update(
      R"({"text_delta":"no","subagent_info":{"subagents":[{"role":"r0"},{"log_uri":""},{"role":"r","log_uri":"file:///t/l"},{"role":"x","log_uri":"file:///u"}]}})");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->kind, AgyRecordKind::SubagentLog);
  EXPECT_EQ(sub->name, "r");
  EXPECT_EQ(sub->text, "file:///t/l");
  auto null_step = parse_agy_step_update("null");
  ASSERT_FALSE(null_step);
  EXPECT_EQ(null_step.error(), "agy: a line that does not read as JSON (UnexpectedByte at byte 0)");

  auto done = parse_agy_result(R"({"status":"SUCCESS","usage":{"input_tokens":10,"output_tokens":5,"cache_read_tokens":"7","thinking_tokens":-1}})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, AgyRecordKind::Completed);
  EXPECT_EQ(done->input, 10u);
  EXPECT_EQ(done->output, 5u);
  EXPECT_EQ(done->cache_read, 0u);
  EXPECT_EQ(done->thinking, 0u);
  auto failed = parse_agy_result(R"({"status":"ERROR","error":" quota "})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, AgyRecordKind::Failed);
  EXPECT_EQ(failed->text, " quota ");
  auto numeric = parse_agy_result(R"({"status":1})");
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error(), "agy: a line that does not read as JSON (UnexpectedByte at byte 10)");
  auto fraction = parse_agy_result(R"({"status":"SUCCESS","usage":{"input_tokens":1.5}})");
  ASSERT_FALSE(fraction);
  EXPECT_NE(fraction.error().find("InvalidNumber"), std::string::npos);
}

TEST(AgyLines, ToolSummaries) {
  struct Case {
    std::string args, detail;
  };
  const Case cases[] = {
      {R"({"SearchPath":"s","Pattern":"p","Query":"q"})", "p"},
      {R"({"DirectoryPath":"d","SearchPath":"s"})", "d"},
      {R"({"CommandLine":"\"quoted\""})", "quoted"},
      {R"({"Url":")" + std::string(100, 'u') + R"("})", std::string(80, 'u')},
      {R"({"Other":"x","Count":3})", ""},
  };
  for (const Case& c : cases) {
    auto d = tool_args_summary(c.args);
    ASSERT_TRUE(d) << c.args;
    EXPECT_EQ(*d, c.detail) << c.args;
  }
}

TEST(AgyTurnText, SilenceInWholeOrTenthsOfSeconds) {
  EXPECT_EQ(agy_silence_text(std::chrono::seconds(90)), "agy said nothing for 90 s; turn stopped");
  EXPECT_EQ(agy_silence_text(std::chrono::milliseconds(2500)),
            "agy said nothing for 2.5 s; turn stopped");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::agy
