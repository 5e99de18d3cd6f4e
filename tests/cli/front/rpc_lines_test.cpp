// `vexmoor --rpc` fed broken lines through a pipe: each one gets exactly one
// parse error, every answer is a JSON line that real jq reads, and the server
// goes on with the next line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "platform/text/utf8.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kNoKeys =
    "env -u DEEPSEEK_API_KEY -u ANTHROPIC_API_KEY -u OPENAI_API_KEY -u VEXMOOR_MODEL "
    "-u VEXMOOR_BASE_URL ";

std::string request(std::string_view rest) {
  return std::string(R"({"jsonrpc":"2.0","id":1,"method":"session.reset")") + std::string(rest);
}

std::string with_params(std::string_view params) {
  return request(std::string(R"(,"params":)") + std::string(params) + "}");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at));  // a last line without its feed is a fault too
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(RpcLines, EveryBrokenLineGetsOneParseErrorThatJqReads) {
  ASSERT_EQ(test::run_command("command -v jq >/dev/null").status, 0) << "jq is needed";
  test::TempHome home;
  test::TempDir project;
  const std::vector<std::string> broken = {
      // Bytes after the object.
      request("}junk"),
      request("} {\"id\":2,\"method\":\"session.reset\"}"),
      request("}}"),
      request("} // a comment"),
      // Commas missing, leading, trailing or doubled; other breaks of structure.
      R"({"id":1 "method":"session.reset"})",
      R"({,"id":1,"method":"session.reset"})",
      request(",}"),
      request(",,\"x\":1}"),
      with_params("[,1]"),
      with_params("{,\"a\":1}"),
      with_params("[1,]"),
      with_params("[1 2]"),
      with_params("[}"),
      with_params("{\"a\" 1}"),
      request(""),
      R"({id:1,"method":"session.reset"})",
      R"({'id':1,'method':'session.reset'})",
      // Numbers and words outside JSON form.
      with_params("[01]"),
      with_params("[1.]"),
      with_params("[.5]"),
      with_params("[+1]"),
      with_params("[NaN]"),
      with_params("[tru]"),
      R"({"id":nul,"method":"session.reset"})",
      // Escapes that do not decode; lone surrogates.
      R"({"id":1,"method":"session.re\qset"})",
      with_params(R"({"text":"\x41"})"),
      with_params(R"({"text":"\u12"})"),
      with_params(R"({"text":"\ud800"})"),
      with_params(R"({"text":"\udc00x"})"),
      with_params(R"({"text":"\ud800\u0041"})"),
      R"({"id":"\ud800","method":"session.reset"})",
      // Ill-formed UTF-8 anywhere: id, method, key, value.
      "{\"id\":\"\xff\",\"method\":\"session.reset\"}",
      "{\"id\":1,\"method\":\"session.\xc3\x28\"}",
      request(",\"k\xff\":1}"),
      with_params("\"\xc0\xaf\""),
      with_params("\"\xed\xa0\x80\""),
      with_params("\"\xf4\x90\x80\x80\""),
      // Raw control bytes in strings and between tokens.
      "{\"id\":\"a\x01\x62\",\"method\":\"session.reset\"}",
      with_params("\"a\tb\""),
      request(std::string(",\"x\":\"a\0b\"}", 11)),
      request(",\x01\"x\":1}"),
      "\xef\xbb\xbf" + request("}"),
      // Nesting past the limit, closed and unclosed.
      with_params(std::string(129, '[') + std::string(129, ']')),
      with_params(std::string(100000, '[')),
      // Huge strings: one cut short, one on a line over the 16 MiB limit.
      with_params("\"" + std::string(1 << 20, 'a')),
      with_params("{\"text\":\"" + std::string((16 << 20) + 10, 'a') + "\"}"),
  };
  std::string input;
  for (const std::string& line : broken) input += line + "\n";
  input += R"({"jsonrpc":"2.0","id":99,"method":"session.history"})"
           "\n";
  test::write_file(project.path() / "in", input);
  const std::string dir = project.path().string();
  const auto r =
      test::run_command("cd '" + dir + "' && " + std::string(kNoKeys) + "'" + test::program_path() +
                        "' --provider deepseek --rpc <in >out 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  const auto answers = split_lines(test::read_file(project.path() / "out"));
  ASSERT_EQ(answers.size(), broken.size() + 1);

  std::string want;
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(platform::utf8_is_valid(answers[i])) << i;
    EXPECT_TRUE(json::json_check_text(answers[i])) << i << ": " << answers[i];
    want += i < broken.size() ? "[null,-32700]\n" : "[99,{\"messages\":[]}]\n";
  }
  // jq takes each line as text and parses it on its own: one whole value per line, or an
  // error in the output.
  const auto jq = test::run_command("cd '" + dir +
                                    "' && jq -R -c 'fromjson | [.id, (.error.code // .result)]' "
                                    "out 2>&1");
  EXPECT_EQ(jq.out, want);
}

// The server on claude-x at the scripted provider, fed the lines of `in` in `project`.
test::CommandResult serve_claude_x(const test::TempDir& project, test::ScriptedHttpServer& server) {
  return test::run_command("cd '" + project.path().string() + "' && " + std::string(kNoKeys) +
                           "ANTHROPIC_API_KEY=sk-test '" + test::program_path() +
                           "' --provider anthropic --model claude-x --no-session --url '" +
                           server.url("/v1/messages") + "' --rpc <in 2>&1");
}

// `session.model` with a bare model under a run that named its provider and
// address: the model changes and the provider stays, so the next prompt goes
// to the same address with the new model.
TEST(RpcLines, ABareModelKeepsTheRunsProviderAndAddress) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"Switched.", "", ""}})));
  test::write_file(
      project.path() / "in",
      R"({"jsonrpc":"2.0","id":1,"method":"session.model","params":{"target":"claude-y"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session.prompt","params":{"text":"hello"}})"
      "\n");
  const auto r = serve_claude_x(project, server);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(R"("id":1,"result":{"model":"claude-y","account":"anthropic",)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Name the provider"), std::string::npos) << r.out;
  ASSERT_EQ(server.requests().size(), 1u) << r.out;
  EXPECT_NE(server.requests()[0].body.find(R"("model":"claude-y")"), std::string::npos)
      << server.requests()[0].body;
}

// `session.model` moves the session onto the new model's effort as the settings of
// the run's configuration directory give it, not the level the old model ran at.
TEST(RpcLines, ASwitchTakesTheNewModelsEffortFromTheSettings) {
  test::TempHome home;
  test::TempDir project;
  test::write_file(home.config_dir() / "settings.toml", "[efforts]\nclaude-y = \"low\"\n");
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"Switched.", "", ""}})));
  test::write_file(
      project.path() / "in",
      R"({"jsonrpc":"2.0","id":1,"method":"session.model","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session.model","params":{"target":"claude-y"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"session.prompt","params":{"text":"hello"}})"
      "\n");
  const auto r = serve_claude_x(project, server);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      r.out.find(R"("id":1,"result":{"model":"claude-x","account":"anthropic","effort":"low"})"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("id":2,"result":{"model":"claude-y","account":"anthropic",)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("effort":"low"}})"), std::string::npos) << r.out;
  ASSERT_EQ(server.requests().size(), 1u) << r.out;
  EXPECT_NE(server.requests()[0].body.find(R"("model":"claude-y")"), std::string::npos)
      << server.requests()[0].body;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
