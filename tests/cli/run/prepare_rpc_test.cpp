// The program's JSON-RPC preparation end to end: a run without a key still
// serves and says why it has no model; a --replay file that cannot be read
// stops it before it serves; an interrupt during a turn ends it with 130 and
// its sentence; a model picked during a replayed run reads on in the recorded
// answers, and a pick of an account alone goes on its first saved model.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kNoKeys =
    "env -u DEEPSEEK_API_KEY -u ANTHROPIC_API_KEY -u OPENAI_API_KEY -u VEXMOOR_MODEL "
    "-u VEXMOOR_BASE_URL ";

TEST(RpcPrepare, WithoutAKeyTheServerStartsAndSaysWhyThereIsNoModel) {
  test::TempHome home;
  test::TempDir project;
  const auto r = test::run_command(
      "cd '" + project.path().string() + "' && printf '%s\\n' " +
      R"('{"jsonrpc":"2.0","id":1,"method":"tools.list"}' '{"jsonrpc":"2.0","id":2,"method":"session.mode","params":{}}')" +
      " | " + std::string(kNoKeys) + "'" + test::program_path() +
      "' --provider deepseek --rpc 2>/dev/null");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(
      r.out.find(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"there is no key)"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":2,"result":{"mode":)"), std::string::npos) << r.out;
}

TEST(RpcPrepare, AReplayFileThatCannotBeReadStopsItBeforeItServes) {
  test::TempHome home;
  const auto r = test::run_command(
      "printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":"
      "\"session.mode\"}' | '" +
      test::program_path() +
      "' --provider deepseek --replay /nonexistent/x.replay --rpc "
      "2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "vexmoor: /nonexistent/x.replay: No such file or directory\n");
}

// Every pick of a replayed run, whether or not its account has a key or an address of its own,
// is answered from the file in the picked provider's dialect: a stored Anthropic account at a
// loopback address hears nothing, and an OpenAI pick needs no key. An account named alone
// takes its provider's default model (the run does not read the saved ones), and a provider
// without one says so.
TEST(RpcPrepare, APickInAReplayedRunReadsOnInTheRecordedAnswers) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer elsewhere;
  elsewhere.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::anthropic_reply({{"From the network.", "", ""}}));
  });
  test::write_file(
      home.config_dir() / "auth.json",
      R"({"providers":{"anthropic":{"type":"api-key","key":"k-a","models":["saved-m"],"base":")" +
          elsewhere.url("") + R"("}}})");
  const std::string scenario = (project.path() / "picks.replay").string();
  test::write_file(scenario, test::chat_text_answer("First from the file.") + "=== next ===\n" +
                                 test::anthropic_reply({{"Second from the file.", "", ""}}) +
                                 "=== next ===\n" + test::chat_text_answer("Third from the file."));
  const auto line = [](int id, std::string_view method, std::string_view params) {
    return fmt::format(R"('{{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}}' )", id, method,
                       params);
  };
  const auto r = test::run_command(
      "cd '" + project.path().string() + "' && printf '%s\\n' " +
      line(1, "session.prompt", R"({"text":"one"})") +
      line(2, "session.model", R"({"target":"@anthropic"})") +
      line(3, "session.prompt", R"({"text":"two"})") +
      line(4, "session.model", R"({"target":"gpt-x@openai"})") +
      line(5, "session.prompt", R"({"text":"three"})") +
      line(6, "session.model", R"({"target":"@openai"})") + " | " + std::string(kNoKeys) +
      "ANTHROPIC_API_KEY=sk-env '" + test::program_path() +
      "' --provider deepseek --no-session --replay '" + scenario + "' --rpc 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(R"("id":1,"result":{"text":"First from the file.")"), std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(R"("id":2,"result":{"model":"claude-opus-5","account":"anthropic","endpoint":")" +
                 scenario + '"'),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("id":3,"result":{"text":"Second from the file.")"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("id":4,"result":{"model":"gpt-x","account":"openai")"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("id":5,"result":{"text":"Third from the file.")"), std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(
          R"("id":6,"error":{"code":-32000,"message":"provider openai has no default model: /model NAME@openai"})"),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A pick naming only an account goes on that account's first saved model: the answer names
// it, and the next prompt is sent with it.
TEST(RpcPrepare, APickOfAnAccountAloneGoesOnItsFirstSavedModel) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer deepseek;
  deepseek.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::chat_text_answer("Answered on deepseek."));
  });
  test::write_file(
      home.config_dir() / "auth.json",
      R"({"providers":{"deepseek":{"type":"api-key","key":"k-ds","models":["ds-second","ds-first"],"base":")" +
          deepseek.url("") + R"("}}})");
  const auto r = test::run_command(
      "cd '" + project.path().string() + "' && printf '%s\\n' " +
      R"('{"jsonrpc":"2.0","id":1,"method":"session.model","params":{"target":"@deepseek"}}' )" +
      R"('{"jsonrpc":"2.0","id":2,"method":"session.prompt","params":{"text":"hi"}}')" + " | " +
      std::string(kNoKeys) + "ANTHROPIC_API_KEY=sk-env '" + test::program_path() +
      "' --model claude-x@anthropic --no-session --rpc 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(R"("id":1,"result":{"model":"ds-second","account":"deepseek")"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("id":2,"result":{"text":"Answered on deepseek.")"), std::string::npos)
      << r.out;
  const auto asked = deepseek.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find(R"("model":"ds-second")"), std::string::npos) << asked[0].body;
}

