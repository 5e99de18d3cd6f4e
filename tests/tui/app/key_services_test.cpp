// The main screen's key services on an App without a terminal: the token
// counts of /context, the usage reset's two asks, the subagent limits,
// steering words taken back with their attachments, the double Esc, Enter
// after a cut turn and F4's round.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "core/agent_session.h"
#include "core/crew/crew.h"
#include "core/turn/queue.h"
#include "platform/env.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/commands/context_command.h"
#include "tui/commands/dispatch.h"
#include "tui/input/steering.h"
#include "tui/keys/sidebar_switch.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

App service_app() {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  return new_app(options, lookup);
}

std::string rows_of(const App& app) {
  std::string out;
  for (const auto& row : app.transcript.pending_rows) out += row + "\n";
  return out;
}

void command(App& app, std::string_view line, platform::MonoTime now = {}) {
  KeyOutcome out = run_slash_command(app, line, now);
  EXPECT_TRUE(out) << line;
}

TEST(KeyServices, TokenCountsAndTheirRefusals) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"131072", 131072},
      {"200_000", 200000},
      {"200k", 200000},
      {"0.2m", 200000},
      {"1.5M", 1500000},
      {"+5k", 5000},
      {"0", std::nullopt},
      {"0k", std::nullopt},
      {".5k", std::nullopt},
      {"1.25k", std::nullopt},
      {"1.5", std::nullopt},
      {"-5", std::nullopt},
      {"k", std::nullopt},
      // Past 64 bits: refused rather than wrapped to a tiny window.
      {"18446744073709552m", std::nullopt},
      {"18446744073709551.9m", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_token_count(c.text), c.want) << c.text;
}

TEST(KeyServices, ContextSubcommandsSetOrRefuseAndChangeNothing) {
  App app = service_app();
  app.session.model = "claude-x";
  command(app, "/context window 0.2m");
  EXPECT_EQ(app.furniture.key_services.window_tokens, 200000u);
  EXPECT_NE(rows_of(app).find("the window of claude-x: 200k"), std::string::npos) << rows_of(app);
  for (std::string_view bad :
       {"/context window 1.25k", "/context window -5", "/context window 99999999999999999999m"}) {
    app.transcript.pending_rows.clear();
    command(app, bad);
    EXPECT_EQ(app.furniture.key_services.window_tokens, 200000u) << bad;
    EXPECT_NE(rows_of(app).find("`/context window` takes a number of tokens"), std::string::npos)
        << bad;
  }
  command(app, "/context compact 80%%");
  EXPECT_EQ(app.session.fold_at, 80u);
  for (std::string_view bad :
       {"/context compact 101", "/context compact 0", "/context compact OFF"}) {
    command(app, bad);
    EXPECT_EQ(app.session.fold_at, 80u) << bad;
  }
  // The edits are the session's settings, marked unsaved for Ctrl+S to write.
  EXPECT_EQ(app.settings.session.compact_at, 80u);
  EXPECT_TRUE(app.accounts.window.values.unsaved);
  EXPECT_EQ(app.accounts.window.values.session_values[6], 80u);
  command(app, "/context compact off");
  EXPECT_EQ(app.settings.session.compact_at, 0u);
  EXPECT_EQ(app.session.fold_at, 0u);
  command(app, "/context compact 80");
  command(app, "/context clear 150k");
  EXPECT_NE(rows_of(app).find("Anthropic's server clears old tool results once a request is past "
                              "150k tokens, from the next message: the newest three and the "
                              "subagents' reports stay"),
            std::string::npos)
      << rows_of(app);
  EXPECT_EQ(app.settings.session.clear_tools, 150000u);
  command(app, "/context clear off");
  EXPECT_EQ(app.settings.session.clear_tools, 0u);
  EXPECT_NE(rows_of(app).find("the server does not clear old tool results any more"),
            std::string::npos)
      << rows_of(app);
  TurnRequest request;
  apply_context_settings(app, request);
  ASSERT_TRUE(request.settings_change);
  EXPECT_EQ(request.settings_change->clear_tools, 0u);
  EXPECT_EQ(request.window, 200000u | 0x80000000u);
  EXPECT_EQ(request.fold_threshold, 80u);

  // A fold point alone goes with the window the interface knows; the top bit
  // marks one that is not the catalogue's guess. The window is looked up again
  // with the edit: the documented one of a known model, or the settings' own.
  for (const bool learned : {true, false}) {
    App fresh = service_app();
    fresh.session.account = "deepseek";
    fresh.session.model = learned ? "deepseek-flash" : "m";
    if (!learned) fresh.settings.session.windows.push_back({"m", 1000});
    TurnRequest plain;
    apply_context_settings(fresh, plain);
    EXPECT_FALSE(plain.fold_threshold);
    command(fresh, "/context compact 50");
    TurnRequest shared;
    apply_context_settings(fresh, shared);
    EXPECT_EQ(shared.fold_threshold, 50u);
    EXPECT_EQ(shared.window, learned ? 1048576u : 1000u | 0x80000000u);
  }
}

