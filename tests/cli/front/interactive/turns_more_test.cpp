// The interactive session around its turns, end to end in tmux against the
// scripted provider: side questions (/btw) asked during a turn and between
// turns, with their read-only tools decided by the permission engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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

bool is_side(const test::ReceivedRequest& r) {
  return r.body.find("<btw>") != std::string::npos;
}

TEST(InteractiveTurnsMore, ASideQuestionIsAnsweredAsideAndOnlyReadsWhatItMay) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::atomic<bool> release{false};
  std::atomic<int> side_count{0};
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (!is_side(r)) {
      // The main turn answers only once the test lets it.
      for (int i = 0; i < 1500 && !release.load(); ++i) std::this_thread::sleep_for(10ms);
      return test::event_stream_answer(
          test::anthropic_reply({{test::ultra_done("Main answer done."), "", ""}}));
    }
    switch (++side_count) {
      case 1:
        return test::event_stream_answer(
            test::anthropic_calls({{R"({"path":".env"})", "read", "t1"}}));
      case 2:
        return test::event_stream_answer(
            test::anthropic_calls({{R"({"path":"../x"})", "read", "t2"}}));
      case 3:
        return test::event_stream_answer(
            test::anthropic_reply({{"Here is a small project.", "", ""}}));
      case 4:
        return test::event_stream_answer(
            test::anthropic_calls({{R"({"command":"ls"})", "bash", "t3"}}));
      default:
        // The model's own output ceiling ends this one.
        return test::event_stream_answer(
            test::anthropic_reply({{"Asked between turns.", "", ""}}, "max_tokens"));
    }
  });
  // The session's deny rule holds for a side question's calls too.
  test::TmuxOptions options;
  options.config_files = {{"permissions.toml", "deny = [\"read(.env)\"]\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  std::ofstream(t.project() / ".env") << "TOKEN=sidecar-secret-5521\n";
  std::ofstream(t.project().parent_path() / "x") << "outside\n";
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(server.wait_for_requests(1, 15s));

  // During the turn: the answer streams into the side window while the turn
  // still works.
  t.send_keys("-l '/btw what is here?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Here is a small project.")) << t.screen();
  EXPECT_NE(t.screen().find("side question"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("Esc interrupts"), std::string::npos) << t.screen();

  // A further question whose model wants bash: the answer ends there.
  t.send_keys("-l '/btw and now?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("it wanted to run bash")) << t.screen();

  release = true;
  ASSERT_TRUE(t.wait_for_text("Main answer done.")) << t.screen();
  // Between turns the worker builds the request the question goes with.
  t.send_keys("-l '/btw one more?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Asked between turns.")) << t.screen();
  EXPECT_TRUE(t.wait_for_text(" s · cut at its length")) << t.screen();

  std::vector<test::ReceivedRequest> side;
  std::vector<test::ReceivedRequest> main;
  for (auto& r : server.requests()) (is_side(r) ? side : main).push_back(r);
  ASSERT_EQ(side.size(), 5u);
  ASSERT_EQ(main.size(), 1u);
  for (const auto& r : server.requests())
    EXPECT_EQ(r.body.find("sidecar-secret-5521"), std::string::npos) << r.body;
  for (const auto& r : side) {
    EXPECT_EQ(r.body.find("vexmoor-follow-ups"), std::string::npos) << r.body;
    // The question goes after the conversation the turn sent.
    EXPECT_NE(r.body.find("\"hi\""), std::string::npos) << r.body;
  }
  // .env was refused by the permission engine, ../x by the working directory.
  EXPECT_NE(side[1].body.find("call not permitted"), std::string::npos) << side[1].body;
  EXPECT_NE(side[2].body.find("is not inside the working directory"), std::string::npos)
      << side[2].body;
  // The earlier questions travel with the next one; the one cut at bash has
  // no answer.
  EXPECT_NE(side[4].body.find("Here is a small project."), std::string::npos) << side[4].body;
  EXPECT_NE(side[4].body.find("(no answer)"), std::string::npos) << side[4].body;
  EXPECT_NE(side[4].body.find("Main answer done."), std::string::npos) << side[4].body;
  // Nothing of the side questions joined the conversation.
  EXPECT_EQ(t.session_logs().find("<btw>"), std::string::npos);
}

// The side question's own keys: a follow-up typed while an answer is still
// coming stays in its line with a notice (gone once the answer is whole) and
// goes with Enter; Esc closes the window and drops its thread, so the next
// /btw starts afresh; Ctrl+K keeps the questions and answers in the
// transcript; Enter on an empty line and Ctrl+C close the window.
TEST(InteractiveTurnsMore, TheSideQuestionKeepsAFollowUpAndItsKeysWork) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::atomic<bool> release{false};
  std::atomic<int> side_count{0};
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (!is_side(r))
      return test::event_stream_answer(
          test::anthropic_reply({{test::ultra_done("Main."), "", ""}}));
    static constexpr const char* kAnswers[] = {"First side answer.", "Second side answer.",
                                               "Third side answer.", "Fourth side answer."};
    const int n = ++side_count;
    if (n == 1)
      for (int i = 0; i < 3000 && !release.load(); ++i) std::this_thread::sleep_for(10ms);
    return test::event_stream_answer(
        test::anthropic_reply({{kAnswers[std::min(n, 4) - 1], "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "/btw what is here?");
  ASSERT_TRUE(t.wait_for_text("side question")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(1, 15s));
  test::type_line(t, "and then?");
  ASSERT_TRUE(t.wait_for_text("the answer is still coming: wait for it, or Esc")) << t.screen();
  EXPECT_NE(t.screen().find("btw › and then?"), std::string::npos) << t.screen();
  release = true;
  ASSERT_TRUE(t.wait_for_text("First side answer.")) << t.screen();
  EXPECT_TRUE(test::gone(t, "the answer is still coming")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Second side answer.")) << t.screen();
  ASSERT_EQ(side_count.load(), 2);

  test::press_escape(t);
  ASSERT_TRUE(test::gone(t, "side question")) << t.screen();
  test::type_line(t, "/btw and a third?");
  ASSERT_TRUE(t.wait_for_text("› and a third?")) << t.screen();
  EXPECT_EQ(t.screen().find("what is here?"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("Second side answer."), std::string::npos) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Third side answer.")) << t.screen();
  test::type_line(t, "and a fourth?");
  ASSERT_TRUE(t.wait_for_text("Fourth side answer.")) << t.screen();

  t.send_keys("C-k");
  ASSERT_TRUE(test::gone(t, "side question")) << t.screen();
  for (const char* row : {"btw › and a third?", "  Third side answer.", "btw › and a fourth?",
                          "  Fourth side answer."})
    EXPECT_TRUE(t.wait_for_text(row)) << row << "\n" << t.screen();
  EXPECT_EQ(t.screen().find("what is here?"), std::string::npos) << t.screen();
  // The closed thread travels with none of the later questions; the open one does.
  std::vector<test::ReceivedRequest> side;
  for (auto& r : server.requests())
    if (is_side(r)) side.push_back(r);
  ASSERT_EQ(side.size(), 4u);
  EXPECT_NE(side[1].body.find("First side answer."), std::string::npos) << side[1].body;
  for (std::size_t i = 2; i < side.size(); ++i) {
    EXPECT_EQ(side[i].body.find("what is here?"), std::string::npos) << side[i].body;
    EXPECT_EQ(side[i].body.find("Second side answer."), std::string::npos) << side[i].body;
  }
  EXPECT_NE(side[3].body.find("Third side answer."), std::string::npos) << side[3].body;

  test::type_line(t, "/btw");
  ASSERT_TRUE(t.wait_for_text("type a question and press Enter")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(test::gone(t, "side question")) << t.screen();
  test::type_line(t, "/btw");
  ASSERT_TRUE(t.wait_for_text("side question")) << t.screen();
  t.send_keys("C-c");
  ASSERT_TRUE(test::gone(t, "side question")) << t.screen();
  EXPECT_EQ(t.modes(), "111");
  test::quit(t);
}

// A paragraph whose line feed has not come is shown as it grows: folded to the width, its
// newest words on the screen while the provider is still sending.
TEST(InteractiveTurnsMore, AParagraphStillArrivingShowsItsNewestWords) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::string paragraph = "Alpha-head";
  for (int i = 0; i < 30; ++i) paragraph += " word" + std::to_string(i);
  paragraph += " omega-tail";
  test::ScriptedHttpServer server;
  std::atomic<int> count{0};
  server.set_handler([&](const test::ReceivedRequest&) {
    if (++count > 1)
      return test::event_stream_answer(test::anthropic_reply({{"Stopped.\nULTRA: done", "", ""}}));
    // The answer's start and one long delta, then nothing: the stream stays open.
    std::string events = test::anthropic_reply({{paragraph, "", ""}});
    events.resize(events.find("data: {\"type\":\"content_block_stop\""));
    test::ScriptedAnswer a = test::event_stream_answer(events);
    a.bytes.resize(a.bytes.size() - std::string_view("0\r\n\r\n").size());
    a.hang = true;
    return a;
  });
  test::TmuxOptions options;
  options.columns = 60;
  options.rows = 15;
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "tell me");
  ASSERT_TRUE(t.wait_for_text("omega-tail")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("Alpha-head word0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("word15"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Esc interrupts"), std::string::npos) << screen;
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("· ready", std::chrono::seconds(30))) << t.screen();
  test::quit(t);
}

// `-c` opens the interface on the earlier exchange of the project's last
// session: the person's message and the answer are on the screen again.
TEST(InteractiveTurnsMore, ContinuingShowsTheEarlierExchange) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer here."), "", ""}})));
  TmuxRun first(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(first.wait_for([&] { return first.modes() == "111"; })) << first.screen();
  first.send_keys("-l 'remember the lighthouse'");
  first.send_keys("Enter");
  ASSERT_TRUE(first.wait_for_text("First answer here.")) << first.screen();
  first.send_keys("C-c");
  first.send_keys("C-c");
  ASSERT_TRUE(first.wait_for([&] { return first.ended(); })) << first.screen();

  // The same home and project as the first run.
  const auto& h = first.home();
  const std::string env = "HOME=" + test::shell_quoted(h.home().string()) +
                          " XDG_CONFIG_HOME=" + test::shell_quoted((h.root() / "config").string()) +
                          " XDG_DATA_HOME=" + test::shell_quoted((h.root() / "data").string()) +
                          " XDG_STATE_HOME=" + test::shell_quoted((h.root() / "state").string());
  test::TmuxOptions options;
  options.directory = first.project();
  TmuxRun again(server.url("/v1/messages"), "-c --permission ask", env, options);
  ASSERT_TRUE(again.wait_for([&] { return again.modes() == "111"; })) << again.screen();
  ASSERT_TRUE(again.wait_for_text("First answer here.")) << again.screen();
  EXPECT_NE(again.screen().find("remember the lighthouse"), std::string::npos) << again.screen();
}

// The side question's footer through the real program: what it read, how
// much of it came from the cache, and what it wrote.
TEST(InteractiveTurnsMore, ASideAnswersFooterTellsItsTokens) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (!is_side(r))
      return test::event_stream_answer(
          test::anthropic_reply({{test::ultra_done("Main answer done."), "", ""}}));
    std::string reply = test::anthropic_reply({{"Small.", "", ""}});
    auto swap = [&](const std::string& from, const std::string& to) {
      reply.replace(reply.find(from), from.size(), to);
    };
    swap(R"("input_tokens":10,)", R"("input_tokens":2345,"cache_read_input_tokens":10000,)");
    swap(R"("output_tokens":5)", R"("output_tokens":234)");
    return test::event_stream_answer(reply);
  });
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Main answer done.")) << t.screen();
  t.send_keys("-l '/btw how big?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("input 12.3k, 81% cached \xC2\xB7 answer 234 \xC2\xB7 ", 30s))
      << t.screen();
}

// A side answer of several lines: each line is a row of its own in the
// window, none joined by a shown line feed.
TEST(InteractiveTurnsMore, ASideAnswersLinesAreRowsOfTheirOwn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (is_side(r))
      return test::event_stream_answer(
          test::anthropic_reply({{"line one\nline two\n\tand a third", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_reply({{"Main answer done.\nULTRA: done", "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "/btw which lines?");
  ASSERT_TRUE(t.wait_for_text("and a third")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("│ line one   "), std::string::npos) << screen;
  EXPECT_NE(screen.find("│ line two   "), std::string::npos) << screen;
  EXPECT_NE(screen.find("│     and a third   "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("^J"), std::string::npos) << screen;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
