// settings.toml changed outside the session: what is followed, what waits
// for a restart, what is said once, and what the session's own write says.
#include "tui/services/settings_reload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/crew/crew.h"
#include "core/permit/state.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/accounts/current_model.h"
#include "tui/app/app.h"

namespace vx::tui {
namespace VX_UNITY_ID {

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  App app = new_app(options, lookup);
  app.session.model = "m1";
  return app;
}

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

core::SettingsLoad read_text(const std::string& text) {
  return core::load_settings_checked(std::optional<std::string>(text));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SettingsReload, RestartBoundKeysAreNamedAndOthersFollowed) {
  struct Case {
    const char* after;   // the file after the change; before, it sets only `effort`
    const char* notice;  // empty: none
    bool flash;
  };
  const Case cases[] = {
      {"effort = \"high\"\npeers = \"off\"\n",
       "settings.toml: peers changed — in force after a restart of this session", false},
      {"effort = \"high\"\npeers = \"off\"\nbell = \"off\"\n",
       "settings.toml: peers changed — in force after a restart of this session", true},
      // The table's order, not the file's.
      {"effort = \"high\"\nmemory = \"off\"\nsteps = 30\n",
       "settings.toml: steps, memory changed — in force after a restart of this session", false},
      {"effort = \"high\"\nbell = \"off\"\n", "", true},
      // The same values again: nothing is said.
      {"effort = \"high\"\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    App app = plain_app();
    const core::Settings before = read_text("effort = \"high\"\n").settings;
    start_session_settings(app, before, true);
    const SettingsReloadResult r = reload_settings_if_changed(app, read_text(c.after), t0, t0);
    if (*c.notice) {
      EXPECT_EQ(count_of(rows_text(app), c.notice), 1u) << rows_text(app);
    } else {
      EXPECT_EQ(rows_text(app).find("settings.toml"), std::string::npos) << rows_text(app);
    }
    EXPECT_EQ(app.screen.flash.find(
                  "settings.toml was changed outside this session: the session follows it") !=
                  std::string::npos,
              c.flash)
        << app.screen.flash;
    EXPECT_FALSE(r.effort);
    EXPECT_FALSE(r.compactor);
  }
}

TEST(SettingsReload, APermissionModeIsFollowedOnlyTowardsAsk) {
  struct Case {
    core::PermissionMode running;
    const char* file;
    core::PermissionMode after;
    const char* notice;
  };
  const Case cases[] = {
      {core::PermissionMode::Ask, "permission = \"yolo\"\n", core::PermissionMode::Ask,
       "permissions yolo were chosen outside this session; this one stays in ask — "
       "/permissions yolo to follow"},
      {core::PermissionMode::Auto, "permission = \"ask\"\n", core::PermissionMode::Ask,
       "permissions: ask — chosen outside this session"},
      {core::PermissionMode::Yolo, "permission = \"auto\"\n", core::PermissionMode::Auto,
       "permissions: auto — chosen outside this session"},
      {core::PermissionMode::Auto, "permission = \"yolo\"\n", core::PermissionMode::Auto,
       "permissions yolo were chosen outside this session; this one stays in auto — "
       "/permissions yolo to follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    App app = plain_app();
    app.session.permission_mode =
        std::make_shared<core::permit::ModeCell>(static_cast<uint8_t>(c.running));
    start_session_settings(app, {}, true);
    (void)reload_settings_if_changed(app, read_text(c.file), t0, t0);
    EXPECT_EQ(app.session.permission_mode->effective(), c.after);
    EXPECT_EQ(count_of(rows_text(app), c.notice), 1u) << rows_text(app);
  }
}

// At the start of a session the run's notice of a line it could not take is named once; a
// file without such a line says nothing.
TEST(SettingsReload, ALineOfAnotherTypeIsNamedAtTheStart) {
  for (const bool bad : {true, false}) {
    test::TempDir config;
    test::write_file(config.path() / "settings.toml",
                     bad ? "default = 42\n" : "default = \"m2\"\n");
    App app = plain_app();
    app.session.config_dir = config.path();
    start_session_settings(app, core::load_settings(config.path()), true,
                           core::settings_start_notice(config.path()));
    EXPECT_EQ(count_of(rows_text(app), "is not a value of default \u2014 default is left unset"),
              bad ? 1u : 0u)
        << rows_text(app);
    EXPECT_EQ(app.settings.session.default_model,
              bad ? std::nullopt : std::optional<std::string>("m2"));
  }
}

TEST(SettingsReload, ABadLineKeepsItsValueAndIsSaidOnce) {
  App app = plain_app();
  start_session_settings(app, read_text("[windows]\nm1 = 100000\n").settings, true);
  const std::string bad = "[windows]\nm1 = lots\n";
  (void)reload_settings_if_changed(app, read_text(bad), t0, t0);
  ASSERT_EQ(app.settings.session.windows.size(), 1u);
  EXPECT_EQ(app.settings.session.windows[0].tokens, 100000u);
  const std::string once = rows_text(app);
  EXPECT_NE(once.find("settings.toml: line 2"), std::string::npos) << once;
  (void)reload_settings_if_changed(app, read_text(bad), t0, t0);
  EXPECT_EQ(rows_text(app), once);

  // A file that is not UTF-8 is one problem, said once too.
  const core::SettingsLoad unreadable =
      core::load_settings_checked(std::unexpected(std::string("the file is not UTF-8 text")));
  (void)reload_settings_if_changed(app, unreadable, t0, t0);
  const std::string twice = rows_text(app);
  EXPECT_GT(twice.size(), once.size());
  (void)reload_settings_if_changed(app, unreadable, t0, t0);
  EXPECT_EQ(rows_text(app), twice);
}

TEST(SettingsReload, ARemovedFileIsSaidOncePerDisappearance) {
  App app = plain_app();
  start_session_settings(app, read_text("bell = \"off\"\n").settings, true);
  const core::SettingsLoad gone = core::load_settings_checked(std::optional<std::string>());
  const std::string notice =
      "settings.toml was removed: this session keeps its settings, a new one starts with the "
      "defaults";
  (void)reload_settings_if_changed(app, gone, t0, t0);
  (void)reload_settings_if_changed(app, gone, t0, t0);
  EXPECT_EQ(count_of(rows_text(app), notice), 1u);
  EXPECT_EQ(app.settings.session.bell, false);
  // Back with a change (its own notice), then gone again: said again.
  (void)reload_settings_if_changed(app, read_text("bell = \"off\"\npeers = \"off\"\n"), t0, t0);
  (void)reload_settings_if_changed(app, gone, t0, t0);
  EXPECT_EQ(count_of(rows_text(app), notice), 2u);
}

// The subagents' lanes and minutes from the file reach the crew at work; a value the session
// set itself (/agents, the settings window) stays.
TEST(SettingsReload, TaskLimitsReachTheCrewUnlessTheSessionSetItsOwn) {
  App app = plain_app();
  app.agents.crew = core::new_crew(std::nullopt, std::nullopt);
  start_session_settings(app, read_text("bell = \"off\"\n").settings, true);
  (void)reload_settings_if_changed(app, read_text("task_lanes = 9\ntask_minutes = 200\n"), t0, t0);
  EXPECT_EQ(app.agents.crew->max_running.load(), 8u);
  EXPECT_EQ(app.agents.crew->run_time_limit.load(), 7200u);
  app.settings.session.task_lanes = 3;
  (void)reload_settings_if_changed(app, read_text("task_lanes = 6\n"), t0, t0);
  EXPECT_EQ(app.agents.crew->max_running.load(), 3u);
  EXPECT_EQ(app.agents.crew->run_time_limit.load(), 3600u) << "an unset minutes is an hour";
  EXPECT_EQ(rows_text(app).find("in force after a restart"), std::string::npos) << rows_text(app);
}

TEST(SettingsReload, TheSessionsOwnEditsOutliveAnOutsideChange) {
  App app = plain_app();
  start_session_settings(app, read_text("bell = \"off\"\n").settings, true);
  app.settings.session.hints = false;  // the session's own, not written
  (void)reload_settings_if_changed(
      app, read_text("bell = \"off\"\ncompactor = \"c@x\"\neffort = \"low\"\n"), t0, t0);
  EXPECT_EQ(app.settings.session.hints, false);
  EXPECT_EQ(app.settings.session.compactor, "c@x");
  // A read begun before the session's own write is stale.
  app.settings.own_write_at = t0 + std::chrono::seconds(5);
  const std::string shown = rows_text(app);
  (void)reload_settings_if_changed(app, read_text("peers = \"off\"\n"),
                                   t0 + std::chrono::seconds(1), t0 + std::chrono::seconds(6));
  EXPECT_EQ(rows_text(app), shown);
  EXPECT_EQ(app.settings.session.compactor, "c@x");
}

// A stale read may have seen another program's write that came just after the session's
// own, which the watcher will not read again: the file is read afresh, so the change is
// not lost.
TEST(SettingsReload, AStaleReadIsReadAgainRatherThanLost) {
  test::TempDir dir;
  App app = plain_app();
  app.session.config_dir = dir.path();
  start_session_settings(app, read_text("bell = \"off\"\n").settings, true);
  app.settings.own_write_at = t0 + std::chrono::seconds(5);
  test::write_file(dir.path() / "settings.toml", "bell = \"off\"\npeers = \"off\"\n");
  (void)reload_settings_if_changed(app, read_text("bell = \"off\"\n"), t0 + std::chrono::seconds(1),
                                   t0 + std::chrono::seconds(6));
  EXPECT_NE(rows_text(app).find("settings.toml: peers changed"), std::string::npos)
      << rows_text(app);
}

TEST(SettingsReload, TheCheckerCompactorAndTheModelsEffortAreHandedOn) {
  App app = plain_app();
  app.settings.checker_slot = std::make_shared<core::permit::CheckerChoiceSlot>();
  start_session_settings(app, {}, true);
  current_model_info(app);
  SettingsReloadResult r = reload_settings_if_changed(
      app, read_text("checker = \"k@x\"\ncompactor = \"c@x\"\n[efforts]\nm1 = \"max\"\n"), t0, t0);
  ASSERT_TRUE(r.compactor);
  EXPECT_EQ(*r.compactor, "c@x");
  // m1 goes no higher than high: the worker hears the level the model has.
  ASSERT_TRUE(r.effort);
  EXPECT_EQ(*r.effort, ai::EffortLevel::High);
  apply_settings_reload(app, r);
  const auto checker = app.settings.checker_slot->take();
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->choice, "k@x");
  ASSERT_EQ(app.turn.worker_outbox.size(), 2u);
  EXPECT_EQ(app.turn.worker_outbox[0].kind, core::WorkerCommandKind::SetCompactor);
  EXPECT_EQ(app.turn.worker_outbox[1].kind, core::WorkerCommandKind::SetEffort);
  r = reload_settings_if_changed(app, read_text("[efforts]\nm1 = \"max\"\n"), t0, t0);
  EXPECT_TRUE(r.checker_changed);
  EXPECT_FALSE(r.checker);
  ASSERT_TRUE(r.compactor);
  EXPECT_FALSE(*r.compactor);
  EXPECT_FALSE(r.effort);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
