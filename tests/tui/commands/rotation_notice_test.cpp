// The rotation notice after the model changed: the model reached, and once for each size of a
// long history, the note that the first turn on the new model runs without a cache.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/commands/calls.h"
#include "tui/keys/rotation.h"

namespace vx::tui {
namespace VX_UNITY_ID {

const platform::MonoTime t0{std::chrono::seconds(1000)};

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

TEST(RotationNotice, ALongHistoryIsNamedOnceForEachSize) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 200;
  options.rows = 20;
  App app = new_app(options, lookup);
  app.session.model = "m2";
  app.session.account = "anthropic";
  const auto moved_from = [&](const char* model) {
    app.transcript.pending_rows.clear();
    app.furniture.rotation.record = RotationRecord{model, "anthropic", std::nullopt, t0};
    check_rotation(app, t0, true);
    return rows_text(app);
  };
  const std::string note =
      "the history is ≈ 25 thousand input tokens: the first turn on a new model will run with no "
      "cache — /compact will shorten the input";
  app.session.last_request_in = 19999;
  EXPECT_EQ(moved_from("m1"), "model m2 @ anthropic\n");
  app.session.last_request_in = 25400;
  EXPECT_EQ(moved_from("m1"), "model m2 @ anthropic\n" + note + "\n");
  EXPECT_EQ(moved_from("m3"), "model m2 @ anthropic\n") << "the same history is named once";
}

// Antigravity runs a model without its effort suffix, so a choice that names one still
// matches the model it became; other accounts compare the names as written.
TEST(RotationNotice, AChoiceMatchesTheModelItBecame) {
  const struct {
    std::string_view choice, model, account;
    bool match;
  } cases[] = {
      {"claude-x-high@antigravity", "claude-x", "antigravity", true},
      {"claude-x-high@antigravity/work", "claude-x-low", "antigravity/work", true},
      {"claude-x@antigravity", "claude-x-high", "antigravity", true},
      {"claude-x-high@anthropic", "claude-x", "anthropic", false},
      {"m@codex", "m", "codex/work", false},
      {"m@codex/work", "m", "codex/work", true},
      {"m", "m", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_ids_match(c.choice, c.model, c.account), c.match) << c.choice;
  EXPECT_EQ(split_model_choice("claude-x-high@antigravity").first, "claude-x");
  EXPECT_EQ(split_model_choice("claude-x-high@anthropic").first, "claude-x-high");
  EXPECT_EQ(split_model_choice("m").second, "");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
