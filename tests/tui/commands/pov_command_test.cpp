// /pov and /interview on an App without a terminal: when they refuse, the frame each turn
// carries (the interview's from the project's template, ultra's ending only while the cycle
// rests), and /context's words that are no setting.
#include "tui/commands/pov_command.h"

#include <gtest/gtest.h>

#include <string>

#include "core/goal/interview.h"
#include "core/goal/ultra.h"
#include "core/turn/harness_texts.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/app/app.h"
#include "tui/plain_app.h"
#include "tui/commands/context_command.h"
#include "tui/ultra/step.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using plain_fixture::notices;

App pov_app() { return plain_fixture::plain_app(); }

const core::TurnRequest* request_of(const CommandOutcome& out) {
  const auto* submit = std::get_if<OutSubmit>(&out);
  return submit ? &submit->request : nullptr;
}

void set_goal(App& app, core::session::GoalRunState state) {
  core::session::GoalState goal;
  goal.text = "ship it";
  goal.state = state;
  app.ultra.auto_turns.goal = goal;
}

TEST(PovCommand, RefusesWhileAGoalRunsOrATurnIsBusyAndFramesThePrompt) {
  {
    App app = pov_app();
    (void)pov_command(app, "", {});
    EXPECT_NE(notices(app).find("`/pov PROMPT`"), std::string::npos) << notices(app);
  }
  {
    App app = pov_app();
    set_goal(app, core::session::GoalRunState::Running);
    EXPECT_EQ(request_of(pov_command(app, "fix it", {})), nullptr);
    EXPECT_NE(notices(app).find("pov: it starts between turns, with no goal running"),
              std::string::npos);
  }
  {
    App app = pov_app();
    app.turn.queue.push_back({"later", {}});
    EXPECT_EQ(request_of(pov_command(app, "fix it", {})), nullptr);
  }
  App app = pov_app();
  set_goal(app, core::session::GoalRunState::Paused);
  const CommandOutcome out = pov_command(app, "  fix the login  ", {});
  const core::TurnRequest* request = request_of(out);
  ASSERT_NE(request, nullptr) << notices(app);
  EXPECT_EQ(request->text, "fix the login");
  EXPECT_EQ(request->frame, core::pov_prompt_prefix());
}

TEST(InterviewCommand, FrameFollowsTheTemplateAndUltrasEnding) {
  const std::string suffix =
      "\n[The harness wrote this for the person's /interview; the person did not type it. "
      "Their own words follow: the topic.]";
  {
    App app = pov_app();
    set_goal(app, core::session::GoalRunState::Running);
    EXPECT_EQ(request_of(interview_command(app, "", {})), nullptr);
    EXPECT_NE(notices(app).find("`/goal pause` first"), std::string::npos) << notices(app);
  }
  {
    // Ultra mode at rest: the built-in instructions with ultra's ending; the cycle reads it.
    App app = pov_app();
    app.ultra.cycle.on = true;
    const CommandOutcome out = interview_command(app, "", {});
    const core::TurnRequest* request = request_of(out);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->text, "Interview me about the plan in this conversation.");
    EXPECT_EQ(*request->frame,
              core::wrap_interview_prompt(std::string(core::kInterviewInstructions) +
                                          std::string(core::kInterviewUltraAddition)));
    EXPECT_TRUE(request->frame->ends_with("exits 0 when the goal is met, or none" + suffix));
    EXPECT_EQ(app.ultra.cycle.phase, core::UltraPhase::asking);
  }
  test::TempDir dir;
  struct Case {
    const char* file;  // the `interview` template's text; null: no template
    bool ultra;
    std::string instructions;
  };
  const Case cases[] = {
      {nullptr, false, std::string(core::kInterviewInstructions)},
      {" \n\t\n", false, std::string(core::kInterviewInstructions)},
      {"  Ask me about the schema.\n", false, "Ask me about the schema."},
      {"Ask me about the schema.", true,
       "Ask me about the schema." + std::string(core::kInterviewUltraAddition)},
  };
  for (const Case& c : cases) {
    App app = pov_app();
    app.ultra.cycle.on = c.ultra;
    if (c.file) {
      test::write_file(dir.path() / "interview.md", c.file);
      app.session.prompt_templates.push_back({"interview", dir.path() / "interview.md"});
    }
    const CommandOutcome out = interview_command(app, "the schema", {});
    const core::TurnRequest* request = request_of(out);
    ASSERT_NE(request, nullptr) << (c.file ? c.file : "none");
    EXPECT_EQ(request->text, "the schema");
    EXPECT_EQ(*request->frame, core::wrap_interview_prompt(c.instructions))
        << (c.file ? c.file : "none");
    EXPECT_EQ(app.ultra.cycle.phase, c.ultra ? core::UltraPhase::asking : core::UltraPhase::none);
  }
  App app = pov_app();
  app.session.prompt_templates.push_back({"interview", dir.path() / "missing.md"});
  EXPECT_EQ(request_of(interview_command(app, "", {})), nullptr);
  EXPECT_NE(notices(app).find("missing.md: "), std::string::npos) << notices(app);
}

TEST(ContextWords, OnlyASettingWordWithOneValueSetsAnything) {
  const std::string usage =
      "`/context` · `/context compact N|off` · `/context window N|auto` · `/context clear N|off`";
  for (std::string_view words : {"fold", "compact", "compact 80 90", "window", "clear off now"}) {
    App app = pov_app();
    (void)context_subcommand(app, words);
    EXPECT_NE(notices(app).find(usage), std::string::npos) << words << "\n" << notices(app);
  }
  App app = pov_app();
  (void)context_subcommand(app, "compact 80%");
  EXPECT_NE(notices(app).find("once the context is 80% full"), std::string::npos)
      << notices(app);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
