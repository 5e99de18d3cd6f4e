// The blocks a background model request gets about the session: how the last turn stands.
#include "tui/services/context_blocks.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/arms.h"
#include "tui/app/calls.h"
#include "tui/app/screen.h"

namespace vx::tui {
namespace VX_UNITY_ID {

// In ultra mode every final answer ends with its marker line: the question is read before it.
TEST(TurnStateBlock, AnAnswerEndingInAQuestionIsOneWhateverItsMarkerLine) {
  struct Case {
    const char* answer;
    const char* state;
  };
  const Case cases[] = {
      {"Shall I go on?\n\nULTRA: wait",
       "state: finished, its answer ends with a question to the person\n"},
      {"Shall I go on?", "state: finished, its answer ends with a question to the person\n"},
      {"Which one?\n**ULTRA: goal**\nGOAL: tests pass\nCHECK: make test",
       "state: finished, its answer ends with a question to the person\n"},
      {"Done.\n\nULTRA: done", "state: finished\n"},
      {"Is this it?\nNo, it is done.\nULTRA: done", "state: finished\n"},
  };
  for (const Case& c : cases) {
    platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
    App app = new_app(AppOptions{}, env);
    log_whole(app, kLogUserMessage, "look at the failure");
    log_whole(app, kLogAnswer, c.answer);
    const std::string block = turn_state_text(app);
    EXPECT_TRUE(block.starts_with(c.state)) << c.answer << "\n" << block;
  }
}

// The person's `!` commands read as they ended: a failure that printed nothing says why it
// failed, and only the five newest are told.
TEST(TurnStateBlock, ThePersonsCommandsReadAsTheyEnded) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, env);
  log_whole(app, kLogUserMessage, "look at the failure");
  struct Ran {
    const char* command;
    const char* output;
    const char* status;
  };
  const Ran ran[] = {
      {"ls", "a.txt\n", ""},
      {"false", "", "exit code 1"},
      {"true", "", ""},
      {"echo hi", "hi\n", ""},
      {"sleep 9", "", "taken off by Ctrl+C"},
      {"make", "error: no rule\n", "exit code 2"},
  };
  for (const Ran& r : ran) {
    (void)run_shell_escape(app, r.command);
    (void)on_shell_done(app, ShellDone{r.output, r.status});
  }
  const std::string told =
      "commands, oldest first:\n"
      "- false → failed: exit code 1\n"
      "- true → ok\n"
      "- echo hi → ok: hi\n"
      "- sleep 9 → failed: taken off by Ctrl+C\n"
      "- make → failed: error: no rule\n";
  EXPECT_NE(turn_state_text(app).find(told), std::string::npos) << turn_state_text(app);
  (void)run_shell_escape(app, "cat");
  EXPECT_NE(turn_state_text(app).find("- true → ok\n"), std::string::npos);
  EXPECT_EQ(turn_state_text(app).find("- false"), std::string::npos);
  EXPECT_NE(turn_state_text(app).find("- cat → not back yet\n"), std::string::npos);
}

// Another conversation on screen (a new one, or one resumed) is all the blocks tell of: the
// talk of the one left stays in the transcript window only.
TEST(ContextBlocks, AnotherConversationStartsTheRecapAfresh) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, env);
  log_whole(app, kLogUserMessage, "hello there");
  log_whole(app, kLogAnswer, "Hi back.");
  ASSERT_EQ(recent_talk_recap(app), "person: hello there\nagent: Hi back.\n");

  SessionLoaded afresh;
  afresh.switched = true;
  (void)handle_event(app, std::move(afresh), platform::MonoTime{});
  EXPECT_EQ(recent_talk_recap(app), "");
  EXPECT_EQ(turn_state_text(app), "");
  EXPECT_EQ(work_state_text(app), "");

  SessionLoaded resumed;
  resumed.switched = true;
  resumed.history.push_back({ai::Role::User, {ai::ContentItem::make_text("tidy the notes")}});
  resumed.history.push_back({ai::Role::Assistant, {ai::ContentItem::make_text("Tidied.")}});
  (void)handle_event(app, std::move(resumed), platform::MonoTime{});
  EXPECT_EQ(recent_talk_recap(app), "person: tidy the notes\nagent: Tidied.\n");
  EXPECT_NE(turn_state_text(app).find("request: tidy the notes\n"), std::string::npos)
      << turn_state_text(app);
  EXPECT_EQ(work_state_text(app), "first request: tidy the notes");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
