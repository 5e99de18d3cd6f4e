// The parent's reading of a subagent's JSON lines.
#include <gtest/gtest.h>

#include <string>

#include "cli/task/events.h"
#include "core/event_json.h"
#include "core/session/signature.h"
#include "json/jsonw.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using K = core::TurnEventKind;

std::string wrapped(std::string inner, int times) {
  for (int i = 0; i < times; ++i) inner = R"({"type":"nested","id":"x","inner":)" + inner + "}";
  return inner;
}

TEST(TaskEvents, LinesThatAreNoEventsGiveNothing) {
  const std::string nested17 = wrapped(R"({"type":"text","text":"hi"})", 17);
  for (std::string line : {std::string("not json"), std::string("[1,2]"),
                           std::string(R"({"text":"no type"})"),
                           std::string(R"({"type":"steered","text":"x"})"),
                           std::string(R"({"type":"text","text":"bad \xff"})"),
                           std::string(R"({"type":1,"type":"text","text":"dup"})"),
                           std::string(R"({"type":"Text","text":"case"})"),
                           std::string(R"({"type":"step_end","stop":"end_turn"})"),
                           std::string(R"({"type":"step_end","usage":{"input":1,"cost_partial":1}})"),
                           std::string(R"({"type":"nested","inner":{"type":"error","message":"m"}})"),
                           nested17})
    EXPECT_FALSE(parse_subagent_event(line)) << line;
}

TEST(TaskEvents, ReadsTheKindsThatCount) {
  auto text = parse_subagent_event(R"({"type":"text","text":"part\nof it"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, ChildEvent::Kind::Text);
  EXPECT_EQ(text->text, "part\nof it");
  // The first `type` decides.
  auto first = parse_subagent_event(R"({"type":"error","message":"boom","type":"text"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, ChildEvent::Kind::Error);
  EXPECT_EQ(first->text, "boom");

  auto step = parse_subagent_event(
      R"({"type":"step_end","stop":"end_turn","usage":{"input":5,"output":"x","cost":7,"cost_partial":false}})");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->event.kind, K::StepEnd);
  EXPECT_EQ(step->event.usage.input, 5u);
  EXPECT_EQ(step->event.usage.output, 0u);
  EXPECT_EQ(step->event.usage.cost, 7u);

  auto done = parse_subagent_event(
      R"({"type":"tool_done","id":"t1","name":"bash","is_error":true,"cost":12.5,"reason":"no"})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->event.kind, K::ToolDone);
  EXPECT_TRUE(done->event.failed);
  EXPECT_FALSE(done->event.cost);
  EXPECT_EQ(done->event.text, "no");

  auto perm = parse_subagent_event(
      R"({"type":"permission","id":"p","decision":"Allow","took_ms":5000000000})");
  ASSERT_TRUE(perm);
  EXPECT_TRUE(perm->event.failed);
  EXPECT_EQ(perm->event.wait_ms, 0u);

  auto in_then_at = parse_subagent_event(R"({"type":"budget","reset_in":-5,"reset_at":100})");
  ASSERT_TRUE(in_then_at);
  EXPECT_EQ(in_then_at->event.budget.reset_kind, ai::ResetKind::At);
  EXPECT_EQ(in_then_at->event.budget.reset_at, 100u);
  auto at_then_in = parse_subagent_event(
      R"({"type":"budget","reset_at":100,"reset_in":7,"requests_left":"x","tokens_left":3})");
  ASSERT_TRUE(at_then_in);
  EXPECT_EQ(at_then_in->event.budget.reset_kind, ai::ResetKind::After);
  EXPECT_EQ(at_then_in->event.budget.reset_after_seconds, 7u);
  EXPECT_FALSE(at_then_in->event.budget.requests_remaining);
  EXPECT_EQ(at_then_in->event.budget.tokens_remaining, 3u);

  auto deep = parse_subagent_event(wrapped(R"({"type":"text","text":"hi"})", 16));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->event.kind, K::Nested);
  const core::TurnEvent* e = &deep->event;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(e->inner);
    e = e->inner.get();
  }
  EXPECT_EQ(e->kind, K::Text);
  EXPECT_EQ(e->text, "hi");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(TaskEvents, TodoListsAndSignaturesComeThrough) {
  auto todo = parse_subagent_event(R"({"type":"todo","items":[{"text":"a","state":"doing"}]})");
  ASSERT_TRUE(todo);
  EXPECT_EQ(todo->event.kind, core::TurnEventKind::Todo);
  EXPECT_EQ(todo->event.text, R"([{"text":"a","state":"doing"}])");
  EXPECT_FALSE(parse_subagent_event(R"({"type":"todo","items":{}})"));
  EXPECT_FALSE(parse_subagent_event(R"({"type":"todo"})"));

  core::session::Signature sig = core::session::new_signature("sonnet@anthropic");
  sig.input = 3;
  sig.output = 4;
  json::JsonWriter w;
  core::encode_signature_event(w, sig);
  auto back = parse_subagent_event(w.buf);
  ASSERT_TRUE(back) << w.buf;
  EXPECT_EQ(back->event.kind, core::TurnEventKind::Signature);
  ASSERT_TRUE(back->event.signature);
  EXPECT_EQ(back->event.signature->input, 3u);
  EXPECT_EQ(back->event.signature->output, 4u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
