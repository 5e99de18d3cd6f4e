// The model's next prompts under its answer and the keys that take them.
#include "tui/main/follow_ups.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tui/commands/context_command.h"
#include "tui/commands/dispatch.h"
#include "tui/app/keys.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App follow_app() {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  return new_app(AppOptions{}, lookup);
}

TEST(FollowUps, ShownOnlyWhenAllThreeSaySomething) {
  App app = follow_app();
  offer_follow_ups(app, {"a", " ", "c"});
  EXPECT_TRUE(app.furniture.follow_ups.empty());
  offer_follow_ups(app, {"a", "b"});
  EXPECT_TRUE(app.furniture.follow_ups.empty());
  offer_follow_ups(app, {"check \x1b[2J", "b", "c"});
  ASSERT_EQ(app.furniture.follow_ups.size(), 3u);
  EXPECT_EQ(app.furniture.follow_ups[0], "check ^[[2J");
}

TEST(FollowUps, DigitsTakeEscDropsOtherKeysPassOn) {
  const platform::MonoTime now{};
  App app = follow_app();
  offer_follow_ups(app, {"one", "two", "three"});
  // Key 4 is not the offer's; the offer stays.
  EXPECT_FALSE(follow_up_choice_keys(app, char_key('4')));
  EXPECT_EQ(app.furniture.follow_ups.size(), 3u);
  // A digit typed into the person's own words stays theirs.
  app.line.input = "version ";
  EXPECT_FALSE(follow_up_choice_keys(app, char_key('2')));
  app.line.input.clear();
  ASSERT_TRUE(handle_key(app, char_key('2'), now));
  EXPECT_EQ(app.line.input, "two");
  EXPECT_TRUE(app.furniture.follow_ups.empty());
  ASSERT_TRUE(app.line.model_line);

  offer_follow_ups(app, {"one", "two", "three"});
  app.line.input.clear();
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Esc), now));
  EXPECT_TRUE(app.furniture.follow_ups.empty());
  EXPECT_FALSE(app.furniture.key_services.last_esc);  // no half of a double Esc
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui

namespace vx::tui {
namespace VX_UNITY_ID {

// /follow-ups off drops the offer shown now; the next request tells the
// worker once, and a word it does not know changes nothing.
TEST(FollowUps, TheSwitchReachesTheNextRequestOnce) {
  const platform::MonoTime now{};
  App app = follow_app();
  TurnRequest first;
  apply_context_settings(app, first);
  ASSERT_TRUE(first.settings_change);
  EXPECT_EQ(first.settings_change->follow_ups, 1);  // unset reads on
  TurnRequest second;
  apply_context_settings(app, second);
  EXPECT_FALSE(second.settings_change);

  offer_follow_ups(app, {"a", "b", "c"});
  ASSERT_TRUE(run_slash_command(app, "/follow-ups maybe", now));
  EXPECT_EQ(app.furniture.follow_ups.size(), 3u);
  ASSERT_TRUE(run_slash_command(app, "/follow-ups off", now));
  EXPECT_TRUE(app.furniture.follow_ups.empty());
  TurnRequest third;
  apply_context_settings(app, third);
  ASSERT_TRUE(third.settings_change);
  EXPECT_EQ(third.settings_change->follow_ups, 0);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
