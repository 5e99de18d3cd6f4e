#include "rpc/serve.h"

#include <gtest/gtest.h>

#include "core/permit/setup.h"
#include "core/permit/state.h"
#include "rpc/serve_lines.h"

namespace vx::rpc {
namespace VX_UNITY_ID {

// A backend that answers nothing; enough for methods that only look at it.
class SilentReplay final : public ai::ReplaySource {
 public:
  ai::Wire wire() const override { return ai::Wire::ChatCompletions; }
  std::expected<void, std::string> replay(ai::BodyView, ai::PayloadSink) override {
    return std::unexpected(std::string("nothing recorded"));
  }
};

std::unique_ptr<ai::BackendRecord> silent_backend() {
  return std::make_unique<ai::BackendRecord>(ai::ReplayBackend{std::make_shared<SilentReplay>()});
}

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The lines the server writes for the given input lines.
std::vector<std::string> serve(RpcRun& run, const std::vector<std::string>& lines) {
  return test::serve_lines(run, lines);
}

std::vector<std::string> serve(core::AgentSession& s, std::unique_ptr<ai::BackendRecord> backend,
                               const std::vector<std::string>& lines) {
  RpcRun run;
  run.session = &s;
  run.backend = std::move(backend);
  run.no_backend = "there is no key";
  return serve(run, lines);
}

TEST(RpcServer, BadLinesAreAnsweredAndTheServerGoesOn) {
  struct Case {
    std::string line;
    std::string want;  // empty: no answer
  };
  const Case cases[] = {
      {"not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not a JSON object"}})"},
      {"[1]",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not a JSON object"}})"},
      {R"({"id":1})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the request has no `method` field"}})"},
      {R"({"id":true,"method":"x"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"id must be a number or a string"}})"},
      {R"({"id":nul,"method":"x"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted id"}})"},
      {R"({"id":1,"method":"x","params":@})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted params"}})"},
      {R"({"jsonrpc":"2.0","id":"a-1","method":"session.stop"})",
       R"({"jsonrpc":"2.0","id":"a-1","error":{"code":-32601,"message":"no such method `session.stop`"}})"},
      {R"({"jsonrpc":"2.0","method":"session.stop"})", ""},
      {"   ", ""},
      {R"({"id":-7,"method":"session.reset"})",
       R"({"jsonrpc":"2.0","id":-7,"result":{"ok":true}})"},
      // Nothing of a broken line is acted on, whatever came before the fault.
      {R"({"id":1,"method":"session.reset"}junk)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line goes on after the JSON object"}})"},
      {R"({"id":1 "method":"session.reset"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted JSON"}})"},
      {R"({"id":"x","method":"tools.list","params":[}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted params"}})"},
      {R"({"id":1.5,"method":"x"} x)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line goes on after the JSON object"}})"},
      {"{\"id\":\"a\x01\",\"method\":\"x\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted string"}})"},
      {"{\"id\":1,\"method\":\"x\xff\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted string"}})"},
      {R"({"id":1,"method":"x","params":{"text":"\ud800"}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted params"}})"},
      {R"({"id":1,"method":"x","params":)" + std::string(129, '[') + std::string(129, ']') + "}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the JSON nests more than 128 levels deep"}})"},
      // A sound line with a member given twice keeps the last.
      {R"({"id":1,"method":"x","method":"session.reset","id":"b"})",
       R"({"jsonrpc":"2.0","id":"b","result":{"ok":true}})"},
      // A long value is echoed cut.
      {R"({"id":2,"method":")" + std::string(300, 'm') + "\"}",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"no such method `)" +
           std::string(100, 'm') + "…`\"}}"},
  };
  for (const Case& c : cases) {
    core::AgentSession s;
    auto out = serve(s, nullptr, {c.line, R"({"id":9,"method":"session.history"})"});
    std::vector<std::string> want;
    if (!c.want.empty()) want.push_back(c.want);
    want.push_back(R"({"jsonrpc":"2.0","id":9,"result":{"messages":[]}})");
    EXPECT_EQ(out, want) << c.line;
  }
}

TEST(RpcServer, ToolsListNeedsABackendAndListsSchemasRaw) {
  core::AgentSession s;
  s.tooling.builtin_tools.push_back({"read", "Read \"a\" file.", R"({"type":"object"})"});
  s.tooling.provider_tools.push_back({"web", "Search.", ""});
  auto none = serve(s, nullptr, {R"({"id":1,"method":"tools.list"})"});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0],
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"there is no key"}})");
  auto listed = serve(s, silent_backend(), {R"({"id":1,"method":"tools.list"})"});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(
      listed[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"read","description":"Read \"a\" file.","schema":{"type":"object"}},{"name":"web","description":"Search.","schema":{}}]}})");
}

