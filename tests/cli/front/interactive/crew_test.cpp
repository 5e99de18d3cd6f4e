// The crew and the advisor in the interactive session, end to end in tmux: subagents let go to
// the background, a letter to one of them, its end note in a later request, and the advisor's
// limit of four questions at once. The scripted provider answers parent and children alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Holds the server's thread until the test lets go, or a while at most.
void hold_until(const std::atomic<bool>& released) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!released.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
}

// The body of the last request that holds every one of the texts; empty when none does.
std::string last_request_with(const test::ScriptedHttpServer& server,
                              std::initializer_list<std::string_view> texts) {
  std::string body;
  for (const auto& r : server.requests())
    if (std::all_of(texts.begin(), texts.end(), [&](std::string_view t) { return has(r.body, t); }))
      body = r.body;
  return body;
}

// Waits for a request that holds every one of the texts, and gives its body.
std::string await_request(const test::TmuxRun& t, const test::ScriptedHttpServer& server,
                          std::initializer_list<std::string_view> texts) {
  std::string body;
  (void)t.wait_for([&] { return !(body = last_request_with(server, texts)).empty(); });
  return body;
}

test::ScriptedAnswer says(const std::string& text) {
  return test::event_stream_answer(test::anthropic_reply({{text, "", ""}}));
}

// The parent's side of one subagent let go: "split the work" starts the
// explore subagent "alpha job", whose end the turn does not wait for; the
// scout's own requests are `scout`'s to answer.
template <typename Scout>
test::ScriptedAnswer alpha_job(const test::ReceivedRequest& r, Scout scout) {
  if (has(r.body, "You are a scout")) return scout();
  if (has(r.body, "tool_result") && has(r.body, "toolu_1"))
    return says(test::ultra_done("Waiting for it."));
  if (has(r.body, "split the work"))
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"description":"alpha job","subagent_type":"explore","prompt":"find the file"})",
          "task", "toolu_1"}}));
  return says(test::ultra_done("Noted."));
}

// Asks for the work split in subagents and, once the first row shows, lets them go: words
// typed while the turn works wait behind it, and Enter on the empty input lets go.
void split_and_let_go(test::TmuxRun& t) {
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "split the work");
  ASSERT_TRUE(t.wait_for_text("alpha job")) << t.screen();
  test::type_line(t, "hurry up");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("the subagents go on in the background · /agents")) << t.screen();
}

// Two subagents run; Enter with words waiting lets them go; `/agents 1 tell` writes to the
// first, whose next request carries the letter; its end reaches the model as a note.
TEST(InteractiveCrew, LetGoSubagentsWorkOnTakeLettersAndLeaveAnEndNote) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::atomic<bool> released{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (has(r.body, "You are a subagent")) {
      if (has(r.body, "alpha job")) {
        if (has(r.body, "tool_result")) {
          return says(has(r.body, "LETTER-WORDS") ? "alpha got the letter." : "alpha had none.");
        }
        hold_until(released);
        return test::event_stream_answer(
            test::anthropic_calls({{R"({"command":"true"})", "bash", "toolu_c1"}}));
      }
      hold_until(released);
      return says("beta job done.");
    }
    if (has(r.body, "tool_result") && has(r.body, "toolu_2"))
      return says(test::ultra_done("Waiting for them."));
    if (has(r.body, "split the work")) {
      return test::event_stream_answer(test::anthropic_calls(
          {{R"({"description":"alpha job","prompt":"alpha job"})", "task", "toolu_1"},
           {R"({"description":"beta job","prompt":"beta job"})", "task", "toolu_2"}}));
    }
    return says(test::ultra_done("Noted."));
  });
  test::TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_NO_FATAL_FAILURE(split_and_let_go(t));
  ASSERT_FALSE(await_request(t, server, {"hurry up"}).empty()) << t.screen();
  const std::string notes = last_request_with(server, {"keeps working in the background"});
  EXPECT_TRUE(has(notes, "subagent 1 (alpha job) keeps working in the background")) << notes;
  EXPECT_TRUE(has(notes, "subagent 2 (beta job) keeps working in the background")) << notes;

  test::type_line(t, "/agents 1 tell LETTER-WORDS");
  ASSERT_TRUE(t.wait_for_text("a letter to subagent 1: it reads it after its current step"))
      << t.screen();
  std::this_thread::sleep_for(1s);  // the crew's letter pass and the child's reader
  released = true;
  ASSERT_TRUE(t.wait_for_text("subagent 1 (alpha job) finished in the background")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("subagent 2 (beta job) finished in the background")) << t.screen();
  test::type_line(t, "what came back?");
  const std::string last = await_request(t, server, {"what came back?"});
  EXPECT_TRUE(has(last, R"(<note from=\"vexmoor\">subagent 1 (alpha job) finished: )"
                        R"(<subagent_answer>\nalpha got the letter.)"))
      << last;
  EXPECT_TRUE(has(last, "beta job done.")) << last;
  test::quit(t);
}

