// The suggester's grey tail: when a request goes out, what it carries, how
// an answer becomes the tail, the keys that take it, and the replies read on
// the suggester's thread.
#include "tui/input/suggest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "tui/main/follow_ups.h"
#include "tui/app/frame.h"
#include "tui/app/keys.h"
#include "tui/app/screen.h"
#include "tui/input/suggester.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using std::chrono::milliseconds;

// An App with colours and a suggester whose requests land in `sent`; the
// factory's calls are counted.
struct SuggestRig {
  App app;
  std::shared_ptr<platform::Channel<SuggestRequest>> sent =
      std::make_shared<platform::Channel<SuggestRequest>>();
  int made = 0;
  platform::MonoTime t0{};

  explicit SuggestRig(bool colours = true, bool role = true) : app(make(colours)) {
    if (role) app.settings.session.suggestions = "fast@acme";
    app.line.suggest.factory = [this](const std::string&) -> std::expected<SuggestSender, std::string> {
      ++made;
      return SuggestSender(sent);
    };
  }
  static App make(bool colours) {
    platform::PairListEnv lookup(
        std::vector<platform::EnvPair>{colours ? platform::EnvPair{"COLORTERM", "truecolor"}
                                               : platform::EnvPair{"NO_COLOR", "1"}});
    return new_app(AppOptions{}, lookup);
  }
  void type(std::string text) {
    app.line.input = std::move(text);
    app.line.cursor = app.line.input.size();
  }
  std::vector<SuggestRequest> drain() {
    std::vector<SuggestRequest> out;
    while (auto r = sent->try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

TEST(Suggest, ATypedLineIsAskedForAfterThePauseOnce) {
  SuggestRig rig;
  rig.app.line.request_history = {"old one", "git status"};
  rig.type("fix th");
  request_suggestions(rig.app, rig.t0);
  ASSERT_EQ(suggestion_wakeup(rig.app), rig.t0 + kSuggestPause);
  request_suggestions(rig.app, rig.t0 + milliseconds(499));
  EXPECT_TRUE(rig.drain().empty());
  request_suggestions(rig.app, rig.t0 + kSuggestPause);
  const auto sent = rig.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].typed, "fix th");
  EXPECT_EQ(sent[0].model, "fast@acme");
  EXPECT_EQ(sent[0].number, 1u);
  EXPECT_FALSE(sent[0].want_title);
  EXPECT_EQ(sent[0].earlier, rig.app.line.request_history);
  EXPECT_FALSE(suggestion_wakeup(rig.app));
  // The same line is not asked for again; a line too short never is.
  rig.app.line.cursor = 0;
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(1));
  rig.app.line.cursor = rig.app.line.input.size();
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(2));
  EXPECT_FALSE(suggestion_wakeup(rig.app));
  rig.type("gi");
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(3));
  EXPECT_FALSE(suggestion_wakeup(rig.app));
  EXPECT_EQ(rig.made, 1);
}

// Nothing is asked without the role, without colours, or with the cursor
// inside the line; after a turn no request number is used up without a role.
TEST(Suggest, NothingIsAskedWhereNoTailCouldShow) {
  struct Case {
    const char* name;
    bool colours, role, cursor_inside;
  };
  for (const Case& c : {Case{"no role", true, false, false}, Case{"no colours", false, true, false},
                        Case{"cursor inside", true, true, true}}) {
    SuggestRig rig(c.colours, c.role);
    rig.type("fix the build");
    if (c.cursor_inside) rig.app.line.cursor = 3;
    rig.app.line.suggest.after_turn = c.cursor_inside ? false : !c.role;
    request_suggestions(rig.app, rig.t0);
    request_suggestions(rig.app, rig.t0 + std::chrono::seconds(2));
    EXPECT_TRUE(rig.drain().empty()) << c.name;
    EXPECT_EQ(rig.app.line.suggest.number, 0u) << c.name;
  }
}

TEST(Suggest, AfterATurnTheNextMessageAndATitleAreAskedUntilTheSessionHasOne) {
  SuggestRig rig;
  rig.app.line.suggest.after_turn = true;
  request_suggestions(rig.app, rig.t0);
  auto sent = rig.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].typed, "");
  EXPECT_TRUE(sent[0].want_title);

  take_session_title(rig.app, "Fix\u200Bing");  // an invisible mark: dropped
  EXPECT_TRUE(rig.app.session.session_title.empty());
  // Controls become blanks: no escape of the model's reaches the terminal.
  take_session_title(rig.app, "  Fixing\x1b[2J the build\nand more ");
  EXPECT_EQ(rig.app.session.session_title, "Fixing [2J the build and more");
  take_session_title(rig.app, "Another name");
  EXPECT_EQ(rig.app.session.session_title, "Fixing [2J the build and more");

  rig.app.line.suggest.after_turn = true;
  request_suggestions(rig.app, rig.t0);
  sent = rig.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].want_title);
}

