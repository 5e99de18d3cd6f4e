// The start-up question's keys, and the start-up's waits on a fake terminal:
// what cancels, and what is kept for the event loop.
#include "tui/host/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/app/app.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App make_app() {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  return new_app(options, lookup);
}

// Presses the keys (one string of bytes each) through the App's own key
// handler; the reply, once one came.
std::optional<QuestionReply> press(App& app, QuestionReplies& replies,
                                   std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) (void)handle_event(app, InputBytes{std::string(k)}, {});
  if (auto r = replies.try_recv()) return r;
  return std::nullopt;
}

TEST(StartupQuestion, FourOptionKeys) {
  struct Case {
    std::vector<std::string_view> keys;
    std::optional<std::uint8_t> code;  // none: still open
    std::uint8_t chosen = 0;
    std::string typed;
  } cases[] = {
      {{"2"}, 0, 0b10, ""},
      {{"\x1b[B", "\x1b[B", "\r"}, 0, 0b100, ""},
      {{"5"}, std::nullopt, 0, ""},
      {{"5", "\r"}, std::nullopt, 0, ""},  // an empty name is not an answer
      {{"  fix it ", "\r"}, 0, 0, "fix it"},
      {{"x", "\x7f", "y", "\r"}, 0, 0, "y"},
      {{"6", "0"}, std::nullopt, 0, ""},
      {{"\x1b[A", "\x1b[A", "\r"}, 0, 0b1, ""},  // Up stops at the first row
      {{"\x03"}, 2, 0, ""},
      // Words on the name row go with an option chosen after them.
      {{"fix it", "\x1b[A", "\x1b[A", "\x1b[A", "\r"}, 0, 0b10, "fix it"},
  };
  for (const auto& c : cases) {
    App app = make_app();
    auto replies = open_startup_question(app, "2 other live vexmoor session(s) use this.", true);
    ASSERT_EQ(app.prompts.inquiry->questions[0].free_label, "Name the worktree");
    std::optional<QuestionReply> r;
    for (auto k : c.keys) {
      if (!r) r = press(app, *replies, {k});
    }
    ASSERT_EQ(r.has_value(), c.code.has_value()) << c.keys.size() << " " << c.keys[0];
    if (!r) {
      EXPECT_TRUE(app.prompts.inquiry);
      continue;
    }
    EXPECT_FALSE(app.prompts.inquiry);
    EXPECT_EQ(r->code, *c.code);
    if (r->code == 0) {
      ASSERT_EQ(r->answers.size(), 1u);
      EXPECT_EQ(r->answers[0].second, c.chosen) << c.keys[0];
      EXPECT_EQ(r->answers[0].first, c.typed);
      if (c.chosen == 0)
        EXPECT_EQ(startup_typed_name(*r), c.typed.empty() ? std::nullopt : std::optional(c.typed));
    }
  }
}

TEST(StartupQuestion, EscClearsTheNameThenCloses) {
  App app = make_app();
  auto replies = open_startup_question(app, "q", true);
  EXPECT_FALSE(press(app, *replies, {"name"}));
  // A lone Esc becomes the key once its wait is over.
  (void)handle_event(app, InputBytes{"\x1b"}, {});
  (void)app_timer_step(app, platform::MonoTime{} + std::chrono::seconds(1));
  ASSERT_TRUE(app.prompts.inquiry);
  EXPECT_EQ(app.prompts.inquiry->questions[0].answer, "");
  (void)handle_event(app, InputBytes{"\x1b"}, platform::MonoTime{} + std::chrono::seconds(2));
  (void)app_timer_step(app, platform::MonoTime{} + std::chrono::seconds(3));
  auto r = replies->try_recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 2);
}

// The retry-or-exit form has no typed-answer row: letters do nothing and Down
// stops at "Exit".
TEST(StartupQuestion, RetryOrExitForm) {
  App app = make_app();
  auto replies = open_startup_question(
      app, "Cannot verify checkout occupancy: x. No task has started.", false);
  ASSERT_EQ(app.prompts.inquiry->questions[0].options.size(), 2u);
  EXPECT_FALSE(press(app, *replies, {"abc", "3", "\x1b[B", "\x1b[B", "\x1b[B"}));
  EXPECT_EQ(app.prompts.inquiry->questions[0].answer, "");
  auto r = press(app, *replies, {"\r"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answers[0].second, 0b10);
}

struct NullTerminal {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~NullTerminal() { ::close(fd); }
};

// While the answer is awaited: other events are kept in order, keys go to the
// question, a raw Ctrl+C cancels.
TEST(StartupWait, KeepsEventsAndCancelsOnCtrlC) {
  NullTerminal term;
  {
    App app = make_app();
    UiEvents ui;
    auto replies = open_startup_question(app, "q", true);
    ui.send(Notice{"from the worker"});
    ui.send(InputBytes{"2"});
    StartupBacklog pending;
    auto got = wait_for_input(app, term.fd, ui, *replies, pending);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->answers[0].second, 0b10);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Notice>(pending[0]));
  }
  for (std::string bytes : {"\x03", "\x04", "", "a\x1b[99;5u"}) {
    App app = make_app();
    UiEvents ui;
    auto replies = open_startup_question(app, "q", true);
    ui.send(InputBytes{bytes});
    StartupBacklog pending;
    auto got = wait_for_input(app, term.fd, ui, *replies, pending);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(*got) << bytes.size();
  }
}

// Keys waiting on the channel go to the backlog in order with the other
// events; a raw Ctrl+C, or the channel closed, cancels.
TEST(StartupPump, KeepsOrderAndCancels) {
  App app = make_app();
  UiEvents ui;
  ui.send(InputBytes{"h"});
  ui.send(Notice{"n"});
  ui.send(InputBytes{"i"});
  StartupBacklog backlog;
  EXPECT_TRUE(pump_startup_events(app, ui, backlog));
  ASSERT_EQ(backlog.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<TerminalInput>(backlog[0]));
  EXPECT_TRUE(std::holds_alternative<Notice>(backlog[1]));
  ui.send(InputBytes{"\x03"});
  EXPECT_FALSE(pump_startup_events(app, ui, backlog));
  ui.close();
  EXPECT_FALSE(pump_startup_events(app, ui, backlog));
}

// Outside git the start-up asks nothing and holds no place anywhere.
TEST(StartupRun, OutsideGitProceedsWithoutALock) {
  NullTerminal term;
  test::TempDir plain;
  App app = make_app();
  auto ui = std::make_shared<UiEvents>();
  platform::UniqueFd lock;
  StartupContext ctx{app, term.fd, ui, plain.path().string(), std::nullopt, &lock};
  auto out = run_startup(ctx);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->proceed);
  EXPECT_FALSE(lock);
  EXPECT_FALSE(app.prompts.inquiry);
  EXPECT_TRUE(std::filesystem::is_empty(plain.path()));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