// A let-go subagent's row under the input goes on with what it spends; `/agents 1` opens its
// window, whose steps come on while it works and which ends with its answer.
TEST(InteractiveCrew, ALetGoSubagentsRowAndWindowFollowItsSteps) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::atomic<bool> first{false}, second{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    return alpha_job(r, [&] {
      if (has(r.body, "tool_result")) {
        hold_until(second);
        return says("alpha found the file.");
      }
      hold_until(first);
      return test::event_stream_answer(
          test::anthropic_calls({{R"({"pattern":"STEP-ONE*"})", "find", "toolu_c1"}}));
    });
  });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\n";
  test::TmuxRun t(server.url("/v1/messages"), "--permission yolo", "", options);
  ASSERT_NO_FATAL_FAILURE(split_and_let_go(t));
  ASSERT_TRUE(t.wait_for_text("Waiting for it.")) << t.screen();
  // Its first step's spend reaches its row in the background.
  first = true;
  ASSERT_TRUE(t.wait_for_text("15 tok")) << t.screen();
  test::type_line(t, "/agents 1");
  ASSERT_TRUE(t.wait_for_text("subagent 1 · explore · alpha job")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("t writes to it · Delete stops it")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("find the file")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("find STEP-ONE* in .")) << t.screen();
  // The open window follows it to its end.
  second = true;
  ASSERT_TRUE(t.wait_for_text("its answer")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("alpha found the file.")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("subagent 1 (alpha job) finished in the background")) << t.screen();
  test::quit(t);
}

// A session whose "alpha job" subagent is let go and held at its first request until
// `released`, without the sidebar.
struct HeldAlphaJob {
  std::atomic<bool> released{false};
  test::ScriptedHttpServer server;
  std::unique_ptr<test::TmuxRun> t;
  HeldAlphaJob() {
    server.set_handler([this](const test::ReceivedRequest& r) {
      return alpha_job(r, [this] {
        hold_until(released);
        return says("alpha found nothing.");
      });
    });
    test::TmuxOptions options;
    options.settings = "sidebar = \"off\"\n";
    t = std::make_unique<test::TmuxRun>(server.url("/v1/messages"), "--permission yolo", "",
                                        options);
  }
  // A test that stopped early leaves no server thread held.
  ~HeldAlphaJob() { released = true; }
};

// Down past the input picks the running subagent under it: Enter opens its
// window, Up gives the keys back to the input, Delete stops it.
TEST(InteractiveCrew, DownPicksARunningSubagentUnderTheInput) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  HeldAlphaJob held;
  test::TmuxRun& t = *held.t;
  ASSERT_NO_FATAL_FAILURE(split_and_let_go(t));
  ASSERT_TRUE(t.wait_for_text("Waiting for it.")) << t.screen();
  t.send_keys("Down");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("subagent 1 · explore · alpha job")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "t writes to it · Delete stops it")) << t.screen();
  // Up past the first running one: the keys are the input's again.
  t.send_keys("Up");
  t.send_keys("-l abc");
  ASSERT_TRUE(t.wait_for_text("› abc")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("Down");
  t.send_keys("Delete");
  EXPECT_TRUE(t.wait_for_text("stopping subagent 1")) << t.screen();
  held.released = true;
  ASSERT_TRUE(t.wait_for_text("subagent 1 (alpha job) was stopped in the background"))
      << t.screen();
  test::quit(t);
}

