// The blocks a background model request gets about the session: how the last turn stands.
#include "tui/services/context_blocks.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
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

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
