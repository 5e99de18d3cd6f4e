// What the program learned or the person saved holds from then on: in the session's later
// writes, in the next process and after -c. The real program against the scripted Anthropic
// provider on 127.0.0.1, in tmux and in print mode; settings.toml, models.toml and the
// provider's request log are read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::TmuxRun;

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A field erased in the settings window and saved leaves settings.toml; the session's next
// write of another key does not bring it back from the record it held, and the next process
// runs with the default: clearing, which the erased "off" had stopped, is asked for again.
TEST(KeptSettings, AFieldErasedInTheSettingsWindowStaysErased) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}}));
  });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\n# mine\nclear_tools = 0\n";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  const auto path = t.home().config_dir() / "settings.toml";
  ASSERT_TRUE(t.wait_for_text("· ready", 30s)) << t.screen();

  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┌ settings ──────┬ Models", 30s)) << t.screen();
  t.send_keys("Tab Tab Tab Tab Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Session", 30s)) << t.screen();
  for (int i = 0; i < 20 && !has(t.screen(), "› Clear tool results"); ++i) {
    t.send_keys("Down");
    t.wait_for_text("› Clear tool results", 300ms);
  }
  ASSERT_TRUE(t.wait_for_text("› Clear tool results", 30s)) << t.screen();
  // The card's "Back to the default" erases the value.
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("[ Back to the default ]", 30s)) << t.screen();
  t.send_keys("Down");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Clear tool results   ↻ 100k", 30s)) << t.screen();
  t.send_keys("C-s");
  ASSERT_TRUE(t.wait_for([&] { return !has(test::read_file(path), "clear_tools"); }, 30s))
      << test::read_file(path);
  EXPECT_EQ(test::read_file(path), "sidebar = \"off\"\n# mine\n");
  test::press_escape(t);
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┌ settings")) << t.screen();

  // Another key written by the session: the erased one stays out.
  test::type_line(t, "/follow-ups off");
  ASSERT_TRUE(t.wait_for([&] { return has(test::read_file(path), "follow_ups"); }, 30s))
      << test::read_file(path);
  EXPECT_FALSE(has(test::read_file(path), "clear_tools")) << test::read_file(path);
  test::type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("Done.", 30s)) << t.screen();
  EXPECT_TRUE(has(server.requests().back().body, "context_management"))
      << server.requests().back().body;
  test::quit(t);
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); }, 30s)) << t.screen();

  // The next process, and that process continued with -c, in the same home.
  for (const std::string args : {"-p again", "-c -p more"}) {
    const auto r = test::run_command(
        "cd " + test::shell_quoted(t.project().string()) + " && ANTHROPIC_API_KEY=sk-test " +
        test::shell_quoted(test::program_path()) + " --model claude-x@anthropic --url " +
        test::shell_quoted(server.url("/v1/messages")) + " " + args + " 2>&1");
    ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
    EXPECT_TRUE(has(server.requests().back().body, "context_management"))
        << args << "\n"
        << server.requests().back().body;
  }
  EXPECT_FALSE(has(test::read_file(path), "clear_tools")) << test::read_file(path);
}

// A model list the program fetched for an account at its own address is written into
// models.toml and read by the next process, which asks the provider for none.
TEST(KeptSettings, AFetchedModelListServesTheNextProcess) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (r.target.starts_with("/v1/models"))
      return test::http_answer(
          200, R"({"data":[{"id":"claude-x"},{"id":"claude-fetched"}],"has_more":false})",
          {{"Content-Type", "application/json"}});
    return test::event_stream_answer(test::anthropic_reply({{"Done.", "", ""}}));
  });
  test::write_file(home.config_dir() / "auth.json",
                   R"({"providers":{"anthropic/a1":{"type":"api-key","key":"k-a1","base":")" +
                       server.url("") + R"("}}})");
  auto run = [&](const std::string& args) {
    return test::run_command("cd " + test::shell_quoted(project.path().string()) +
                             " && env -u ANTHROPIC_API_KEY " +
                             test::shell_quoted(test::program_path()) +
                             " --provider anthropic/a1 --model claude-x " + args + " 2>&1");
  };
  auto lists_asked = [&] {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.starts_with("/v1/models") ? 1 : 0;
    return n;
  };
  const auto first = run("-p hi");
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_GT(lists_asked(), 0u) << "the first run has no list and asks for one";
  const size_t asked = lists_asked();
  EXPECT_TRUE(has(test::read_file(home.config_dir() / "models.toml"), "claude-fetched"))
      << test::read_file(home.config_dir() / "models.toml");
  for (const std::string args : {"-p again", "--json again", "-c -p more"}) {
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
    EXPECT_EQ(lists_asked(), asked) << args;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
