// The rotation notice after the model changed: the model reached, and once for each size of a
// long history, the note that the first turn on the new model runs without a cache.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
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

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