// Whether the next turn folds the history first, from the last request's
// figures, the fold point and the last turn's refusal for size.
TEST(KeyServices, TheNextTurnFoldsFirstPastTheFoldPoint) {
  constexpr std::uint64_t kTokens = std::uint64_t{1} << 63;
  struct Case {
    const char* name;
    std::uint64_t fold_at;
    std::uint64_t window;  // 0: not known
    std::uint64_t in, out;
    bool overflowed;
    const char* account;
    std::optional<std::uint8_t> share;  // `compact_at`
    std::optional<std::uint32_t> fold;
    std::uint8_t on_overflow;
  };
  const Case cases[] = {
      {"past the share", 50, 1000, 600, 5, false, "anthropic", {}, 60, 1},
      {"short of the share", 50, 1000, 400, 5, false, "anthropic", {}, {}, 1},
      {"exactly at the share", 50, 1000, 495, 5, false, "anthropic", {}, 50, 1},
      {"one token short of the share", 50, 1000, 494, 5, false, "anthropic", {}, {}, 1},
      {"share with the window unknown", 50, 0, 600, 5, false, "anthropic", {}, {}, 1},
      {"no fold point, after a refusal", 0, 1000, 900, 5, true, "anthropic", {}, {}, 0},
      {"after a refusal for size", 80, 1000, 10, 5, true, "anthropic", {}, 100, 1},
      {"token count, window unknown", 500 | kTokens, 0, 600, 5, false, "anthropic", {}, 0, 1},
      {"token count, window known", 500 | kTokens, 1000, 600, 5, false, "anthropic", {}, 60, 1},
      {"token count exactly reached", 500 | kTokens, 1000, 495, 5, false, "anthropic", {}, 50, 1},
      {"no input figure yet", 1 | kTokens, 1000, 0, 5, false, "anthropic", {}, {}, 1},
      {"a fill past 32 bits",
       1,
       1,
       std::uint64_t{1} << 40,
       0,
       false,
       "anthropic",
       {},
       UINT32_MAX,
       1},
      {"codex with the built-in point", 50, 1000, 600, 5, true, "codex/work", {}, {}, 1},
      {"codex with the person's point", 50, 1000, 600, 5, false, "codex/work", 50, 60, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = service_app();
    app.session.account = c.account;
    app.session.fold_at = c.fold_at;
    app.settings.session.compact_at = c.share;
    app.session.window_known = c.window != 0;
    app.session.context_window = c.window;
    app.session.last_request_in = c.in;
    app.session.last_request_out = c.out;
    app.turn.context_overflow = c.overflowed;
    TurnRequest request;
    plan_automatic_fold(app, request);
    EXPECT_EQ(request.fold_first, c.fold);
    EXPECT_EQ(request.fold_on_overflow, c.on_overflow);
    EXPECT_FALSE(app.turn.context_overflow);
    // A fold keeps the figure it started from and clears the gauge's.
    EXPECT_EQ(app.session.last_request_in, c.fold ? 0 : c.in);
    EXPECT_EQ(app.session.folded_from, c.fold ? c.in + c.out : 0);
  }
}

TEST(KeyServices, SubagentLimitsAndTheUsageResetsTwoAsks) {
  App app = service_app();
  for (std::string_view bad : {"/agents lanes 9", "/agents lanes 0", "/agents minutes 0",
                               "/agents minutes 121", "/agents lanes x"}) {
    app.transcript.pending_rows.clear();
    command(app, bad);
    EXPECT_NE(rows_of(app).find("takes a number from 1 to"), std::string::npos) << bad;
  }
  EXPECT_FALSE(app.settings.session.task_lanes);
  EXPECT_FALSE(app.settings.session.task_minutes);
  EXPECT_FALSE(app.accounts.window.values.unsaved);
  // The crew at work follows at once: new starts the lanes, running subagents the minutes;
  // both come from the session's settings, which Ctrl+S writes.
  app.agents.crew = core::new_crew(std::nullopt, std::nullopt);
  app.agents.crew->max_running.store(7);
  command(app, "/agents minutes 120");
  EXPECT_EQ(app.settings.session.task_minutes, 120u);
  EXPECT_EQ(app.agents.crew->run_time_limit.load(), 7200u);
  EXPECT_EQ(app.agents.crew->max_running.load(), 4u) << "unset lanes are 4";
  command(app, "/agents lanes 2");
  EXPECT_EQ(app.settings.session.task_lanes, 2u);
  EXPECT_EQ(app.agents.crew->max_running.load(), 2u);
  EXPECT_TRUE(app.accounts.window.values.unsaved);

  app.session.account = "openai";
  const platform::MonoTime t0{};
  command(app, "/usage reset", t0);
  EXPECT_NE(rows_of(app).find("a limit reset turns openai's windows over at once"),
            std::string::npos);
  EXPECT_FALSE(app.furniture.key_services.reset_asked);
  command(app, "/usage reset", t0 + 31s);
  EXPECT_FALSE(app.furniture.key_services.reset_asked) << "a second ask after 30 s warns again";
  command(app, "/usage reset", t0 + 60s);
  EXPECT_EQ(app.furniture.key_services.reset_asked, "openai");

  App claude = service_app();
  claude.session.account = "anthropic/work";
  command(claude, "/usage reset");
  EXPECT_EQ(claude.furniture.key_services.reset_asked, "anthropic/work");
}

TEST(KeyServices, SteeringWordsComeBackWithTheirOwnAttachments) {
  App app = service_app();
  auto box = std::make_shared<core::TurnQueue>();
  auto images = std::make_shared<core::QueuedAttachments>();
  app.furniture.key_services.steering_box = box;
  app.furniture.key_services.steering_attachments = images;
  app.turn.run_state = RunState::Working;
  const auto now = platform::MonoTime{};
  const KeyEvent ctrl_enter = make_key(KeyKind::Enter, kCtrl);
  app.line.input = "first words";
  app.line.cursor = app.line.input.size();
  core::Attachment a;
  a.name = "a.png";
  app.line.pending_attachments.push_back(a);
  ASSERT_TRUE(handle_key(app, ctrl_enter, now));
  app.line.input = "second words";
  app.line.cursor = app.line.input.size();
  ASSERT_TRUE(handle_key(app, ctrl_enter, now));
  ASSERT_EQ(app.turn.steer.size(), 2u);
  {
    std::lock_guard lock(box->mu);
    EXPECT_EQ(box->texts, (std::vector<std::string>{"first words", "second words"}));
    ASSERT_EQ(images->entries.size(), 2u);
    EXPECT_EQ(images->entries[0].size(), 1u);
  }
  // ↑ takes the newest back, and only its own (empty) attachment list.
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Up), now));
  EXPECT_EQ(app.line.input, "second words");
  EXPECT_TRUE(app.line.chips.empty());
  {
    std::lock_guard lock(box->mu);
    EXPECT_EQ(box->texts, (std::vector<std::string>{"first words"}));
    ASSERT_EQ(images->entries.size(), 1u);
    EXPECT_EQ(images->entries[0].size(), 1u);
  }
  // The turn takes the first words: ↑ is refused and changes nothing.
  {
    std::lock_guard lock(box->mu);
    box->texts.clear();
    images->entries.clear();
  }
  steering_words_taken(app, "first words");
  app.line.input.clear();
  app.line.cursor = 0;
  app.transcript.pending_rows.clear();
  ASSERT_TRUE(handle_key(app, make_key(KeyKind::Up), now));
  EXPECT_TRUE(app.line.input.empty());
  EXPECT_EQ(app.turn.steer.size(), 1u);
  EXPECT_NE(rows_of(app).find("the model has taken those words already: they are in its turn"),
            std::string::npos)
      << rows_of(app);
  // At the turn's end the taken words leave; none is queued again.
  drop_taken_steering(app);
  EXPECT_TRUE(app.turn.steer.empty());
}

