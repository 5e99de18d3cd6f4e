// The welcome over an empty conversation: large letters from 56 columns of
// transcript, small ones from 40 to 55, none below 40; shown whenever a
// session is shown with no history (after /new too), never over a history.
#include "tui/transcript/welcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tui/app/calls.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(WelcomeBanner, ItsSizeFollowsTheTranscriptWidth) {
  const std::string tagline = std::string("a coding agent for the terminal · ") + VX_VERSION;
  struct Case {
    std::size_t width;
    std::size_t rows;  // 0: no banner
  };
  for (const Case c :
       {Case{200, 6}, Case{56, 6}, Case{55, 3}, Case{40, 3}, Case{39, 0}, Case{0, 0}}) {
    const std::string text = welcome_banner_text(c.width);
    if (c.rows == 0) {
      EXPECT_TRUE(text.empty()) << c.width;
      continue;
    }
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), c.rows) << c.width;
    EXPECT_EQ(lines.back(), tagline);
    for (const std::string& line : lines) {
      EXPECT_LE(styled_width(line), c.width) << c.width << ": " << line;
      EXPECT_FALSE(line.ends_with(' ')) << line;
    }
  }
}

App wide_app(std::uint16_t columns) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = columns;
  return new_app(options, lookup);
}

std::string rows_of(const App& app) {
  std::string out;
  for (const auto& row : app.transcript.pending_rows) out += row + "\n";
  return out;
}

TEST(WelcomeBanner, ASessionShownWithoutHistoryGetsIt) {
  const platform::MonoTime t0{std::chrono::seconds(5)};
  const std::string large = std::string(welcome_banner_text(100).substr(0, 20));
  App fresh = wide_app(100);
  SessionLoaded afresh;
  afresh.switched = true;
  afresh.notice = "the conversation has been started afresh";
  (void)handle_event(fresh, std::move(afresh), t0);
  const std::string rows = rows_of(fresh);
  EXPECT_NE(rows.find(large), std::string::npos) << rows;
  EXPECT_LT(rows.find(large), rows.find("the conversation has been started afresh")) << rows;

  App resumed = wide_app(100);
  SessionLoaded loaded;
  loaded.switched = true;
  loaded.history.push_back({ai::Role::User, {ai::ContentItem::make_text("hello")}});
  (void)handle_event(resumed, std::move(loaded), t0);
  EXPECT_EQ(rows_of(resumed).find("a coding agent for the terminal"), std::string::npos)
      << rows_of(resumed);

  App narrow = wide_app(39);
  (void)handle_event(narrow, SessionLoaded{}, t0);
  EXPECT_EQ(rows_of(narrow).find("a coding agent for the terminal"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
