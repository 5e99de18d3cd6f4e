// The attention signal asked for by the session reaches the terminal with
// the next frame: the bell when the keys were left alone, a desktop
// notification for a long turn, nothing when the bell setting is off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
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
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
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

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
