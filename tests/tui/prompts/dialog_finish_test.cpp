// The help text's two columns, the prompts' keep flag at the end of a turn,
// the `/context` window following a running turn, and "/resume " asking the
// worker for its list once.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/commands/handlers.h"
#include "tui/commands/help/help_text.h"
#include "tui/input/menu_sessions.h"
#include "tui/prompts/consent.h"
#include "tui/term/fold.h"
#include "tui/text/gauge.h"
#include "tui/text/pager.h"

namespace vx::tui {
namespace VX_UNITY_ID {

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  return new_app(options, lookup);
}

std::string pager_text(const App& app) {
  std::string out;
  for (const auto& l : app.text.pager.lines) out += l.text + "\n";
  return out;
}

TEST(HelpText, DescriptionsStartAtColumnFifteenAndWrapAtEighty) {
  const std::string text = help_text();
  EXPECT_TRUE(text.starts_with("conversation:\n  /new         start the conversation afresh"))
      << text.substr(0, 200);
  EXPECT_NE(text.find("\n  /resume      pick a session"), std::string::npos);
  EXPECT_NE(text.find("\ntyped into the line:\n  !COMMAND     run a shell command"),
            std::string::npos);
  EXPECT_NE(text.find("\n\nkeys:\n  Ctrl+D       /quit\n  F3           /model"), std::string::npos);
  EXPECT_NE(text.find("\n  Ctrl+O       the thoughts"), std::string::npos);
  // The keys: the four fixed rows, then the palette's thirteen, each key once.
  std::istringstream keys(text.substr(text.find("\n\nkeys:\n") + 8));
  std::vector<std::string> labels;
  for (std::string line; std::getline(keys, line);)
    if (line.starts_with("  ") && line[2] != ' ')
      labels.push_back(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_EQ(labels, (std::vector<std::string>{"Ctrl+D", "F3", "F4", "F7", "F1", "Ctrl+O", "Ctrl+T",
                                              "Ctrl+F", "Shift+Tab", "Ctrl+Y", "F2", "Shift+F2",
                                              "Shift+F4", "Alt+V", "Ctrl+G", "Ctrl+R", "Ctrl+S"}));
  std::istringstream in(text);
  bool wrapped = false;
  bool commands = true;
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(styled_width(line), 80u) << line;
    if (line == "typed into the line:") commands = false;  // its own layout, as it stands
    if (commands && line.starts_with("  /")) {
      EXPECT_EQ(line.find_first_not_of(' ', line.find(' ', 2)), 15u) << line;
    } else if (line.starts_with("               ")) {
      wrapped = true;  // a continued description
      EXPECT_NE(line[15], ' ') << line;
    }
  }
  EXPECT_TRUE(wrapped) << "no description was long enough to wrap";

  std::string row;
  help_row(row, "thirteen-cols", "goes below");
  EXPECT_EQ(row, "\n  thirteen-cols\n               goes below");
  row.clear();
  help_row(row, "x", std::string(90, 'w') + " next");  // a long word is never split
  EXPECT_EQ(row, "\n  x            " + std::string(90, 'w') + "\n               next");
}

ConsentRequest consent(bool keep,
                       std::shared_ptr<platform::Channel<core::permit::PermissionAnswer>>& ch) {
  ch = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  ConsentRequest r;
  r.ask.tool = "bash";
  r.ask.summary = keep ? "kept" : "turn's";
  r.reply = ch;
  r.keep = keep;
  return r;
}

// The end of a turn withdraws what belongs to it; a kept request stays and
// opens in the freed slot.
TEST(PromptKeep, TheTurnsEndWithdrawsOnlyUnkeptRequests) {
  App app = plain_app();
  std::shared_ptr<platform::Channel<core::permit::PermissionAnswer>> a, b, c;
  consent_prompt(app, consent(false, a));
  consent_prompt(app, consent(true, b));
  consent_prompt(app, consent(false, c));
  ASSERT_TRUE(app.prompts.consent);
  EXPECT_EQ(app.prompts.consent_waiting.size(), 2u);
  drop_prompts(app);
  ASSERT_TRUE(app.prompts.consent);
  EXPECT_TRUE(app.prompts.consent->request.keep);
  EXPECT_TRUE(app.prompts.consent_waiting.empty());
  EXPECT_TRUE(a->closed());
  EXPECT_FALSE(b->closed());
  EXPECT_TRUE(c->closed());
  drop_prompts(app, true);
  EXPECT_FALSE(app.prompts.consent);
  EXPECT_TRUE(b->closed());

  auto q = std::make_shared<platform::Channel<core::AskOutcome>>();
  QuestionRequest kept{{core::Question{"Which?", "Pick", {{"a", ""}, {"b", ""}}, false}}, q, true};
  open_question(app, std::move(kept));
  drop_prompts(app);
  EXPECT_TRUE(app.prompts.question);
  EXPECT_FALSE(q->closed());
}

// A question that opens takes down the Pager and the list view; one that
// only queues behind an open dialog leaves them as they are.
TEST(PromptKeep, AnOpeningQuestionClosesThePagerAndTheListView) {
  App app = plain_app();
  open_pager(app.text.pager, 0, "notes", "one\ntwo");
  app.furniture.palette.open = true;
  auto q = std::make_shared<platform::Channel<core::AskOutcome>>();
  open_question(
      app,
      QuestionRequest{{core::Question{"Which?", "Pick", {{"a", ""}, {"b", ""}}, false}}, q, false});
  ASSERT_TRUE(app.prompts.question);
  EXPECT_FALSE(app.text.pager.open);
  EXPECT_FALSE(app.furniture.palette.open);
  open_pager(app.text.pager, 0, "notes", "again");
  open_question(
      app,
      QuestionRequest{{core::Question{"And?", "Pick", {{"c", ""}, {"d", ""}}, false}}, q, false});
  EXPECT_EQ(app.prompts.question_waiting.size(), 1u);
  EXPECT_TRUE(app.text.pager.open);
}

// The window follows the turn's figures after every event, and stops after
// the first refresh with nothing under way.
TEST(ContextView, FollowsARunningTurnThenStops) {
  App app = plain_app();
  app.session.context_window = 200'000;
  app.session.window_known = true;
  app.turn.run_state = RunState::Working;
  show_context_view(app.text, app.session, app.turn,
                    {{"instructions", 8'000, 0, 0}, {"tool results", 60'000, 0, 0}});
  EXPECT_TRUE(app.session.context_view_live);
  EXPECT_NE(pager_text(app).find("⋯ a turn is under way"), std::string::npos) << pager_text(app);
  app.session.last_request_in = 45'000;
  app.session.last_request_out = 210;
  (void)handle_event(app, Tick{}, t0);
  EXPECT_NE(pager_text(app).find("the context: 45.2k of 200k tokens — 22%"), std::string::npos)
      << pager_text(app);
  EXPECT_TRUE(app.session.context_view_live);

  app.turn.run_state = RunState::Idle;
  app.turn.shell_running = "make";
  (void)handle_event(app, Tick{}, t0);
  EXPECT_NE(pager_text(app).find("⋯ the agent's thread is busy (a fold, a `!command`)"),
            std::string::npos)
      << pager_text(app);
  app.turn.shell_running.reset();
  (void)handle_event(app, Tick{}, t0);
  EXPECT_FALSE(app.session.context_view_live);
  EXPECT_TRUE(pager_text(app).starts_with("the context: 45.2k")) << pager_text(app);
  // Another window ends the following.
  show_context_view(app.text, app.session, app.turn, {});
  open_pager(app.text.pager, kPagerHelp, "help", "words");
  (void)handle_event(app, Tick{}, t0);
  EXPECT_FALSE(app.session.context_view_live);
  EXPECT_EQ(pager_text(app), "words\n");
}

TEST(ResumeList, TypedResumeAsksOnceUntilTheLineLeavesIt) {
  App app = plain_app();
  app.line.input = "/resume ";
  auto first = ask_for_session_list(app);
  ASSERT_TRUE(first);
  const auto* worker = std::get_if<OutWorker>(&*first);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->command.kind, core::WorkerCommandKind::SessionMark);
  app.line.input = "/resume pa";
  EXPECT_FALSE(ask_for_session_list(app));  // an empty answer is not asked again
  app.line.input = "/res";
  EXPECT_FALSE(ask_for_session_list(app));
  app.line.input = "/resume ";
  EXPECT_TRUE(ask_for_session_list(app));
  load_resume_list(app, {core::session::ResumeListEntry{}});
  app.line.input = "/resume x";
  EXPECT_FALSE(ask_for_session_list(app));  // a loaded list is filtered, not asked for
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
