// The attention signal asked for by the session reaches the terminal with
// the next frame: the bell when the keys were left alone, a desktop
// notification for a long turn, nothing when the bell setting is off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/calls.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

App attention_app(std::vector<platform::EnvPair> env) {
  env.push_back({"NO_COLOR", "1"});
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.full_screen = false;
  return new_app(options, lookup);
}

// The bytes of one frame drawn into a pipe.
std::string frame_bytes(App& app, platform::MonoTime now) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  EXPECT_TRUE(draw_frame(app, fds[1], now));
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return out;
}

TEST(AttentionFrame, TheBellRingsOnlyForAPersonAwayAndOnlyOnce) {
  const platform::MonoTime t0{std::chrono::hours(1)};
  App app = attention_app({});
  app.line.last_input = t0;
  ask_attention_if_away(app, "turn finished", t0 + 11s);
  EXPECT_FALSE(app.screen.attention_request) << "the bell setting is off unless set";

  app.settings.session.bell = true;
  ask_attention_if_away(app, "turn finished", t0 + 5s);
  EXPECT_FALSE(app.screen.attention_request) << "keys pressed 5 s ago";
  ask_attention_if_away(app, "turn finished", t0 + 11s);
  ASSERT_TRUE(app.screen.attention_request);
  EXPECT_NE(frame_bytes(app, t0 + 11s).find('\a'), std::string::npos);
  EXPECT_FALSE(app.screen.attention_request);
  EXPECT_EQ(frame_bytes(app, t0 + 12s).find('\a'), std::string::npos);
}

TEST(AttentionFrame, ADesktopNotificationInTheFormReadAtStart) {
  const platform::MonoTime t0{std::chrono::hours(1)};
  App app = attention_app({{"TERM_PROGRAM", "WezTerm"}});
  ask_attention(app, "turn finished", true);
  EXPECT_NE(frame_bytes(app, t0).find("\x1b]9;vexmoor: turn finished\x1b\\"), std::string::npos);
  // Under the multiplexer the signal itself is the notification, not a bell.
  App muxed = attention_app({{"TERM_PROGRAM", "zendro"}, {"TMUX", "/tmp/s"}});
  ask_attention(muxed, "goal ended", false);
  const std::string bytes = frame_bytes(muxed, t0);
  EXPECT_NE(bytes.find("777;notify;vexmoor;goal ended"), std::string::npos) << bytes;
}

// Each road a waiting prompt comes by, direct or relayed: the person who left
// the keys 10 s or more ago hears it with the next frame, one who is typing
// does not; an open permission prompt names the text before a question.
TEST(AttentionFrame, AWaitingPromptCallsAPersonWhoSteppedAway) {
  const platform::MonoTime t0{std::chrono::hours(1)};
  const auto consent = [] {
    ConsentRequest r;
    r.ask.tool = "bash";
    r.reply = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
    return r;
  };
  const auto question = [] {
    QuestionRequest r;
    core::Question q;
    q.question = "which one?";
    q.options = {{"a", ""}, {"b", ""}};
    r.questions.push_back(q);
    r.reply = std::make_shared<platform::Channel<core::AskOutcome>>();
    return r;
  };
  struct Case {
    const char* name;
    std::function<UiEvent()> event;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"permission", [&] { return UiEvent{Consent{consent()}}; }, "awaiting your decision"},
      {"question", [&] { return UiEvent{QuestionAsked{question()}}; }, "awaiting your answer"},
      {"relayed permission",
       [&] {
         return UiEvent{Relay{RelayKind::ConsentRun, consent(), std::nullopt, {}}};
       },
       "awaiting your decision"},
      {"relayed question",
       [&] {
         return UiEvent{Relay{RelayKind::Question, std::nullopt, question(), {}}};
       },
       "awaiting your answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = attention_app({{"TERM_PROGRAM", "zendro"}});
    app.settings.session.bell = true;
    app.line.last_input = t0;
    (void)handle_event(app, c.event(), t0 + 9s);
    EXPECT_FALSE(app.screen.attention_request) << "keys pressed 9 s ago";
    (void)handle_event(app, c.event(), t0 + 10s);
    ASSERT_TRUE(app.screen.attention_request);
    const std::string bytes = frame_bytes(app, t0 + 10s);
    EXPECT_NE(bytes.find(std::string("777;notify;vexmoor;") + c.text), std::string::npos) << bytes;
  }
  // Outside the multiplexer the same prompt rings the bell.
  App app = attention_app({{"KITTY_WINDOW_ID", "1"}});
  app.settings.session.bell = true;
  (void)handle_event(app, UiEvent{Consent{consent()}}, t0);
  EXPECT_NE(frame_bytes(app, t0).find('\a'), std::string::npos);
  // With a permission prompt open, a question that arrives still names the decision.
  (void)handle_event(app, UiEvent{QuestionAsked{question()}}, t0 + 1s);
  EXPECT_EQ(app.screen.attention_text, "awaiting your decision");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
