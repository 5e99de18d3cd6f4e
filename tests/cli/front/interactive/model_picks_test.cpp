// Picks of another model in the interactive session, end to end: an account
// named alone goes on its first saved model, shown as sent; a replayed run's
// picks read on in the recorded answers, whatever key or address the picked
// account has. The real program in tmux against the scripted provider on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "support/anthropic_replies.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

// The model named in each chat request the server was sent, joined with ";".
std::string chat_models(const test::ScriptedHttpServer& s) {
  std::string out;
  for (const auto& r : s.requests()) {
    if (r.target.find("chat/completions") == std::string::npos) continue;
    const auto at = r.body.find("\"model\":\"");
    if (at != std::string::npos)
      out += r.body.substr(at + 9, r.body.find('"', at + 9) - at - 9) + ";";
  }
  return out;
}

TEST(InteractiveModelPicks, AnAccountNamedAloneGoesOnItsFirstSavedModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer start;  // the run's own address; asked nothing here
  test::ScriptedHttpServer deepseek;
  deepseek.set_handler([](const test::ReceivedRequest& r) {
    if (r.target.find("chat/completions") == std::string::npos)
      return test::http_answer(200, R"({"data":[{"id":"ds-second"},{"id":"ds-first"}]})",
                               {{"content-type", "application/json"}});
    return test::event_stream_answer(
        test::chat_text_answer(test::ultra_done_escaped("Answered on deepseek.")));
  });
  test::TmuxOptions options;
  options.config_files = {
      {"auth.json",
       R"({"providers":{"deepseek":{"type":"api-key","key":"k-ds","models":["ds-second","ds-first"],"base":")" +
           deepseek.url("") + R"("}}})"}};
  TmuxRun t(start.url("/v1/messages"), "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for_text("claude-x@anthropic · ready")) << t.screen();
  type_line(t, "/model @deepseek");
  ASSERT_TRUE(t.wait_for_text("the model is now ds-second@deepseek")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("ds-second@deepseek · ready")) << t.screen();
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Answered on deepseek.")) << t.screen();
  EXPECT_EQ(chat_models(deepseek), "ds-second;");
  EXPECT_TRUE(start.requests().empty());
  test::quit(t);
}

// The run starts on deepseek's dialect; the file's next answers are an Anthropic stream and an
// OpenAI one, read as each pick speaks. The stored Anthropic account's own address hears
// nothing, and OpenAI needs no key.
TEST(InteractiveModelPicks, APickInAReplayedRunReadsOnInTheRecordedAnswers) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer elsewhere;
  elsewhere.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("From the network."), "", ""}}));
  });
  test::TempDir files;
  const std::string scenario = (files.path() / "picks.replay").string();
  test::write_file(scenario,
                   test::anthropic_reply({{test::ultra_done("Read as Anthropic."), "", ""}}) +
                       "=== next ===\n" +
                       test::chat_text_answer(test::ultra_done_escaped("Read as OpenAI.")));
  test::TmuxOptions options;
  options.model_args = "--provider deepseek --replay " + test::shell_quoted(scenario);
  options.config_files = {
      {"auth.json", R"({"providers":{"anthropic":{"type":"api-key","key":"k-a","base":")" +
                        elsewhere.url("") + R"("}}})"}};
  TmuxRun t("", "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for_text("@deepseek · ready")) << t.screen();
  type_line(t, "/model claude-x@anthropic");
  ASSERT_TRUE(t.wait_for_text("the model is now claude-x@anthropic")) << t.screen();
  type_line(t, "one");
  ASSERT_TRUE(t.wait_for_text("Read as Anthropic.")) << t.screen();
  type_line(t, "/model gpt-x@openai");
  ASSERT_TRUE(t.wait_for_text("the model is now gpt-x@openai")) << t.screen();
  type_line(t, "two");
  ASSERT_TRUE(t.wait_for_text("Read as OpenAI.")) << t.screen();
  EXPECT_TRUE(elsewhere.requests().empty());
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
