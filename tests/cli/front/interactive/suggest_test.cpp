// The suggester through the real program in tmux, against the scripted
// provider on 127.0.0.1 answering both the session's model and the
// `suggestions` one: after a turn its guess of the next message stands grey
// in the empty line and it names the session (the terminal's title); Tab
// puts the tail into the line; a typed line is guessed after a pause, and
// typing past the guess drops its tail. A conversation resumed is named again,
// and the full screen's rule comes back with its title.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::TmuxOptions;
using test::TmuxRun;
constexpr std::chrono::seconds kWait{40};

bool has(const std::string& body, std::string_view part) {
  return body.find(part) != std::string::npos;
}

test::ScriptedAnswer answer_with(std::string text) {
  return test::event_stream_answer(test::anthropic_reply({{std::move(text), "", ""}}));
}

void type(const TmuxRun& t, const std::string& text) {
  t.send_keys("-l " + test::shell_quoted(text));
}

// The last row of the screen that starts with the input's prompt.
std::string input_row(const TmuxRun& t) {
  const std::string screen = t.screen();
  std::string row;
  std::size_t at = 0;
  while (at < screen.size()) {
    std::size_t end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    const std::string line = screen.substr(at, end - at);
    if (line.starts_with("›")) row = line;
    at = end + 1;
  }
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// The part of a request's body between <tag> and </tag>.
std::string section(const std::string& body, const std::string& tag) {
  const std::size_t from = body.find("<" + tag + ">");
  const std::size_t to = body.find("</" + tag + ">");
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  return body.substr(from, to - from);
}

// The body of the guess asked for the typed text, once it has come.
std::string guess_for(const test::ScriptedHttpServer& server, const std::string& typed) {
  for (const auto& r : server.requests())
    if (has(r.body, "<typed>" + typed + "</typed>")) return r.body;
  return {};
}

TEST(InteractiveSuggest, GreyTailTabTypingAndTheSessionTitle) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (has(r.body, "You name coding sessions"))
      return answer_with(has(r.body, "first request: look at the failure")
                             ? "Title: \"Failing test hunt\""
                             : "Title: \"Second chore\"");
    if (has(r.body, "You guess the next message")) {
      if (has(r.body, "<typed>fix th</typed>")) return answer_with("fix the failing test");
      return answer_with("run the tests again");
    }
    return answer_with(test::ultra_done("Looked at it."));
  });
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nsuggestions = \"claude-s@anthropic\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; }, kWait)) << t.screen();

  test::type_line(t, "look at the failure");
  ASSERT_TRUE(t.wait_for_text("Looked at it.", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› run the tests again"; }, kWait))
      << t.screen();
  // The tail is drawn dim, not typed: a letter that does not lead into it drops it.
  type(t, "x");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› x"; }, kWait)) << t.screen();
  t.send_keys("BSpace");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› run the tests again"; }, kWait))
      << t.screen();
  t.send_keys("Tab");
  type(t, " now");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› run the tests again now"; }, kWait))
      << t.screen();
  ASSERT_TRUE(
      t.wait_for([&] { return has(t.format("#{pane_title}"), "Failing test hunt"); }, kWait))
      << t.format("#{pane_title}");
  // The full screen's top row carries the title's rule.
  ASSERT_TRUE(t.wait_for([&] { return t.screen().starts_with("Failing test hunt ───"); }, kWait))
      << t.screen();
  {
    std::string body;
    for (const auto& r : server.requests())
      if (has(r.body, "You name coding sessions")) body = r.body;
    EXPECT_TRUE(has(body, "look at the failure")) << body;
  }
  // The guess after the turn carries none of the conversation, only the
  // blocks written from what the screen holds: the recap, the work and the
  // state the turn ended in.
  {
    std::string body;
    for (const auto& r : server.requests())
      if (has(r.body, "You guess the next message") && has(r.body, "<typed></typed>")) {
        body = r.body;
        break;
      }
    ASSERT_FALSE(body.empty());
    for (std::string_view part :
         {"<aim>\\nfirst request: look at the failure\\n</aim>",
          "<last-task>\\nstate: finished\\ncalls: 0, failed: 0\\nrequest: look at the failure\\n",
          "<recent>\\nperson: look at the failure\\nagent: Looked at it."})
      EXPECT_TRUE(has(body, part)) << part << "\n" << body;
  }

  // A typed line: after a pause its guess comes; letters that match keep the
  // tail, one that does not drops it.
  t.send_keys("C-u");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› run the tests again"; }, kWait))
      << t.screen();
  type(t, "fix th");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› fix the failing test"; }, kWait))
      << t.screen();
  type(t, "e");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› fix the failing test"; }, kWait))
      << t.screen();
  type(t, "x");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› fix thex"; }, kWait)) << t.screen();
  std::size_t guesses = 0;
  for (const auto& r : server.requests())
    if (has(r.body, "<typed>fix th</typed>")) ++guesses;
  EXPECT_EQ(guesses, 1u);
  // The typed line's guess took the empty line's place.
  t.send_keys("C-u");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "›"; }, kWait)) << t.screen();

  // Another conversation gets a title of its own; the first one, resumed,
  // comes back with its rule.
  const auto logs = test::session_log_files(t);
  ASSERT_EQ(logs.size(), 1u);
  const std::string first = logs.front().stem().string();
  test::type_line(t, "/new");
  ASSERT_TRUE(t.wait_for_text("the conversation has been started afresh: session", kWait))
      << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return !t.screen().starts_with("Failing test hunt"); }, kWait))
      << t.screen();
  // The guess in the new conversation tells nothing of the talk left behind (only the input
  // line's history of requests still holds it).
  type(t, "tid");
  ASSERT_TRUE(t.wait_for([&] { return !guess_for(server, "tid").empty(); }, kWait));
  for (const char* tag : {"recent", "last-task", "aim"})
    EXPECT_FALSE(has(section(guess_for(server, "tid"), tag), "look at the failure"))
        << tag << "\n"
        << guess_for(server, "tid");
  EXPECT_FALSE(has(guess_for(server, "tid"), "Looked at it.")) << guess_for(server, "tid");
  t.send_keys("C-u");
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "›"; }, kWait)) << t.screen();
  test::type_line(t, "tidy the notes");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().starts_with("Second chore ───"); }, kWait))
      << t.screen();
  test::type_line(t, "/resume " + first);
  ASSERT_TRUE(t.wait_for_text("session " + first + ": 2 messages in the history", kWait))
      << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return t.screen().starts_with("Failing test hunt ───"); }, kWait))
      << t.screen();
  // The conversation resumed is the one the guess is told of (typed once the guess of its
  // empty line has come, which a typed line's guess does not overtake).
  ASSERT_TRUE(t.wait_for([&] { return input_row(t) == "› run the tests again"; }, kWait))
      << t.screen();
  type(t, "sum");
  ASSERT_TRUE(t.wait_for([&] { return !guess_for(server, "sum").empty(); }, kWait));
  const std::string resumed = section(guess_for(server, "sum"), "recent");
  EXPECT_TRUE(has(resumed, "person: look at the failure")) << resumed;
  EXPECT_FALSE(has(resumed, "tidy the notes")) << resumed;
  t.send_keys("C-u");
  test::quit(t);
  // The suggester's thread leaves nothing behind at the end.
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
