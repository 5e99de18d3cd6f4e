// The todo list and the schedule tools through the program: a replayed `todo`
// call and its answer, the list carried into a continued session, bad
// arguments refused without a change, and no schedule tool in a run that
// would be gone before the schedule came due.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/front_program.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Project {
  test::TempHome home;
  test::TempDir dir;
  test::ScriptedHttpServer server;

  test_front::Outcome run(const std::string& flags) {
    return test_front::run_program(
        dir.path(), "DEEPSEEK_API_KEY=sk-test ",
        "--provider deepseek --url '" + server.url("/chat/completions") + "' --yolo " + flags);
  }
  void call(std::string_view tool, std::string_view args) {
    server.push(test::event_stream_answer(test::chat_tool_call_answer(tool, args)));
  }
  void say(std::string_view text) {
    server.push(test::event_stream_answer(test::chat_text_answer(text)));
  }
};

bool has(const std::string& body, std::string_view part) {
  return body.find(part) != std::string::npos;
}

TEST(FrontTodo, AToolCallAnswersAndTheListGoesIntoTheContinuedSession) {
  Project p;
  p.call(
      "todo",
      R"({"items":[{"text":"a","state":"doing"},{"text":"b","state":"doing"},{"text":"c","after":"1"}]})");
  // Refused whole: the list stays as the first call left it.
  p.call("todo", R"({"items":[{"id":"7 8","text":"x"}]})");
  p.call(
      "todo",
      R"({"items":[{"id":1,"text":"a"},{"id":3,"text":"c","after":[4]},{"id":4,"text":"d","after":[3]}]})");
  p.say("planned");
  const auto r = p.run("--json -p 'plan it'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto requests = p.server.requests();
  ASSERT_EQ(requests.size(), 4u) << r.out;
  EXPECT_TRUE(has(requests[1].body,
                  "ok: 3 steps, doing #1 «a»; ready: #2; the new steps are #1-#3; set back to "
                  "todo, one step is doing at a time: «b»"))
      << requests[1].body;
  EXPECT_TRUE(has(requests[2].body, "step 1: its id is a number from 1 to 9999"))
      << requests[2].body;
  EXPECT_TRUE(
      has(requests[3].body, "after makes a loop, no step of it could start: #3 after #4 after #3"))
      << requests[3].body;
  EXPECT_TRUE(has(r.out, R"("type":"todo")")) << r.out;

  p.say("going on");
  const auto next = p.run("-c -p 'continue'");
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  const auto all = p.server.requests();
  ASSERT_EQ(all.size(), 5u);
  const std::string& first = all[4].body;
  EXPECT_TRUE(has(first, "The list of steps as it stands:")) << first;
  EXPECT_TRUE(has(first, R"(#1 [>] a\n#2 [ ] b\n#3 [ ] c (after #1))")) << first;
  // "continue" also brings the open steps.
  EXPECT_TRUE(has(first, "The turn ended with 2 steps of your list open:")) << first;
}

// Nothing of a one-shot run is left when a schedule comes due: no front end
// without a screen offers the schedule tools, and a call the model makes
// anyway schedules nothing.
TEST(FrontSchedule, NoOneShotFrontEndOffersTheScheduleTools) {
  struct Front {
    std::string_view name;
    std::string args;
  };
  const std::vector<Front> fronts = {
      {"print", "-p 'remind me'"},
      {"json", "--json 'remind me'"},
      {"rpc",
       "--rpc <<'END'\n"
       R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"remind me"}})"
       "\nEND\n"},
  };
  for (const Front& front : fronts) {
    SCOPED_TRACE(front.name);
    Project p;
    p.call("remind", R"({"when":"in 45m","prompt":"check the build"})");
    p.say("done");
    const auto r = p.run(front.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto requests = p.server.requests();
    ASSERT_EQ(requests.size(), 2u) << r.out << r.err;
    for (std::string_view name : {"\"remind\"", "\"cron_create\"", "\"cron_list\""})
      EXPECT_FALSE(has(requests[0].body, name)) << name << "\n" << requests[0].body;
    EXPECT_FALSE(has(requests[1].body, "scheduled ")) << requests[1].body;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