// /new while a subagent let go still works: "s" stops it before the
// conversation starts afresh.
TEST(InteractiveCrew, NewConversationStopsTheSubagentsWithS) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  HeldAlphaJob held;
  test::TmuxRun& t = *held.t;
  ASSERT_NO_FATAL_FAILURE(split_and_let_go(t));
  ASSERT_TRUE(t.wait_for_text("Waiting for it.")) << t.screen();
  test::type_line(t, "/new");
  ASSERT_TRUE(t.wait_for_text("s — stop the jobs and the subagents first")) << t.screen();
  t.send_keys("s");
  EXPECT_TRUE(t.wait_for_text("stopping subagent 1")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("the conversation has been started afresh")) << t.screen();
  held.released = true;
  ASSERT_TRUE(t.wait_for_text("was stopped in the background")) << t.screen();
  test::quit(t);
}

// A subagent the turn waited for: while it works the working line says so;
// once it has answered, its window ends with that answer under "its answer".
TEST(InteractiveCrew, AForegroundSubagentsWindowShowsItsAnswer) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::atomic<bool> answer{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (has(r.body, "You are a scout")) {
      hold_until(answer);
      return says("alpha found the file.");
    }
    if (has(r.body, "tool_result") && has(r.body, "toolu_1"))
      return says(test::ultra_done("It came back."));
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"description":"alpha job","subagent_type":"explore","prompt":"find the file"})",
          "task", "toolu_1"}}));
  });
  test::TmuxOptions wide;
  wide.columns = 140;
  wide.settings = "sidebar = \"on\"\n";
  test::TmuxRun t(server.url("/v1/messages"), "--permission yolo", "", wide);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "find it");
  ASSERT_TRUE(t.wait_for_text("● subagents · 1 · ")) << t.screen();
  // A click on its row in the sidebar's Running section opens its window.
  ASSERT_TRUE(t.wait_for_text("▸ explore · alpha job")) << t.screen();
  test::click_on(t, "▸ explore · alpha job");
  ASSERT_TRUE(t.wait_for_text("subagent 1 · explore · alpha job")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "subagent 1 · explore · alpha job")) << t.screen();
  answer = true;
  ASSERT_TRUE(t.wait_for_text("It came back.")) << t.screen();
  test::type_line(t, "/agents 1");
  ASSERT_TRUE(t.wait_for_text("its answer")) << t.screen();
  // The row under the heading, not the step row that streamed the same words.
  const std::string screen = t.screen();
  const std::size_t heading = screen.find('\n', screen.find("its answer"));
  ASSERT_NE(heading, std::string::npos) << screen;
  EXPECT_TRUE(has(screen.substr(heading + 1, screen.find('\n', heading + 1) - heading - 1),
                  "alpha found the file."))
      << screen;
  test::press_escape(t);
  test::quit(t);
}

// Four advisor questions run at once; a fifth is refused until one has answered.
TEST(InteractiveCrew, TheAdvisorTakesFourQuestionsAtOnce) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::atomic<bool> released{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (has(r.body, "You are the advisor")) {
      hold_until(released);
      for (const char* q : {"question one", "question two", "question three", "question four"})
        if (has(r.body, q)) return says(std::string("advice on ") + q + ".");
      return says("advice.");
    }
    return says(test::ultra_done("Noted."));
  });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nadvisor = \"claude-x@anthropic\"\n";
  test::TmuxRun t(server.url("/v1/messages"), "--permission yolo", "", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  for (const char* q : {"question one", "question two", "question three", "question four"}) {
    test::type_line(t, std::string("/ask ") + q);
    ASSERT_TRUE(t.wait_for_text(q)) << t.screen();
  }
  ASSERT_TRUE(t.wait_for([&] {
    size_t advisors = 0;
    for (const auto& r : server.requests()) advisors += has(r.body, "You are the advisor");
    return advisors == 4;
  })) << t.screen();
  test::type_line(t, "/ask question five");
  EXPECT_TRUE(t.wait_for_text("the advisor is busy: 4 questions are under way")) << t.screen();
  released = true;
  // The answers stand under their questions once each has come (a row under the input shows
  // the advisor's words before that).
  for (const char* q : {"question one", "question two", "question three", "question four"})
    EXPECT_TRUE(t.wait_for_text(std::string("◇ advisor · ") + q)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("advice on question four.")) << t.screen();
  // Each answer stands above the input box once its advisor's run has ended (the rows under
  // the input show the words while it runs).
  EXPECT_TRUE(t.wait_for([&] {
    const std::string screen = t.screen();
    const size_t box = screen.rfind("────");
    if (box == std::string::npos) return false;
    for (const char* q : {"one", "two", "three", "four"}) {
      const size_t at = screen.find(std::string("advice on question ") + q + ".");
      if (at == std::string::npos || at > box) return false;
    }
    return true;
  })) << t.screen();
  // The answers go to the model with the next message.
  test::type_line(t, "go on");
  EXPECT_FALSE(await_request(t, server, {"go on", "advice on question two."}).empty())
      << last_request_with(server, {"go on"});
  test::quit(t);
}

