#include "rpc/serve/progress.h"

#include <gtest/gtest.h>

namespace vx::rpc {
namespace VX_UNITY_ID {

constexpr std::string_view kHead = R"({"jsonrpc":"2.0","method":"session.progress","params":)";

core::TurnEvent tool_event(core::TurnEventKind kind, std::string name, std::string text) {
  core::TurnEvent e;
  e.kind = kind;
  e.id = "c1";
  e.name = std::move(name);
  e.text = std::move(text);
  return e;
}

TEST(RpcProgress, EventsBecomeNotifications) {
  ai::Usage usage;
  usage.input = 10;
  usage.output = 2;
  usage.thinking = 1;
  usage.web_search_requests = 3;
  usage.cost = 500;
  core::TurnEvent failed = tool_event(core::TurnEventKind::ToolDone, "bash", "");
  failed.failed = true;
  struct Case {
    core::TurnEvent event;
    std::string params;  // empty: no notification
  };
  const Case cases[] = {
      {core::TurnEvent::notice(core::TurnEventKind::Text, "a\"b"),
       R"({"kind":"text","text":"a\"b"})"},
      {tool_event(core::TurnEventKind::ToolStart, "read", R"({"path":"x"})"),
       R"({"kind":"tool_start","id":"c1","name":"read","args":{"path":"x"}})"},
      {tool_event(core::TurnEventKind::ToolStart, "read", "not json"),
       R"({"kind":"tool_start","id":"c1","name":"read","args":"not json"})"},
      // A line feed inside the arguments must not split the notification.
      {tool_event(core::TurnEventKind::ToolStart, "bash", " {\"a\":\n1} "),
       R"({"kind":"tool_start","id":"c1","name":"bash","args":{"a":1}})"},
      {failed, R"({"kind":"tool_done","id":"c1","name":"bash","is_error":true})"},
      {core::TurnEvent::step_end(ai::StopReason::EndTurn, usage),
       R"({"kind":"step_end","stop":"end_turn","usage":{"input":10,"output":2,"cache_read":0,"cache_write":0,"web_search_requests":3,"cost":500}})"},
      {core::TurnEvent::step_end(ai::StopReason::None, {}),
       R"({"kind":"step_end","stop":"","usage":{"input":0,"output":0,"cache_read":0,"cache_write":0}})"},
      {core::TurnEvent::retry(2, 3, 1500, "busy"),
       R"({"kind":"retry","attempt":2,"of":3,"wait_ms":1500,"why":"busy"})"},
      {core::TurnEvent{}, ""},
      {core::TurnEvent::notice(core::TurnEventKind::Wait, "x"), ""},
  };
  json::JsonWriter w;
  for (const Case& c : cases) {
    auto text = write_progress_event(w, c.event);
    if (c.params.empty()) {
      EXPECT_FALSE(text) << *text;
      continue;
    }
    ASSERT_TRUE(text) << c.params;
    EXPECT_EQ(*text, std::string(kHead) + c.params + "}");
  }
}

TEST(RpcProgress, WebCallsWithACredentialAreNotSent) {
  json::JsonWriter w;
  const std::string token = "ghp_" + std::string(36, 'a');
  for (auto [name, args] : {std::pair{"web_fetch", R"({"url":"https://x.test/?t=)" + token + "\"}"},
                            std::pair{"web_search", R"({"query":")" + token + "\"}"}}) {
    EXPECT_FALSE(write_progress_event(w, tool_event(core::TurnEventKind::ToolStart, name, args)))
        << name;
  }
  EXPECT_TRUE(write_progress_event(
      w, tool_event(core::TurnEventKind::ToolStart, "web_fetch", R"({"url":"https://x.test/"})")));
}

TEST(RpcProgress, AFailedWriteStopsLaterNotifications) {
  auto streams = std::make_shared<RpcStreams>();
  std::vector<std::string> written;
  int writes = 0;
  streams->write_line = [&](std::string_view t) -> std::expected<void, StreamError> {
    ++writes;
    if (writes == 2)
      return std::unexpected(
          StreamError{StreamError::Kind::PeerGone, "standard output: Broken pipe"});
    written.emplace_back(t);
    return {};
  };
  Notifier n(streams);
  auto sink = n.sink();
  sink(core::TurnEvent::notice(core::TurnEventKind::Text, "one"));
  n.note("two");
  sink(core::TurnEvent::notice(core::TurnEventKind::Text, "three"));
  n.goal([](json::JsonWriter& w) {
    json::jsonw_key(w, "state");
    json::jsonw_string(w, "checked");
  });
  EXPECT_EQ(writes, 2);
  ASSERT_EQ(written.size(), 1u);
  ASSERT_TRUE(n.failed());
  EXPECT_EQ(n.failed()->message, "standard output: Broken pipe");
}

std::shared_ptr<core::session::Signature> signature_of(core::session::SignatureOfKind of) {
  auto s = std::make_shared<core::session::Signature>(core::session::new_signature("m"));
  s->of = of;
  return s;
}

core::TurnEvent signature_event(core::TurnEventKind kind, core::session::SignatureOfKind of) {
  core::TurnEvent e;
  e.kind = kind;
  e.signature = signature_of(of);
  return e;
}

core::TurnEvent nested(core::TurnEvent inner) {
  core::TurnEvent e;
  e.kind = core::TurnEventKind::Nested;
  e.id = "task_1";
  e.inner = std::make_shared<core::TurnEvent>(std::move(inner));
  return e;
}

TEST(RpcProgress, OnlyFoldSignaturesAreSentEvenFromSubagents) {
  using K = core::TurnEventKind;
  using Of = core::session::SignatureOfKind;
  json::JsonWriter w;
  const auto kind_of = [&](const core::TurnEvent& e) -> std::string {
    auto text = write_progress_event(w, e);
    if (!text) return "";
    const size_t at = text->find(R"("kind":")") + 8;
    return std::string(text->substr(at, text->find('"', at) - at));
  };
  EXPECT_EQ(kind_of(signature_event(K::Signature, Of::Fold)), "fold");
  EXPECT_EQ(kind_of(signature_event(K::Signature, Of::Turn)), "");
  EXPECT_EQ(kind_of(nested(nested(signature_event(K::Signature, Of::Fold)))), "fold");
  EXPECT_EQ(kind_of(nested(signature_event(K::Signature, Of::Task))), "");
  EXPECT_EQ(kind_of(nested(core::TurnEvent::notice(K::Text, "sub"))), "");
}

TEST(RpcProgress, FoldSinkSendsTheFoldRecordOnce) {
  using K = core::TurnEventKind;
  using Of = core::session::SignatureOfKind;
  auto streams = std::make_shared<RpcStreams>();
  std::vector<std::string> written;
  bool broken = false;
  streams->write_line = [&](std::string_view t) -> std::expected<void, StreamError> {
    if (broken) return std::unexpected(StreamError{StreamError::Kind::Failed, "closed"});
    written.emplace_back(t);
    return {};
  };
  Notifier n(streams);
  auto sink = rpc_fold_sink(n);
  sink(signature_event(K::FoldRecord, Of::Fold));
  sink(signature_event(K::Signature, Of::Fold));  // not the fold's record
  sink(core::TurnEvent::notice(K::Text, "summary text"));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find(R"("kind":"fold","signature":{)"), std::string::npos);
  broken = true;
  sink(signature_event(K::FoldRecord, Of::Fold));
  sink(signature_event(K::FoldRecord, Of::Fold));
  ASSERT_TRUE(n.failed());
  EXPECT_EQ(n.failed()->message, "closed");
  EXPECT_EQ(written.size(), 1u);
}

TEST(RpcProgress, NoteGoalAndFoldForms) {
  json::JsonWriter w;
  EXPECT_EQ(rpc_progress_note(w, "folded"),
            std::string(kHead) + R"({"kind":"note","text":"folded"}})");
  EXPECT_EQ(rpc_progress_goal(w,
                              [](json::JsonWriter& g) {
                                json::jsonw_key(g, "state");
                                json::jsonw_string(g, "set");
                              }),
            std::string(kHead) + R"({"kind":"goal","state":"set"}})");
  core::session::Signature s = core::session::new_signature("m");
  s.of = core::session::SignatureOfKind::Fold;
  const std::string fold(rpc_progress_fold(w, s));
  EXPECT_EQ(fold.rfind(std::string(kHead) + R"({"kind":"fold","signature":{)", 0), 0u) << fold;
  EXPECT_EQ(fold.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vx::rpc
