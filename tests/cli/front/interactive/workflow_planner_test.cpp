// `/workflow TASK`: the words open an empty plan; Enter asks the planner model for the steps,
// which come back under review; an answer that is no workflow is told. The real program in
// tmux against the scripted provider on 127.0.0.1, the planner a child program.
#include <gtest/gtest.h>

#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(InteractiveWorkflowPlanner, TheTaskIsPlannedIntoStepsUnderReviewOrTheFailureIsTold) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (has(r.body, "fix the flaky test"))
      return test::event_stream_answer(test::anthropic_reply(
          {{"```markdown\n---\nname: flaky\n---\n## look\nFind the flaky test.\n\n## mend\n"
            "after: look\nMend it.\n```",
            "", ""}}));
    if (has(r.body, "say hello"))
      return test::event_stream_answer(test::anthropic_reply({{"I would rather not.", "", ""}}));
    return test::event_stream_answer(test::anthropic_reply({{"Fine.", "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/workflow fix the flaky test");
  ASSERT_TRUE(t.wait_for_text("the planner writes the steps")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("the planner wrote 2 steps: look them over, Enter runs them"))
      << t.screen();
  const std::string sheet = t.screen();
  EXPECT_TRUE(has(sheet, "look")) << sheet;
  EXPECT_TRUE(has(sheet, "mend")) << sheet;
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "F no cache · Esc cancel")) << t.screen();

  type_line(t, "/workflow say hello");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("workflow: the planner gave no plan: ")) << t.screen();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