TEST(KeyServices, DoubleEscAndEnterAfterACutTurn) {
  App app = service_app();
  app.turn.first_request = "hello";
  const platform::MonoTime t0{};
  const KeyEvent esc = make_key(KeyKind::Esc);
  ASSERT_TRUE(handle_key(app, esc, t0));
  // The rewind opens as the worker's list of the person's messages.
  auto asks_rewind = [](const KeyOutcome& out) {
    const auto* worker = out ? std::get_if<OutWorker>(&*out) : nullptr;
    return worker && worker->command.kind == core::WorkerCommandKind::Rewind;
  };
  KeyOutcome second = handle_key(app, esc, t0 + 900ms);
  ASSERT_TRUE(second);
  EXPECT_FALSE(asks_rewind(second)) << "900 ms apart: the time again";
  EXPECT_TRUE(asks_rewind(handle_key(app, esc, t0 + 1600ms)));

  note_turn_stop(app, ai::StopReason::MaxTokens);
  KeyOutcome enter = handle_key(app, make_key(KeyKind::Enter), t0);
  ASSERT_TRUE(enter);
  const auto* submit = std::get_if<OutSubmit>(&*enter);
  ASSERT_TRUE(submit);
  EXPECT_EQ(submit->request.text, kContinueNote);
  EXPECT_NE(rows_of(app).find("↻ Enter: continuing"), std::string::npos);
  app.turn.run_state = RunState::Idle;
  note_turn_stop(app, ai::StopReason::EndTurn);
  EXPECT_FALSE(handle_key(app, make_key(KeyKind::Enter), t0));
}