TEST(RpcServer, HistoryShowsEachBlockKind) {
  core::AgentSession s;
  s.conversation.history.push_back({ai::Role::User, {ai::ContentItem::make_text("hi")}});
  s.conversation.history.push_back(
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use("t1", "read", R"({"path":"a"})")}});
  s.conversation.history.push_back(
      {ai::Role::User, {ai::ContentItem::make_tool_result("t1", "x", true)}});
  auto out = serve(s, nullptr, {R"({"id":1,"method":"session.history"})"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(
      out[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"messages":[{"role":"user","blocks":[{"type":"text","text":"hi"}]},{"role":"assistant","blocks":[{"type":"tool_use","id":"t1","name":"read","args":"{\"path\":\"a\"}"}]},{"role":"user","blocks":[{"type":"tool_result","id":"t1","content":"x","is_error":true}]}]}})");
}

TEST(RpcServer, AFailedWriteEndsTheServerWithItsError) {
  core::AgentSession s;
  auto streams = std::make_shared<RpcStreams>();
  streams->read_line = []() -> std::expected<std::optional<std::string>, StreamError> {
    return std::optional<std::string>("x");
  };
  streams->write_line = [](std::string_view) -> std::expected<void, StreamError> {
    return std::unexpected(
        StreamError{StreamError::Kind::PeerGone, "standard output: Broken pipe"});
  };
  RpcRun run;
  run.session = &s;
  auto r = run_rpc_server(run, streams);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "standard output: Broken pipe");
}

TEST(RpcServer, SessionModeReportsSetsAndRefuses) {
  core::AgentSession none;
  EXPECT_EQ(
      serve(none, nullptr, {R"({"id":1,"method":"session.mode"})"}),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"the session has no permissions: the server was built without them"}})"});
  core::AgentSession s;
  s.services.permit = std::make_shared<core::permit::PermitState>(
      core::permit::new_permit_state(core::PermissionMode::Ask, "/nonexistent", {}));
  struct Case {
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {"{}", R"({"jsonrpc":"2.0","id":1,"result":{"mode":"ask"}})"},
      {R"({"mode":" auto "})", R"({"jsonrpc":"2.0","id":1,"result":{"mode":"auto"}})"},
      {R"({"mode":null})", R"({"jsonrpc":"2.0","id":1,"result":{"mode":"auto"}})"},
      {R"({"mode":"fast"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"`mode` expects ask, auto or yolo, and what came was \"fast\""}})"},
      {R"({"mode":3})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"`mode` expects ask, auto or yolo, and what came was not a string"}})"},
      // A long word is echoed cut at a character, not inside one.
      {R"({"mode":")" + repeated("é", 300) + "\"}",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"`mode` expects ask, auto or yolo, and what came was \")" +
           repeated("é", 100) + "…\\\"\"}}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serve(s, nullptr, {R"({"id":1,"method":"session.mode","params":)" + c.params + "}"}),
              std::vector<std::string>{c.want})
        << c.params;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::rpc

namespace vx::rpc {
namespace VX_UNITY_ID {

TEST(RpcServer, SessionModelReportsAndRefusesWithoutAnAccountLink) {
  core::AgentSession s;
  s.choice.model = "deepseek-chat";
  s.choice.effort = ai::EffortLevel::High;
  struct Case {
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {"null",
       R"({"jsonrpc":"2.0","id":1,"result":{"model":"deepseek-chat","account":null,"effort":"high"}})"},
      {R"({"target":7})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"`target` is a string: \"model\", \"model@provider[/alias]\" or \"@provider[/alias]\""}})"},
      {R"({"target":"deepseek-chat@deepseek"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"switching models is unavailable: the server was started with no link to accounts"}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serve(s, nullptr, {R"({"id":1,"method":"session.model","params":)" + c.params + "}"}),
              std::vector<std::string>{c.want})
        << c.params;
  // A target the parser refuses fails on its parameter before the missing link.
  const auto bad =
      serve(s, nullptr, {R"({"id":1,"method":"session.model","params":{"target":"@"}})"});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0].find(R"("code":-32602,"message":"`target`: )"), std::string::npos) << bad[0];
}

}  // namespace VX_UNITY_ID
}  // namespace vx::rpc
