// A history that outgrows the model's window on the front ends without a screen: a refusal
// for size folds the history and the step goes again, on -p, on --json and on a continued
// session; a known window is not passed, however often a tool loop outgrows it in one turn; a
// message that alone passes a known window is refused before anything is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cli/front_program.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

const std::string kFoldSummary =
    "## Goal\nRead the log.\n## Constraints\nNone.\n## Decisions\nNone.\n## Files and Checks\n"
    "None.\n## Unresolved Issues\nNone.\n## Next Steps\nAnswer.\n<!-- compact:complete -->";

// A provider whose window is a request body size: a larger body is refused as too long, a
// summary request is answered with a summary, any other with a short answer.
struct SizedProvider {
  test::ScriptedHttpServer server;
  std::atomic<size_t> limit{1u << 30};

  SizedProvider() {
    server.set_handler([this](const test::ReceivedRequest& r) {
      if (r.body.size() > limit.load())
        return test::http_answer(
            400,
            R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}})");
      if (r.body.find("compact:complete") != std::string::npos)
        return test::event_stream_answer(test::anthropic_reply({{kFoldSummary, "", ""}}));
      return test::event_stream_answer(test::anthropic_reply({{"Answered.", "", ""}}));
    });
  }
  std::string args(const std::string& road) const {
    return "--provider anthropic --model claude-x --url '" + server.url("/v1/messages") + "' " +
           road;
  }
};

constexpr const char* kKey = "ANTHROPIC_API_KEY=sk-ant-test ";

// 40 KB piped in, past what the provider takes: the turn folds once the provider refuses it,
// the summary's copy shortens the message, the request goes again and is answered; the
// continued session goes on from the folded history, nothing of it refused again.
TEST(PrintFold, ARefusalForSizeFoldsAndTheContinuedSessionGoesOn) {
  for (const char* road : {"-p", "--json -p"}) {
    test::TempHome home;
    test::TempDir project;
    SizedProvider provider;
    auto first = test_front::run_program(project.path(), kKey, provider.args("-p hi"));
    ASSERT_EQ(first.status, 0) << first.err;
    const size_t base = provider.server.requests().at(0).body.size();
    provider.limit = base + 20000;
    test::write_file(project.path() / "big.log", std::string(40000, 'L'));

    auto big = test_front::run_program(project.path(), "cat big.log | " + std::string(kKey),
                                       provider.args(std::string("-c ") + road));
    EXPECT_EQ(big.status, 0) << road << "\n" << big.err << big.out;
    EXPECT_NE(big.out.find("Answered."), std::string::npos) << road << "\n" << big.out;
    const auto asked = provider.server.requests();
    ASSERT_GE(asked.size(), 4u) << big.err;
    EXPECT_GT(asked[1].body.size(), provider.limit.load()) << "the message went whole first";
    EXPECT_NE(asked.back().body.find("Read the log."), std::string::npos)
        << "the step went again over the summary";
    EXPECT_NE(asked.back().body.find("more bytes of this message were left out"),
              std::string::npos);

    const size_t before = asked.size();
    auto next = test_front::run_program(project.path(), kKey,
                                        provider.args(std::string("-c ") + road + " 'and now?'"));
    EXPECT_EQ(next.status, 0) << road << "\n" << next.err;
    EXPECT_NE(next.out.find("Answered."), std::string::npos) << road;
    EXPECT_EQ(provider.server.requests().size(), before + 1) << "no refusal, no fold";
  }
}

// With the window known, a message that alone passes it is said before it goes: nothing is
// sent, the run fails, and the session goes on as it was.
TEST(PrintFold, AMessageThatAlonePassesTheWindowIsNotSent) {
  for (const char* road : {"-p", "--json -p"}) {
    test::TempHome home;
    test::TempDir project;
    test::write_file(home.config_dir() / "settings.toml", "[windows]\n\"claude-x\" = 5000\n");
    SizedProvider provider;
    test::write_file(project.path() / "big.log", std::string(30000, 'L'));
    auto big = test_front::run_program(project.path(), "cat big.log | " + std::string(kKey),
                                       provider.args(road));
    EXPECT_EQ(big.status, 1) << road;
    EXPECT_NE((big.err + big.out)
                  .find("the message was not sent: at about 7500 tokens by its size it alone "
                        "passes the 5000-token window of claude-x"),
              std::string::npos)
        << road << "\n"
        << big.err << big.out;
    EXPECT_TRUE(provider.server.requests().empty()) << road;
  }
}

// A tool loop that outgrows a known window twice in one turn folds before each request that
// would pass it, and the answer comes; no request goes out past the window.
TEST(PrintFold, ATurnThatOutgrowsTheWindowTwiceFoldsTwice) {
  test::TempHome home;
  test::TempDir project;
  test::write_file(home.config_dir() / "settings.toml", "[windows]\n\"claude-x\" = 8000\n");
  for (const char* name : {"a", "b", "c"})
    test::write_file(project.path() / (std::string(name) + ".log"), std::string(20000, name[0]));
  test::ScriptedHttpServer server;
  std::atomic<int> taken{0};
  std::atomic<int> summaries{0};
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (r.body.find("compact:complete") != std::string::npos) {
      ++summaries;
      return test::event_stream_answer(test::anthropic_reply({{kFoldSummary, "", ""}}));
    }
    const int k = taken++;
    if (k < 3) {
      const std::string file = std::string(1, static_cast<char>('a' + k)) + ".log";
      return test::event_stream_answer(test::anthropic_calls(
          {{R"({"command":"cat )" + file + R"("})", "bash", "call_" + std::to_string(k)}}));
    }
    return test::event_stream_answer(test::anthropic_reply({{"Answered.", "", ""}}));
  });
  auto run = test_front::run_program(project.path(), kKey,
                                     "--provider anthropic --model claude-x --permission yolo "
                                     "--url '" +
                                         server.url("/v1/messages") + "' -p 'read the logs'");
  EXPECT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("Answered."), std::string::npos) << run.err << run.out;
  EXPECT_EQ(summaries.load(), 2) << "a fold before each request that would pass the window";
  for (const auto& r : server.requests())
    if (r.body.find("compact:complete") == std::string::npos)
      EXPECT_LT(r.body.size(), 45000u) << "no request carries three of the logs";
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