TEST(KeyServices, TheSidebarRound) {
  App app = service_app();
  app.screen.full_screen = true;
  app.screen.columns = 130;
  app.furniture.sidebar_mode = 3;
  (void)toggle_sidebar(app, false);
  EXPECT_EQ(app.furniture.sidebar_mode, 0);
  app.screen.columns = 140;
  const std::uint8_t round[] = {3, 2, 0, 3};
  for (std::uint8_t want : round) {
    (void)toggle_sidebar(app, false);
    EXPECT_EQ(app.furniture.sidebar_mode, want);
  }
  EXPECT_EQ(sidebar_columns(app), 34u);
  (void)toggle_sidebar(app, true);
  EXPECT_EQ(app.furniture.sidebar_mode, 1);
  (void)toggle_sidebar(app, true);
  EXPECT_EQ(app.furniture.sidebar_mode, 3);
  app.screen.full_screen = false;
  (void)toggle_sidebar(app, false);
  EXPECT_TRUE(app.text.pager.open);
  EXPECT_EQ(app.text.pager.title, "session");
  (void)toggle_sidebar(app, false);
  EXPECT_FALSE(app.text.pager.open);
}

TEST(KeyServices, TheWideSidebarNeedsItsWidth) {
  // Wide only where the conversation keeps its 86 columns; a narrower screen
  // (after a resize, or opened with wide in the settings) gets the ordinary width.
  struct Case {
    std::uint16_t columns;
    std::uint8_t mode;
    std::uint64_t want;
  };
  const Case cases[] = {{140, 2, 52}, {138, 2, 52}, {137, 2, 34},
                        {130, 2, 34}, {140, 3, 34}, {140, 1, 34}};
  for (const Case& c : cases) {
    App app = service_app();
    app.screen.full_screen = true;
    app.screen.columns = c.columns;
    app.furniture.sidebar_mode = c.mode;
    EXPECT_EQ(sidebar_columns(app), c.want) << c.columns << " columns, mode " << int(c.mode);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