TEST(Suggest, AFailedSendEndsTheAskingForThatModel) {
  SuggestRig rig;
  rig.sent->close();
  rig.type("fix the build");
  request_suggestions(rig.app, rig.t0);
  request_suggestions(rig.app, rig.t0 + kSuggestPause);
  EXPECT_TRUE(rig.app.line.suggest.gone);
  rig.type("something else entirely");
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(2));
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(3));
  rig.app.line.suggest.after_turn = true;
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(4));
  EXPECT_EQ(rig.made, 1);
  EXPECT_EQ(rig.app.line.suggest.number, 1u);
  EXPECT_FALSE(suggestion_wakeup(rig.app));
  // Another suggester model is another thread: it is asked again.
  rig.sent = std::make_shared<platform::Channel<SuggestRequest>>();
  rig.app.settings.session.suggestions = "other@acme";
  rig.type("and one more line");
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(5));
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(6));
  EXPECT_EQ(rig.drain().size(), 1u);
  EXPECT_EQ(rig.made, 2);
}

TEST(Suggest, AnAnswerShowsWhileTheLineLeadsIntoIt) {
  SuggestRig rig;
  rig.type("fix th");
  request_suggestions(rig.app, rig.t0);
  request_suggestions(rig.app, rig.t0 + kSuggestPause);
  ASSERT_EQ(rig.app.line.suggest.number, 1u);
  take_suggestion_answer(rig.app, 0, "e older guess");  // an older request's: dropped
  EXPECT_EQ(hint_suffix(rig.app), "");
  // Two more letters that match its start were typed before it came.
  rig.type("fix the");
  take_suggestion_answer(rig.app, 1, "e failing test");
  EXPECT_EQ(hint_suffix(rig.app), " failing test");
  rig.app.line.cursor = 2;  // kept, not shown while the cursor is inside the line
  EXPECT_EQ(hint_suffix(rig.app), "");
  rig.type("fix tha");
  EXPECT_EQ(hint_suffix(rig.app), "");
  // An empty line shows only a guess made for the empty line.
  rig.type("");
  EXPECT_EQ(hint_suffix(rig.app), "");
  rig.app.line.suggest.after_turn = true;
  request_suggestions(rig.app, rig.t0 + std::chrono::seconds(2));
  take_suggestion_answer(rig.app, 2, "run the tests");
  EXPECT_EQ(hint_suffix(rig.app), "run the tests");
}

// Earlier requests give the tail before any guess: the newest one the line
// leads into, never one of two lines; Tab takes it as the person's own.
TEST(Suggest, EarlierRequestsGiveTheTailFirst) {
  SuggestRig rig;
  rig.app.line.request_history = {"git status please", "git log\nand more", "git stash"};
  rig.app.line.suggest.whole = "git commit";
  const struct {
    const char* typed;
    const char* tail;
  } cases[] = {{"git", " stash"},
               {"git st", "ash"},
               {"git stat", "us please"},
               {"git c", "ommit"},
               {"git l", ""},
               {"git stash", ""},
               {"", ""}};
  for (const auto& c : cases) {
    rig.type(c.typed);
    EXPECT_EQ(hint_suffix(rig.app), c.tail) << c.typed;
  }
  // A tail shown asks nothing of the suggester.
  rig.type("git");
  EXPECT_FALSE(suggestion_request_due(rig.app));
  ASSERT_TRUE(handle_key(rig.app, make_key(KeyKind::Tab), platform::MonoTime{}));
  EXPECT_EQ(rig.app.line.input, "git stash");
  EXPECT_FALSE(rig.app.line.model_line);
}