// An account with no saved model, on a provider with no default, cannot be picked alone: the
// answer says how to name a model for it, with or without a key of its own, and the session
// stays on its model.
TEST(RpcPrepare, APickOfAnAccountWithNoModelToGoOnSaysHowToNameOne) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer deepseek;
  deepseek.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::chat_text_answer("Still on deepseek."));
  });
  test::write_file(
      home.config_dir() / "auth.json",
      R"({"providers":{"openai":{"type":"api-key","key":"k-oa"},"deepseek":{"type":"api-key","key":"k-ds","models":["ds-first"],"base":")" +
          deepseek.url("") + R"("}}})");
  const auto r = test::run_command(
      "cd '" + project.path().string() + "' && printf '%s\\n' " +
      R"('{"jsonrpc":"2.0","id":1,"method":"session.model","params":{"target":"@openai"}}' )" +
      R"('{"jsonrpc":"2.0","id":2,"method":"session.model","params":{"target":"@openai/env"}}' )" +
      R"('{"jsonrpc":"2.0","id":3,"method":"session.prompt","params":{"text":"hi"}}')" + " | " +
      std::string(kNoKeys) + "OPENAI_API_KEY=sk-env '" + test::program_path() +
      "' --model @deepseek --no-session --rpc 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  for (
      std::string_view expected :
      {R"("id":1,"error":{"code":-32000,"message":"provider openai has no default model: /model NAME@openai"})",
       R"("id":2,"error":{"code":-32000,"message":"provider openai has no default model: /model NAME@openai/env"})",
       R"("id":3,"result":{"text":"Still on deepseek.")"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) + "}]}\n\n";
}

TEST(RpcPrepare, AnInterruptDuringATurnEndsWith130AndItsSentence) {
  test::TempHome home;
  test::TempDir project;
  const std::string marker = "vx-rpcprep-" + std::to_string(::getpid());
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      chunk(
          R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"bash","arguments":"{\"command\":\"sleep 30; echo )" +
          marker + R"(\"}"}}]})") +
      chunk("{}", R"("tool_calls")") + "data: [DONE]\n\n"));
  server.push(test::event_stream_answer(chunk(R"({"role":"assistant","content":"stopped"})") +
                                        chunk("{}", R"("stop")") + "data: [DONE]\n\n"));

  int in[2], err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(err), 0);
  const std::string cmd = "cd '" + project.path().string() +
                          "' && DEEPSEEK_API_KEY=sk-test exec '" + test::program_path() +
                          "' --provider deepseek --url '" + server.url("/chat/completions") +
                          "' --yolo --rpc >/dev/null";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(err[1], 2);
    ::close(in[1]);
    ::close(err[0]);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(err[1]);
  const std::string prompt =
      R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"run it"}})"
      "\n";
  ASSERT_EQ(::write(in[1], prompt.data(), prompt.size()), static_cast<ssize_t>(prompt.size()));
  // The bracket keeps pgrep's own shell, whose command line holds the
  // pattern, from matching it.
  const std::string probe = "pgrep -f '[v]" + marker.substr(1) + "' >/dev/null";
  bool running = false;
  for (int i = 0; i < 200 && !running; ++i) {
    running = test::run_command(probe).status == 0;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(running);
  ::kill(pid, SIGINT);
  ::close(in[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 130);
  EXPECT_NE(text.find("vexmoor: interrupted: the turn was cancelled and its commands stopped\n"),
            std::string::npos)
      << text;
  EXPECT_NE(test::run_command(probe).status, 0) << "the command is stopped";
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
