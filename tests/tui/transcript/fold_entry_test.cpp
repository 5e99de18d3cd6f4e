// A fold of the history as the interface shows it: its row while it runs and
// the notice that ends it.
#include "tui/transcript/fold_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using core::FoldReason;

TEST(FoldNotice, SaysWhatTheFoldLeftOrWhyNothingChanged) {
  struct Case {
    FoldReason reason;
    std::uint64_t figure;
    bool cancelled;
    std::string failure;
    std::uint64_t before;
    std::chrono::nanoseconds took;
    std::uint64_t kept;
    bool trimmed;
    std::string want;
  };
  const Case cases[] = {
      {FoldReason::Asked, 0, false, "", 0, 8s, 0, false,
       "history folded: \u22483.0k tokens \u00b7 8.0s"},
      {FoldReason::Asked, 0, false, "", 42000, 75s, 4, false,
       "history folded: 42.0k \u2192 \u22483.0k tokens \u00b7 1m15s \u00b7 the last 4 messages stay "
       "word for word"},
      {FoldReason::BeforeMessage, 0, false, "", 0, 3700s, 0, true,
       "history folded: \u22483.0k tokens \u00b7 1h01m \u00b7 summarised over a trimmed copy: the "
       "history did not fit \u00b7 your message goes now"},
      {FoldReason::MidTurn, 93, false, "", 0, 50ms, 0, false,
       "history folded: \u22483.0k tokens \u00b7 50ms \u00b7 the context was 93% full mid-turn, and "
       "the turn goes on"},
      {FoldReason::BeforeMessage, 0, false, "  the provider\n\n answered 500 \n", 9, 1s, 0, false,
       "fold failed: the provider answered 500 \u2014 the history is unchanged, and your message "
       "goes as it is"},
      {FoldReason::Overflow, 0, false, "no", 0, 1s, 0, false,
       "fold failed: no \u2014 the history is unchanged, and the turn ends"},
      {FoldReason::Asked, 0, true, "it was stopped", 0, 1s, 0, false,
       "fold cancelled \u2014 the history is unchanged"},
  };
  for (const Case& c : cases) {
    FoldEnded done{c.reason, c.figure, c.cancelled, c.failure, 3000, c.kept, c.trimmed};
    EXPECT_EQ(fold_done_notice(done, c.before, c.took), c.want) << c.failure;
  }
}

// One row stands for a fold however it began; its end notice counts from the
// first start, and a second /compact meanwhile is refused.
TEST(FoldEntry, OneRowFromStartToEnd) {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  App app = new_app(AppOptions{}, lookup);
  const platform::MonoTime t0{};
  app.session.last_request_in = 40000;
  app.session.last_request_out = 2000;
  ASSERT_TRUE(start_compact(app, std::string_view("the \x1b[31mparser"), t0));
  EXPECT_EQ(app.furniture.key_services.fold_text, "folding the history into a summary \u00b7 keeping the ^[[31mparser");
  EXPECT_EQ(app.session.last_request_in, 0u);
  EXPECT_FALSE(start_compact(app, std::nullopt, t0 + 1s));
  EXPECT_EQ(app.screen.flash, "one fold at a time: the last one still runs");

  // The worker's own start of the same fold keeps the row as it is.
  core::TurnEvent start;
  start.kind = core::TurnEventKind::FoldStart;
  on_fold_progress(app, TurnProgress{start, FoldReason::Asked}, t0 + 1s);
  EXPECT_EQ(app.furniture.key_services.fold_started, t0);

  on_fold_result(app, FoldEnded{FoldReason::Asked, 0, false, "", 3000, 2, false}, t0 + 75s);
  EXPECT_FALSE(app.furniture.key_services.fold_running);
  ASSERT_TRUE(app.transcript.last_notice);
  EXPECT_EQ(*app.transcript.last_notice,
            "history folded: 42.0k \u2192 \u22483.0k tokens \u00b7 1m15s \u00b7 the last 2 messages "
            "stay word for word");

  // A fold the worker starts before a message names that reason.
  on_fold_progress(app, TurnProgress{start, FoldReason::BeforeMessage}, t0 + 80s);
  EXPECT_EQ(app.furniture.key_services.fold_text, "folding the history before your message into a summary");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
