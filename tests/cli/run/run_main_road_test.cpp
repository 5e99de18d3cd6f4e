// The whole of run setup on the way to a first answer: a session assembled from flags and
// the environment, its backend opened against a scripted provider on 127.0.0.1, and one turn
// whose tool call runs through the real built-in tools.
#include <gtest/gtest.h>

#include "cli/run/backend_open.h"
#include "cli/run/session_setup.h"
#include "core/turn/agent.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

std::string anthropic_reply(std::string_view block_start, std::string_view delta,
                            std::string_view stop) {
  return sse(R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":10,"output_tokens":1}}})") +
         sse(std::string(R"({"type":"content_block_start","index":0,"content_block":)") +
             std::string(block_start) + "}") +
         sse(std::string(R"({"type":"content_block_delta","index":0,"delta":)") +
             std::string(delta) + "}") +
         sse(R"({"type":"content_block_stop","index":0})") +
         sse(std::string(R"({"type":"message_delta","delta":{"stop_reason":")") +
             std::string(stop) + R"("},"usage":{"output_tokens":5}})") +
         sse(R"({"type":"message_stop"})");
}

TEST(MainRoad, AssembledSessionAnswersWithAToolCallInBetween) {
  test::TempDir dir;
  std::string project = (dir.path() / "project").string();
  test::write_file(dir.path() / "project" / "notes.txt", "the answer is 42\n");
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(anthropic_reply(
      R"({"type":"tool_use","id":"toolu_1","name":"read","input":{}})",
      R"({"type":"input_json_delta","partial_json":"{\"path\":\"notes.txt\"}"})", "tool_use")));
  server.push(test::event_stream_answer(
      anthropic_reply(R"({"type":"text","text":""})",
                      R"({"type":"text_delta","text":"It says 42."})", "end_turn")));

  platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                     {"HOME", (dir.path() / "home").string()},
                                     {"ANTHROPIC_API_KEY", "sk-ant"}});
  CliOptions options;
  options.command = CliCommand::Print;
  options.prompt = "what do the notes say?";
  options.model = "claude-x@anthropic";
  options.url = server.url("/v1/messages");
  AuthStoreCache cache(env);
  auto setup = assemble_session(options, cache, project);
  ASSERT_TRUE(setup.has_value()) << setup.error();
  auto backend = open_run_backend(options, setup->account, cache);
  ASSERT_TRUE(backend.has_value()) << backend.error();

  core::AgentSession& s = *setup->session;
  s.services.cancel = platform::CancelFlag();
  std::vector<std::string> tools_run;
  auto outcome =
      core::run_agent_turn(s, **backend, options.prompt, {}, [&](const core::TurnEvent& e) {
        if (e.kind == core::TurnEventKind::ToolStart) tools_run.push_back(e.text);
      });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->answer, "It says 42.");
  EXPECT_EQ(tools_run.size(), 1u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant");
  EXPECT_NE(requests[0].body.find("You are vexmoor"), std::string::npos);
  EXPECT_NE(requests[1].body.find("the answer is 42"), std::string::npos);
}

}  // namespace
}  // namespace vx::cli
