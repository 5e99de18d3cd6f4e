// The road's cancellable waits, the wording of a failed turn and the turn's
// record in the session log.
#include "core/worker/turn.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/session/recorder.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(TurnRoadTest, AFailedTurnIsWordedAndClassed) {
  AgentSession s;
  const TurnFailure limit = TurnFailure::typed("rate_limit_error", "usage limit reached");
  EXPECT_EQ(word_turn_failure(s, limit).error_class, ProviderErrorClass::UsageLimit);
  s.request.answer_text_shown =
      true;  // the person saw part of an answer: nothing runs it elsewhere
  EXPECT_EQ(word_turn_failure(s, limit).error_class, ProviderErrorClass::Other);
  s.request.answer_text_shown = false;
  s.services.cancel = platform::CancelFlag();
  s.services.cancel->set();
  EXPECT_EQ(word_turn_failure(s, limit).error_class, ProviderErrorClass::Other);

  const WordedFailure w =
      word_turn_failure(s, TurnFailure::provider("the provider answered 400: prompt is too long"));
  EXPECT_EQ(w.text,
            "the provider answered 400: prompt is too long\n/compact folds the history into a "
            "summary that fits the model's window; /rewind takes back a message too long to go "
            "at all");
}

TEST(TurnRoadTest, ALostRecordIsToldAlsoAfterAFailedTurn) {
  test::TempDir dir;
  const std::vector<ai::Message> history{{ai::Role::User, {ai::ContentItem::make_text("hi")}}};
  session::SessionRecorder ok =
      session::new_session_recorder((dir.path() / "s.jsonl").string(), dir.path().string(), "m");
  EXPECT_EQ(record_turn(ok, history, std::nullopt), std::nullopt);
  session::close_recorder(ok);

  // The log's directory is a file: nothing can be written.
  test::write_file(dir.path() / "blocked", "");
  auto lost = [&](std::optional<std::string> failure) {
    session::SessionRecorder r = session::new_session_recorder(
        (dir.path() / "blocked" / "s.jsonl").string(), dir.path().string(), "m");
    auto text = record_turn(r, history, std::move(failure));
    session::close_recorder(r);
    return text;
  };
  const auto alone = lost(std::nullopt);
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(alone->starts_with("the session was not recorded: ")) << *alone;
  const auto after = lost("provider error x: y");
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->starts_with("provider error x: y\nthe session was not recorded: ")) << *after;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
