// Words a person meets every day in the interactive session, end to end: the key table on
// F3, an interrupted ultra turn, the sidebar of a continued session and what its opening says
// of a damaged log, and a failing provider's lines in Russian. The real program in tmux
// against the scripted provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::have_tmux;
using test::TmuxRun;
using test::type_line;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// F1 says where F3 opens: on the models.
TEST(InteractiveWording, TheKeyTableSaysF3OpensOnTheModels) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("keys (F1")) << t.screen();
  // The table keeps its own lines: the row may stand further down.
  bool seen = false;
  for (int page = 0; page < 6 && !seen; ++page) {
    seen = t.wait_for_text("the models and accounts window on its Models", 2s);
    if (!seen) t.send_keys("PageDown");
  }
  ASSERT_TRUE(seen) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "on its Roles")) << t.screen();
  test::press_escape(t);
  test::quit(t);
}

// The person's own stop of an ultra turn is told as an interruption, in their language.
TEST(InteractiveWording, AnInterruptedUltraTurnSaysSo) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string settings;
    std::string interrupted;
    std::string ultra;
  };
  const Case cases[] = {
      {"sidebar = \"off\"\n", "⨯ interrupted", "◇ ultra · the turn was interrupted"},
      {"sidebar = \"off\"\nlanguage = \"ru\"\n", "⨯ прервано", "◇ ultra · ход был прерван"},
  };
  for (const Case& c : cases) {
    test::ScriptedHttpServer server;
    test::ScriptedAnswer slow =
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Late."), "", ""}}));
    slow.first_byte_delay = 20s;
    server.push(std::move(slow));
    test::TmuxOptions options;
    options.settings = c.settings;
    TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1", options);
    ASSERT_TRUE(t.wait_for([&] {
      return t.modes() == "111" && contains(t.screen(), "a coding agent for the terminal");
    })) << t.screen();
    type_line(t, "make the reader cache its pages");
    ASSERT_TRUE(t.wait_for([&] { return !server.requests().empty(); })) << t.screen();
    t.send_keys("C-c");
    ASSERT_TRUE(t.wait_for_text(c.interrupted)) << t.screen();
    ASSERT_TRUE(t.wait_for_text(c.ultra)) << t.screen();
    EXPECT_FALSE(contains(t.screen(), "did not end well")) << t.screen();
    test::quit(t);
  }
}

// A continued session is named by its first request until it has a title: it is no new one.
TEST(InteractiveWording, TheSidebarOfAContinuedSessionNamesIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Checked it."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "check the parser");
  ASSERT_TRUE(t.wait_for_text("Checked it.")) << t.screen();
  test::quit(t);
  const std::string env = test::home_env_words(t.home()) + " NO_COLOR=1";
  test::TmuxOptions options;
  options.directory = t.project();
  options.settings = "sidebar = \"auto\"\n";
  TmuxRun again(server.url("/v1/messages"), "-c --permission yolo", env, options);
  ASSERT_TRUE(again.wait_for_text("Checked it.")) << again.screen();
  ASSERT_TRUE(again.wait_for_text("vexmoor")) << again.screen();
  EXPECT_FALSE(contains(again.screen(), "new session")) << again.screen();
  test::quit(again);
}

// A provider that is slow, then overloaded, in Russian: the working line waits and retries in
// the interface's words, and the failure that ends the turn is headed in them, in the
// interface as in `-p`.
TEST(InteractiveWording, AFailingProviderIsToldInRussian) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  // The first two requests hold until the test has read the line that stands meanwhile.
  std::atomic<int> released{0};
  std::atomic<int> received{0};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest&) {
    const int n = ++received;
    for (int i = 0; i < 6000 && released < n && n <= 2; ++i) std::this_thread::sleep_for(10ms);
    return test::http_answer(
        529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
        {{"Content-Type", "application/json"}, {"retry-after", "0"}});
  });
  struct Release {
    std::atomic<int>& n;
    ~Release() { n = 1000; }
  } release{released};
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nlanguage = \"ru\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· готов")) << t.screen();
  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("ожидание провайдера")) << t.screen();
  released = 1;
  ASSERT_TRUE(t.wait_for_text("повтор (1/")) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "— провайдер ответил 529")) << t.screen();
  released = 1000;
  ASSERT_TRUE(t.wait_for_text("ошибка: провайдер ответил 529", 60s)) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "retrying")) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "error: ")) << t.screen();
  test::quit(t);

  const auto printed = test::run_command(
      "cd " + test::shell_quoted(t.project().string()) + " && env " +
      test::home_env_words(t.home()) + " ANTHROPIC_API_KEY=sk-test " +
      test::shell_quoted(test::program_path()) + " --model claude-x@anthropic --url " +
      test::shell_quoted(server.url("/v1/messages")) + " --no-session -p hello 2>&1");
  EXPECT_NE(printed.status, 0);
  EXPECT_TRUE(contains(printed.out, "ошибка: провайдер ответил 529: Overloaded")) << printed.out;
}

// A log damaged between two records still opens, and the opening says what was passed over.
TEST(InteractiveWording, AContinuedSessionSaysItPassedOverADamagedRecord) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  for (const char* answer : {"First answer.", "Second answer."})
    server.push(
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done(answer), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "one");
  ASSERT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  type_line(t, "two");
  ASSERT_TRUE(t.wait_for_text("Second answer.")) << t.screen();
  test::quit(t);
  std::filesystem::path log;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.home().data_dir()))
    if (e.path().extension() == ".jsonl" && contains(test::read_file(e.path()), "Second answer."))
      log = e.path();
  ASSERT_FALSE(log.empty());
  std::string text = test::read_file(log);
  text.insert(text.find('\n', text.find("First answer.")) + 1, "{\"id\": 9\n");
  test::write_file(log, text);

  test::TmuxOptions options;
  options.directory = t.project();
  TmuxRun again(server.url("/v1/messages"), "-c --permission yolo",
                test::home_env_words(t.home()) + " NO_COLOR=1", options);
  ASSERT_TRUE(again.wait_for_text("Second answer.")) << again.screen();
  ASSERT_TRUE(again.wait_for_text("; 1 damaged record passed over")) << again.screen();
  test::quit(again);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