TEST(Suggest, TabAndRightTakeTheTailOrAsk) {
  const platform::MonoTime now{};
  SuggestRig rig;
  rig.app.line.suggest.whole = "!make clean";
  rig.app.line.suggest.for_empty = true;
  offer_follow_ups(rig.app, {"a", "b", "c"});
  ASSERT_TRUE(handle_key(rig.app, make_key(KeyKind::Tab), now));
  EXPECT_EQ(rig.app.line.input, "!make clean");
  EXPECT_EQ(rig.app.line.cursor, rig.app.line.input.size());
  EXPECT_TRUE(rig.app.furniture.follow_ups.empty());
  // The model's `!` does not run as a command on Enter.
  EXPECT_EQ(rig.app.line.model_line, std::optional<std::string>("!make clean"));

  // The line equals the suggestion: Tab asks for a new one instead of an empty tail.
  ASSERT_TRUE(handle_key(rig.app, make_key(KeyKind::Tab), now));
  EXPECT_TRUE(rig.app.line.suggest.forced);
  request_suggestions(rig.app, now);
  auto sent = rig.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].typed, "!make clean");

  rig.app.line.suggest.whole = "make it faster";
  rig.type("make");
  rig.app.line.cursor = 2;
  // → inside the line moves the cursor and takes nothing.
  EXPECT_FALSE(grey_tail_keys(rig.app, make_key(KeyKind::Right)));
  rig.app.line.cursor = 4;
  ASSERT_TRUE(handle_key(rig.app, make_key(KeyKind::Right), now));
  EXPECT_EQ(rig.app.line.input, "make it faster");

  // Without colours the tail cannot be seen: Tab says so.
  SuggestRig plain(false);
  ASSERT_TRUE(handle_key(plain.app, make_key(KeyKind::Tab), now));
  EXPECT_FALSE(plain.app.line.suggest.forced);
  ASSERT_FALSE(plain.app.transcript.pending_rows.empty());
  EXPECT_NE(plain.app.transcript.pending_rows.back().find("this terminal shows no colours"),
            std::string::npos);
}

// The tail stands dim right after the typed text and is cut at the row's
// end: it never takes a row of its own.
TEST(Suggest, TheTailIsDrawnDimBehindTheLineAndCutAtItsEnd) {
  SuggestRig rig;
  rig.app.screen.columns = 24;
  rig.app.screen.content_width = 24;
  rig.app.line.suggest.whole = "fix the failing test and much more";
  rig.type("fix th");
  render_frame(rig.app);
  const std::string dim(rig.app.screen.theme.style(StyleSlot::dim));
  std::size_t found = 0;
  for (std::size_t i = 0; i < rig.app.screen.frame_rows_used; ++i)
    if (rig.app.screen.frame_rows[i].find("fix th") != std::string::npos) {
      ++found;
      EXPECT_NE(rig.app.screen.frame_rows[i].find("fix th" + dim + "e failing test\u2026"),
                std::string::npos)
          << rig.app.screen.frame_rows[i];
      EXPECT_EQ(rig.app.screen.frame_rows[i].find("much"), std::string::npos);
    }
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(rig.app.screen.input_rows_shown, 1u);
}

// The title's rule fills the width exactly, and only while two columns are
// left beside the title; a title too wide is cut and stands alone.
TEST(Suggest, TheTitleRuleFillsTheWidth) {
  struct Case {
    const char* title;
    const char* line;
  };
  for (const Case& c :
       {Case{"abcdefg", "abcdefg \u2500\u2500"}, Case{"abcdefghijkl", "abcdefghi\u2026"},
        Case{"abcdefgh", "abcdefgh"}, Case{"abcdef", "abcdef \u2500\u2500\u2500"}, Case{"", ""}}) {
    App app = SuggestRig::make(false);
    app.screen.columns = 10;
    app.session.session_title = c.title;
    std::string line;
    session_rule_line(app, line);
    EXPECT_EQ(line, c.line) << c.title;
    app.screen.full_screen = false;
    session_rule_line(app, line);
    EXPECT_EQ(line, "");
  }
}

TEST(Suggest, RepliesBecomeTailsAndTitles) {
  struct Case {
    const char* reply;
    const char* typed;
    bool prefilled;
    const char* tail;
  };
  for (const Case& c : {
           Case{"fix the failing test\nand more", "fix th", false, "e failing test"},
           Case{"  Next message: \"fix the test\"", "fix", false, " the test"},
           Case{"run something else", "fix", false, ""},  // does not restate the typed text
           Case{" the tests\nsecond line", "run", true, " the tests"},
           Case{"  run the tests  ", "", true, "run the tests"},
           Case{"fix \x1b[2J", "", false, ""},
           Case{"fix", "fix", false, ""},
       })
    EXPECT_EQ(suggestion_tail(c.reply, c.typed, c.prefilled), c.tail) << c.reply;
  EXPECT_EQ(title_from_reply("\n\nTitle: \"Faster start-up.\"\nwhy"), "Faster start-up");
  EXPECT_EQ(title_from_reply("**Fix the login**"), "Fix the login");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
