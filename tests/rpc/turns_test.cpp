// session.prompt and session.goal through the server loop, over a recorded
// scenario in place of the network.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "ai/transport/replay.h"
#include "rpc/serve.h"
#include "rpc/serve_lines.h"
#include "support/chat_replies.h"
#include "support/temp_home.h"
#include "tools/goal_check.h"

namespace vx::rpc {
namespace VX_UNITY_ID {

std::string answer(std::string_view text) {
  return vx::test::chat_text_answer(text);
}

struct Server {
  core::AgentSession session;
  std::shared_ptr<ai::ReplayState> replay;
  RpcRun run;

  explicit Server(std::vector<std::string> answers) {
    session.choice.model = "deepseek-chat";
    session.choice.account = "deepseek";
    session.request.retry_ceiling = 0;
    session.services.cancel = platform::CancelFlag();
    session.services.goal_check = std::make_shared<tools::ShellGoalCheckRunner>();
    replay = std::make_shared<ai::ReplayState>(std::move(answers), ai::Wire::ChatCompletions);
    run.session = &session;
    run.backend = std::make_unique<ai::BackendRecord>(ai::ReplayBackend{replay});
  }

  std::vector<std::string> serve(const std::vector<std::string>& lines) {
    return test::serve_lines(run, lines);
  }
  // The one response among the lines (the line with an id).
  std::string response(const std::string& request) {
    for (const std::string& l : serve({request}))
      if (l.find(R"("id":1,)") != std::string::npos) return l;
    return "";
  }
};

std::string request(std::string_view method, std::string_view params) {
  return std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + std::string(method) +
         R"(","params":)" + std::string(params) + "}";
}

std::string error_line(int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","id":1,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         std::string(message) + "\"}}";
}

TEST(RpcTurns, PromptRunsATurnWithProgressThenAnswers) {
  for (std::string_view attachments : {"", R"(,"attachments":null)", R"(,"attachments":[])"}) {
    Server server({answer("Hello.")});
    const auto lines = server.serve({request(
        "session.prompt", std::string(R"({"text":"hi")") + std::string(attachments) + "}")});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        R"({"jsonrpc":"2.0","method":"session.progress","params":{"kind":"text","text":"Hello."}})");
    EXPECT_NE(lines[lines.size() - 2].find(R"("kind":"step_end","stop":"end_turn")"),
              std::string::npos);
    EXPECT_EQ(
        lines.back(),
        R"({"jsonrpc":"2.0","id":1,"result":{"text":"Hello.","stop":"end_turn","steps":1,"usage":{"input":10,"output":2,"cache_read":0,"cache_write":0}}})");
    ASSERT_EQ(server.session.conversation.history.size(), 2u);
  }
}

TEST(RpcTurns, PromptRefusalsChangeNothing) {
  vx::test::TempDir dir;
  const std::string missing = (dir.path() / "gone.png").string();
  const std::string shape =
      "`attachments` is an array of objects {\\\"path\\\": \\\"\xE2\x80\xA6\\\"}";
  struct Case {
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {"{}", error_line(-32602, "the `text` parameter is required")},
      {"[]", error_line(-32602, "the `text` parameter is required")},
      {R"({"text":3})", error_line(-32602, "the `text` parameter is required")},
      {R"({"text":"hi","attachments":[{"path":1}]})", error_line(-32602, shape)},
      {R"({"text":"hi","attachments":["a.png"]})", error_line(-32602, shape)},
      {R"({"text":"hi","attachments":{"path":"a.png"}})", error_line(-32602, shape)},
      {R"({"text":"hi","attachments":[{"path":")" + missing + R"("}]})",
       error_line(-32602, missing + ": no such file")},
      {R"({"text":"hi","attachments":[{"path":")" + std::string(5000, 'a') + R"("}]})",
       error_line(-32602, std::string(100, 'a') + "\xE2\x80\xA6: the path is longer than " +
                              std::to_string(PATH_MAX) + " bytes")},
  };
  for (const Case& c : cases) {
    Server server({answer("never")});
    EXPECT_EQ(server.response(request("session.prompt", c.params)), c.want) << c.params;
    EXPECT_TRUE(server.session.conversation.history.empty());
    EXPECT_TRUE(server.replay->requests().empty());
  }
  Server none({});
  none.run.backend.reset();
  none.run.no_backend = "there is no key for deepseek";
  EXPECT_EQ(none.response(request("session.prompt", R"({"text":"hi"})")),
            error_line(-32000, "there is no key for deepseek"));
}

TEST(RpcTurns, TheSameAttachmentWrittenTwoWaysLoadsOnce) {
  vx::test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "img");
  // A 1x1 PNG: signature, IHDR, IDAT, IEND.
  const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d, 0xb4, 0x00,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  std::ofstream(dir.path() / "img" / "dot.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png), sizeof png);
  const std::string base = dir.path().string();
  Server server({answer("A dot.")});
  const std::string response = server.response(request(
      "session.prompt", R"({"text":"what is it?","attachments":[{"path":")" + base +
                            R"(/img//dot.png"},{"path":")" + base + R"(/./img/dot.png"}]})"));
  EXPECT_NE(response.find(R"("text":"A dot.")"), std::string::npos) << response;
  ASSERT_FALSE(server.session.conversation.history.empty());
  size_t images = 0;
  for (const ai::ContentItem& it : server.session.conversation.history.front().items)
    images += it.kind == ai::ItemKind::Image;
  EXPECT_EQ(images, 1u);
}

