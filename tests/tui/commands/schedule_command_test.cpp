// /loop, /schedule and /remind over the session's schedule list: what each
// line makes or refuses, and the entries' states after stop, pause, resume
// and removal.
#include "tui/commands/schedule_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/catalog/catalog.h"
#include "core/schedule/list.h"
#include "platform/env.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

constexpr std::int64_t kNow = 1'800'000'000;

App schedule_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.schedules.handle = std::make_shared<core::schedule::ScheduleHandle>();
  return app;
}

// The notices the line left, and whether it went on to the worker.
std::string say(App& app, std::string_view line) {
  app.transcript.pending_rows.clear();
  const std::size_t space = line.find(' ');
  const std::string_view word =
      line.substr(1, space == std::string_view::npos ? line.npos : space - 1);
  const std::string_view args = space == std::string_view::npos ? "" : line.substr(space + 1);
  const CommandOutcome out = loop_schedule_remind_command(app, word, args, kNow);
  std::string text = std::holds_alternative<OutWorker>(out) ? "[worker] " : "";
  for (const auto& row : app.transcript.pending_rows) text += row + "\n";
  return text;
}

std::string states(App& app) {
  std::string out;
  for (const auto& e : app.schedules.handle->list.entries) {
    out += e.id + ":" + std::string(core::schedule::schedule_state_word(e.state)) + " ";
  }
  return out;
}

TEST(ScheduleCommands, WhatEachLineMakesOrRefuses) {
  App app = schedule_app();
  const struct {
    std::string_view line;
    std::string_view shown;  // found in the notices
  } cases[] = {
      {"/loop stop", "no loop runs"},
      {"/loop 10m check the build", "[worker] ↻ s-1 every 10m · check the build · first run now"},
      {"/loop every 10m x", "[worker] ↻ s-2 every 10m · x · first run now"},
      {"/loop 18:00 x", "a loop runs on an interval (`/loop 10m …`) or by itself"},
      {"/loop watch the logs", "[worker] ↻ s-3 loop · watch the logs · first run now"},
      {"/remind in 45m stretch", "in 45m · stretch · next "},
      {"/remind in 45m stretch", "(in 45m) · a reminder costs no tokens"},
      {"/schedule help", "`/loop 10m PROMPT` · `/loop PROMPT` (self-paced)"},
      {"/remind help", "`/remind WHEN TEXT`"},
      {"/schedule whenever x", "\n`/loop 10m PROMPT`"},
      {"/loop 10m", "say what to run"},
      {"/schedule resume s-2", "s-2 is armed already"},
      {"/schedule pause", "`/schedule pause ID` — /schedule lists them"},
      {"/loop stop s-9", "no such loop runs: /schedule lists them"},
      {"/loop stop s-2", "[worker] ↻ paused s-2: /schedule resume ID goes on"},
      {"/schedule pause s-2", "s-2 is paused already"},
      {"/schedule resume s-2", "↻ s-2 armed"},
      {"/loop stop", "[worker] ↻ paused s-1, s-2, s-3: /schedule resume ID goes on"},
      {"/schedule rm s-3", "↻ s-3 deleted"},
      {"/schedule delete s-3", "↻ there is no schedule s-3"},
  };
  for (const auto& c : cases) {
    const std::string shown = say(app, c.line);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.line << "\n" << shown;
  }
  EXPECT_EQ(states(app), "s-1:paused s-2:paused s-4:armed s-5:armed ");
  // The bare command opens the window on them, newest first.
  (void)say(app, "/schedule");
  EXPECT_TRUE(app.schedules.view.open);
  std::string listed;
  for (const auto& r : app.schedules.view.rows) listed += r.id + " ";
  EXPECT_EQ(listed, "s-5 s-4 s-2 s-1 ");
}

// A prompt's run sends the conversation again: its cost at the model's input
// price, uncached, is said beside it, rounded up to a cent; a reminder and a
// model without a price say nothing of money.
TEST(ScheduleCommands, APromptSaysWhatEachRunCosts) {
  App app = schedule_app();
  app.session.model = "claude-x";
  app.session.account = "anthropic";
  app.session.last_request_in = 99'000;
  app.session.last_request_out = 1'000;
  app.session.status_facts.catalog = std::make_shared<const core::ModelCatalog>(
      core::parse_model_catalog("[anthropic]\nmodels = [\"claude-x\", \"claude-y\"]\n"
                                "input = [3000000, 0]\noutput = [15000000, 0]\n"));
  EXPECT_NE(say(app, "/schedule in 45m x").find(" · each run ≈$0.30 with a cold cache"),
            std::string::npos);
  EXPECT_NE(say(app, "/loop 10m x").find("first run now · each run ≈$0.30 with a cold cache"),
            std::string::npos);
  app.session.last_request_in = 1;
  app.session.last_request_out = 0;
  EXPECT_NE(say(app, "/schedule in 45m x").find("each run ≈$0.01 with"), std::string::npos);
  EXPECT_EQ(say(app, "/remind in 45m x").find("each run"), std::string::npos);
  app.session.model = "claude-y";
  EXPECT_EQ(say(app, "/schedule in 45m x").find("each run"), std::string::npos);
}

TEST(ScheduleCommands, OffWithoutAList) {
  App app = schedule_app();
  app.schedules.handle.reset();
  for (std::string_view line : {"/schedule", "/loop 10m x", "/remind in 5m x"}) {
    EXPECT_EQ(say(app, line), "schedules are off: `schedules = \"on\"` in settings.toml\n") << line;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
