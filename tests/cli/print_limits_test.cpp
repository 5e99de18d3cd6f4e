// A goal run in print mode that meets a usage limit: the provider on 127.0.0.1
// answers 429 "usage limit reached", the settings' fallback chain names an
// account of a second loopback provider, and the same goal turn goes on there.
#include <gtest/gtest.h>

#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::string chunk(std::string_view delta, std::string_view finish) {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) + "}]}\n\n";
}

std::string text_answer(std::string_view text) {
  return chunk(std::string(R"({"role":"assistant","content":")") + std::string(text) + R"("})",
               "null") +
         chunk("{}", R"("stop")") + "data: [DONE]\n\n";
}

// Two providers on 127.0.0.1: the first answers 429 "usage limit reached", the
// second (an account named by the settings' fallback chain) ends the goal.
struct LimitedWorld {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer first;
  test::ScriptedHttpServer second;

  LimitedWorld() {
    first.push(test::http_answer(
        429, R"({"error":{"type":"usage_limit_reached","message":"usage limit reached"}})",
        {{"Content-Type", "application/json"}}));
    second.push(test::event_stream_answer(text_answer("Green on the spare.\\nGOAL: done")));
    test::write_file(
        home.config_dir() / "auth.json",
        R"({"providers":{"custom/spare":{"type":"api-key","key":"k","api":"openai","base":")" +
            second.url("/v1") + R"("}}})");
    test::write_file(home.config_dir() / "settings.toml",
                     "fallback = [\"spare-model@custom/spare\"]\n");
  }

  test::CommandResult run(const std::string& args) {
    return test::run_command("cd '" + project.path().string() + "' && DEEPSEEK_API_KEY=sk-test '" +
                             test::program_path() + "' --provider deepseek --url '" +
                             first.url("/chat/completions") + "' " + args);
  }

  // The spare account was asked the same question, with its own model.
  void expect_moved() {
    ASSERT_EQ(first.requests().size(), 1u);
    const auto moved = second.requests();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0].body.find("tests pass"), std::string::npos);
    EXPECT_NE(moved[0].body.find("spare-model"), std::string::npos);
  }
};

constexpr std::string_view kFellBack =
    "@deepseek → spare-model@custom/spare — the account's limit is reached";

TEST(PrintLimits, AGoalFallsBackAlongTheChainAtAUsageLimit) {
  LimitedWorld w;
  const auto r = w.run("--goal 'tests pass' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kFellBack), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("· goal met · 1 turn"), std::string::npos) << r.out;
  w.expect_moved();
}

TEST(PrintLimits, AGoalSliceOverJsonRpcFallsBackToo) {
  LimitedWorld w;
  const auto r = w.run(
      "--rpc 2>&1 <<'END'\n"
      R"({"jsonrpc":"2.0","id":1,"method":"session.goal","params":{"text":"tests pass","slice":0}})"
      "\nEND\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kFellBack), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("id":1,"result":{"state":"met")"), std::string::npos) << r.out;
  w.expect_moved();
}

}  // namespace
}  // namespace vx::cli