TEST(RpcTurns, GoalParametersAndStates) {
  struct Case {
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {"{}", R"({"jsonrpc":"2.0","id":1,"result":{"state":"none"}})"},
      {R"({"resume":true})", error_line(-32000, "there is no goal to resume")},
      {"[]", error_line(-32602, "broken parameters")},
      {R"({"turns":-1})", error_line(-32602, "`turns` is a count")},
      {R"({"turns":4294967296})", error_line(-32602, "`turns` is a count")},
      {R"({"slice":1.5})", error_line(-32602, "`slice` is a count")},
      {R"({"text":null})", error_line(-32602, "`text` is a string")},
      {R"({"clear":1,"text":2})", error_line(-32602, "`clear` is true or false")},
      {R"({"clear":true,"text":"x"})", R"({"jsonrpc":"2.0","id":1,"result":{"state":"none"}})"},
      {R"({"text":"   "})",
       error_line(-32602, "a goal needs its condition: `/goal all tests in crates/auth pass`")},
  };
  for (const Case& c : cases) {
    Server server({});
    EXPECT_EQ(server.response(request("session.goal", c.params)), c.want) << c.params;
  }
}

// The judge's answer that the goal holds, with its evidence.
const char* const kJudgedMet =
    R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"tests\",\"evidence\":\"ran\"}]})";

TEST(RpcTurns, GoalSlicesRunJudgeAndReport) {
  // Without a check the judge decides; the model's closing line alone does
  // not. One turn by default.
  Server met({answer("Tests pass now.\\nGOAL: done"), answer(kJudgedMet)});
  auto lines = met.serve({request("session.goal", R"({"text":"tests pass","slice":0})")});
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      lines[0],
      R"({"jsonrpc":"2.0","method":"session.progress","params":{"kind":"goal","state":"set","text":"tests pass","turns":0,"minutes":0,"dollars":"unpriced"}})");
  EXPECT_NE(
      lines[lines.size() - 2].find(R"("kind":"goal","state":"checked","turn":1,"verdict":"met")"),
      std::string::npos)
      << lines[lines.size() - 2];
  EXPECT_TRUE(lines.back().starts_with(
      R"({"jsonrpc":"2.0","id":1,"result":{"state":"met","turn":1,"ran_ms":)"))
      << lines.back();
  EXPECT_TRUE(lines.back().ends_with(R"(,"text":"tests pass"}})")) << lines.back();

  // A failing check command keeps the goal running; the turns ceiling stops it.
  Server capped({answer("Trying."), answer("Trying again."), answer("Once more.")});
  const std::string r = capped.response(request(
      "session.goal", R"({"text":"the file exists","check":"exit 3","turns":2,"slice":3})"));
  EXPECT_NE(r.find(R"("state":"stopped","turn":2,)"), std::string::npos) << r;
  EXPECT_NE(r.find(R"("why":"turns")"), std::string::npos) << r;
  EXPECT_EQ(capped.replay->requests().size(), 2u);

  // Resume with a larger ceiling runs the slice's one turn more.
  const std::string resumed =
      capped.response(request("session.goal", R"({"resume":true,"turns":5})"));
  EXPECT_NE(resumed.find(R"("state":"running","turn":3,)"), std::string::npos) << resumed;

  // A reset starts a new conversation without the goal.
  capped.serve({request("session.reset", "{}")});
  EXPECT_TRUE(capped.session.conversation.history.empty());
  EXPECT_EQ(capped.response(request("session.goal", "{}")),
            R"({"jsonrpc":"2.0","id":1,"result":{"state":"none"}})");
}

TEST(RpcTurns, AGoalTurnWhoseWindowOverflowedIsFoldedAndTold) {
  const std::string overflow =
      "data: {\"error\":{\"message\":\"prompt is too long\",\"type\":\"invalid_request_error\"}}"
      "\n\n";
  Server server({answer("Read the code."), answer(R"({\"verdict\":\"not_yet\"})"), overflow,
                 answer("## Goal\\nx\\n## Constraints\\nx\\n## Decisions\\nx\\n## Files and "
                        "Checks\\nx\\n## Unresolved Issues\\nx\\n## Next Steps\\nx\\n<!-- "
                        "compact:complete -->"),
                 answer("GOAL: done"), answer(kJudgedMet)});
  const auto lines = server.serve({request("session.goal", R"({"text":"tests pass","slice":2})")});
  const auto at = [&](std::string_view part) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
  };
  const size_t fold = at(R"("kind":"fold")");
  const size_t met = at(R"("turn":2,"verdict":"met")");
  const size_t note =
      at(R"("kind":"note","text":"the window overflowed mid-turn: the history is folded)");
  ASSERT_LT(fold, lines.size());
  EXPECT_LT(fold, met);
  EXPECT_LT(met, note);
  ASSERT_LT(note, lines.size());
  EXPECT_TRUE(
      lines.back().starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"state":"met","turn":2,)"))
      << lines.back();
}

// The client closed its end: the first failed notification stops the rest,
// the turn still finishes, and the server ends with the error unanswered.
TEST(RpcTurns, AFailedNotificationEndsTheServerWithoutAnAnswer) {
  Server server({answer("Hello.")});
  size_t writes = 0;
  auto streams = std::make_shared<RpcStreams>();
  bool fed = false;
  streams->read_line = [&]() -> std::expected<std::optional<std::string>, StreamError> {
    if (fed) return std::optional<std::string>();
    fed = true;
    return std::optional<std::string>(request("session.prompt", R"({"text":"hi"})"));
  };
  streams->write_line = [&](std::string_view) -> std::expected<void, StreamError> {
    ++writes;
    return std::unexpected(
        StreamError{StreamError::Kind::PeerGone, "standard output: Broken pipe"});
  };
  auto served = run_rpc_server(server.run, streams);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message, "standard output: Broken pipe");
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(server.session.conversation.history.size(), 2u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::rpc
