// `vexmoor --rpc` driven by a real JSON-RPC 2.0 peer from npm. Skipped when
// node or the package cannot be had (no npm registry).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

// The package, installed once for the test program; empty when unavailable.
const std::string& client_modules() {
  static test::TempDir dir;
  static const std::string modules = [] {
    const std::string d = dir.path().string();
    if (test::run_command("command -v node >/dev/null && cd '" + d +
                          "' && timeout 60 npm install json-rpc-2.0 --no-audit --no-fund "
                          "--silent >/dev/null 2>&1")
            .status != 0)
      return std::string();
    return d + "/node_modules";
  }();
  return modules;
}

std::string client_command(const std::string& env, const std::string& args) {
  return env + " NODE_PATH='" + client_modules() +
         "' timeout 60 node '" VX_SOURCE_DIR "/tests/fixtures/rpc_client.js' '" +
         test::program_path() + "' " + args + " 2>&1";
}

TEST(RpcClient, RealClientCallsSessionMethods) {
  if (client_modules().empty()) GTEST_SKIP() << "node or the json-rpc-2.0 package is not available";
  test::TempHome home;
  const auto r = test::run_command(
      client_command("", "--provider deepseek --no-session --replay '" VX_SOURCE_DIR
                         "/examples/demo.replay' --rpc"));
  EXPECT_NE(r.out.find(R"("mode":{"mode":"auto"})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("history":{"messages":[]})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("reset":{"ok":true})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("unknown":{"code":-32601,"message":"no such method `session.stop`"})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("read")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
}

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) +
         "}],\"usage\":{\"prompt_tokens\":50,\"completion_tokens\":5}}\n\n";
}

// A streamed call of one tool; `args` is the argument JSON, escaped for a
// JSON string.
std::string tool_call(std::string_view id, std::string_view name, std::string_view args) {
  return chunk(std::string(R"({"role":"assistant","tool_calls":[{"index":0,"id":")") +
               std::string(id) + R"(","type":"function","function":{"name":")" + std::string(name) +
               R"(","arguments":")" + std::string(args) + R"("}}]})") +
         chunk("{}", R"("tool_calls")") + "data: [DONE]\n\n";
}

// A prompt whose model runs a command that needs the person's permission and
// asks the person a question: the client answers both requests, watches the
// turn's progress, and a line that is no JSON is answered with the id null.
TEST(RpcClient, RealClientAnswersPermissionsAndQuestionsDuringAPrompt) {
  if (client_modules().empty()) GTEST_SKIP() << "node or the json-rpc-2.0 package is not available";
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      tool_call("call_1", "bash", R"({\"command\":\"touch made.txt\"})")));
  server.push(test::event_stream_answer(tool_call(
      "call_2", "question",
      R"({\"questions\":[{\"question\":\"Which colour?\",\"header\":\"Colour\",\"options\":[{\"label\":\"red\",\"description\":\"warm\"},{\"label\":\"blue\",\"description\":\"cool\"}],\"multiSelect\":false}]})")));
  server.push(
      test::event_stream_answer(chunk(R"({"role":"assistant","content":"Made it, in blue."})") +
                                chunk("{}", R"("stop")") + "data: [DONE]\n\n"));
  const auto r = test::run_command(
      "cd '" + project.path().string() + "' && " +
      client_command("RPC_SCENARIO=turn DEEPSEEK_API_KEY=sk-test",
                     "--provider deepseek --url '" + server.url("/chat/completions") +
                         "' --no-session --permission ask --questions --rpc"));
  EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("text":"Made it, in blue.","stop":"end_turn","steps":3)"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::filesystem::exists(project.path() / "made.txt")) << r.out;
  // The permission request and the question, as the client received them.
  EXPECT_NE(r.out.find(R"("permissions":[{"id":"call_1","name":"bash",)"), std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(
          R"("questions":[{"id":"call_2","questions":[{"header":"Colour","question":"Which colour?")"),
      std::string::npos)
      << r.out;
  // The turn's progress, in order of kinds.
  EXPECT_NE(
      r.out.find(
          R"("progress":["step_end","permission","tool_start","tool_done","step_end","tool_start","tool_done","text","step_end"])"),
      std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(R"("nullIdErrors":[{"code":-32700,"message":"the line is not a JSON object"}])"),
      std::string::npos)
      << r.out;
  // The answer to the question went back to the model.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u) << r.out;
  EXPECT_NE(requests[2].body.find("blue"), std::string::npos);
}

}  // namespace
}  // namespace vx::cli