// The advisor's answer is a signed block with what its run spent; an answer that comes while a
// turn runs stands after that turn's answer.
TEST(InteractiveCrew, TheAdvisorsAnswerCarriesItsUsageAndWaitsForTheTurn) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::atomic<bool> advisor_released{false};
  std::atomic<bool> turn_released{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (has(r.body, "You are the advisor")) {
      hold_until(advisor_released);
      std::string reply = test::anthropic_reply({{"Look at the cache first.", "", ""}});
      // 1500 tokens read and 600 written.
      reply.replace(reply.find("\"input_tokens\":10"), 17, "\"input_tokens\":1500");
      reply.replace(reply.find("\"output_tokens\":5"), 17, "\"output_tokens\":600");
      return test::event_stream_answer(reply);
    }
    if (has(r.body, "slow work")) hold_until(turn_released);
    return says(test::ultra_done("Turn answered."));
  });
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nadvisor = \"claude-x@anthropic\"\n";
  // A cent a token.
  options.config_files = {{"models.toml", "[\"anthropic\"]\nupdated = " + std::to_string(now) +
                                              "\nmodels = [\"claude-x\"]\ninput = [10000000000]\n"
                                              "output = [10000000000]\n"}};
  test::TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "/ask why so slow");
  ASSERT_TRUE(t.wait_for([&] {
    return !last_request_with(server, {"You are the advisor"}).empty();
  })) << t.screen();
  test::type_line(t, "slow work");
  ASSERT_TRUE(t.wait_for([&] { return !last_request_with(server, {"slow work"}).empty(); }))
      << t.screen();
  // The question stands in the transcript and, while the advisor works, in its row under the
  // input; the row goes when the answer has come, during the turn, and the block waits.
  const auto shown_times = [&] {
    const std::string screen = t.screen();
    size_t n = 0;
    for (size_t at = screen.find("why so slow"); at != std::string::npos;
         at = screen.find("why so slow", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(t.wait_for([&] { return shown_times() == 2; })) << t.screen();
  advisor_released = true;
  ASSERT_TRUE(t.wait_for([&] { return shown_times() == 1; })) << t.screen();
  EXPECT_EQ(t.screen().find("◇ advisor · why so slow"), std::string::npos) << t.screen();
  turn_released = true;
  ASSERT_TRUE(t.wait_for_text("◇ advisor · why so slow")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("┃ Look at the cache first.")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("┗ 2.1k tok · ~$21.00")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_LT(screen.find("Turn answered."), screen.find("◇ advisor · why so slow")) << screen;
  test::quit(t);
}

// The advisor's tokens count in the session's figures beside the turns': the status line's
// total and /usage's session line.
TEST(InteractiveCrew, TheAdvisorsTokensCountInTheSessionsTotals) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (has(r.body, "You are the advisor")) {
      std::string reply = test::anthropic_reply({{"Look at the cache first.", "", ""}});
      reply.replace(reply.find("\"input_tokens\":10"), 17, "\"input_tokens\":1500");
      reply.replace(reply.find("\"output_tokens\":5"), 17, "\"output_tokens\":600");
      return test::event_stream_answer(reply);
    }
    return says(test::ultra_done("Turn answered."));
  });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nadvisor = \"claude-y@anthropic\"\n";
  test::TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "/ask why so slow");
  ASSERT_TRUE(t.wait_for_text("┃ Look at the cache first.")) << t.screen();
  test::type_line(t, "go on");
  ASSERT_TRUE(t.wait_for_text("Turn answered.")) << t.screen();
  // 1500 + 600 of the advisor's and 10 + 5 of the turn's.
  EXPECT_TRUE(t.wait_for_text("2.1k tokens")) << t.screen();
  test::type_line(t, "/usage");
  EXPECT_TRUE(t.wait_for_text("input 1.5k · output 605")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
