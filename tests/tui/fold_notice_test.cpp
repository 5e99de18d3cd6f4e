// The notice that ends a fold, by its outcome and reason.
#include "tui/fold_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(FoldNotice, SaysWhatTheFoldLeftOrWhyNothingChanged) {
  using core::FoldReason;
  struct Case {
    FoldReason reason;
    uint64_t figure;
    bool cancelled;
    std::string failure;
    std::string want;
  };
  const Case cases[] = {
      {FoldReason::Asked, 0, false, "", "history folded: \u22483.0k tokens"},
      {FoldReason::BeforeMessage, 0, false, "", "history folded: \u22483.0k tokens \u00b7 your message goes now"},
      {FoldReason::MidTurn, 93, false, "",
       "history folded: \u22483.0k tokens \u00b7 the context was 93% full mid-turn, and the turn "
       "goes on"},
      {FoldReason::BeforeMessage, 0, false, "  the provider\n\n answered 500 \n",
       "fold failed: the provider answered 500 \u2014 the history is unchanged, and your message "
       "goes as it is"},
      {FoldReason::Overflow, 0, false, "no", "fold failed: no \u2014 the history is unchanged, and the turn ends"},
      {FoldReason::Asked, 0, true, "it was stopped", "fold cancelled \u2014 the history is unchanged"},
  };
  for (const Case& c : cases) {
    core::UiEvent done;
    done.kind = core::UiEvent::Kind::FoldDone;
    done.reason = c.reason;
    done.figure = c.figure;
    done.cancelled = c.cancelled;
    done.text = c.failure;
    // 8,000 bytes at a quarter token each, and 1,000 counted tokens.
    done.rows = {{"instructions", 8000, 0}, {"messages", 0, 1000}};
    EXPECT_EQ(fold_done_notice(done), c.want) << c.failure;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
