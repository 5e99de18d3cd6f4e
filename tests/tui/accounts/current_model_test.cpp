// The current model's traits and effort in the App: the effort moved when a
// reload of settings.toml changes the model's levels, what the worker is told,
// and the model changes asked of the worker.
#include "tui/accounts/current_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/accounts/model_change.h"
#include "tui/app/app.h"
#include "tui/app/arms.h"
#include "tui/commands/effort_command.h"
#include "tui/commands/setting_writes.h"
#include "tui/services/settings_reload.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using L = ai::EffortLevel;
const platform::MonoTime t0{std::chrono::seconds(1000)};

core::Settings read_text(const std::string& text) {
  return core::load_settings_checked(std::optional<std::string>(text)).settings;
}

// A session on "m1" started from `before` at `effort`, its traits worked out.
App model_app(const std::string& before, L effort) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  App app = new_app(options, lookup);
  app.session.model = "m1";
  app.session.account = "custom/first";
  start_session_settings(app, read_text(before), true);
  current_model_info(app);
  set_app_effort(app, effort);
  app.turn.worker_outbox.clear();
  return app;
}

// What the worker was told, in order: "facts LEVEL" and "effort LEVEL".
std::string told(const App& app) {
  std::string out;
  for (const core::WorkerCommand& c : app.turn.worker_outbox) {
    if (const auto* f = std::get_if<core::ModelFacts>(&c.payload))
      out += "facts " + f->model + " " + std::string(ai::effort_word(f->effort.value_or(L::None))) +
             ";";
    if (const auto* e = std::get_if<core::EffortChange>(&c.payload))
      out += "effort " + std::string(ai::effort_word(e->effort)) + ";";
  }
  return out;
}

TEST(CurrentModel, AReloadThatChangesTheLevelsRefitsTheEffort) {
  struct Case {
    const char* name;
    const char* before;
    L effort;
    const char* after;
    L fitted;
    const char* told;
  };
  const Case cases[] = {
      {"a narrower ladder takes the highest level below", "", L::High,
       "[levels]\nm1 = \"low..medium\"\n", L::Medium, "facts m1 medium;"},
      // The level set for the model comes back once the ladder has it again.
      {"the preferred level returns", "[efforts]\nm1 = \"high\"\n[levels]\nm1 = \"low..medium\"\n",
       L::Medium, "[efforts]\nm1 = \"high\"\n[levels]\nm1 = \"low..high\"\n", L::High,
       "facts m1 high;"},
      {"a level the person moved to stays",
       "[efforts]\nm1 = \"high\"\n[levels]\nm1 = \"low..medium\"\n", L::Low,
       "[efforts]\nm1 = \"high\"\n[levels]\nm1 = \"low..high\"\n", L::Low, "facts m1 low;"},
      {"one level other than off is the effort", "", L::High, "[levels]\nm1 = \"max\"\n", L::Max,
       "facts m1 max;"},
      {"the same levels: nothing is told", "[levels]\nm1 = \"low..medium\"\n", L::Low,
       "bell = \"off\"\n[levels]\nm1 = \"low..medium\"\n", L::Low, ""},
      // A level from the file the model lacks is fitted before the worker hears it.
      {"a new level from the file is fitted", "[levels]\nm1 = \"low..medium\"\n", L::Low,
       "effort = \"max\"\n[levels]\nm1 = \"low..medium\"\n", L::Medium, "effort medium;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = model_app(c.before, c.effort);
    apply_settings_reload(
        app, reload_settings_if_changed(
                 app, core::load_settings_checked(std::optional<std::string>(c.after)), t0, t0));
    EXPECT_EQ(app.session.status_facts.effort, c.fitted);
    EXPECT_EQ(app.session.effort, c.fitted);
    EXPECT_EQ(told(app), c.told);
    EXPECT_FALSE(app.accounts.model.pending_effort_note);
  }
}

// models.toml written anew with the efforts of m1 (low and medium, its own
// list): the effort moves into them and the worker hears of it.
TEST(CurrentModel, ANewCatalogueRefitsTheEffort) {
  test::TempDir dir;
  App app = model_app("", L::High);
  app.session.config_dir = dir.path();
  current_model_info(app);
  app.turn.worker_outbox.clear();
  apply_catalog_update(app, platform::MonoTime{});
  EXPECT_EQ(told(app), "");
  test::write_file(dir.path() / "models.toml",
                   "[\"custom/first\"]\nmodels = [\"m1\"]\nefforts = [134]\n");
  apply_catalog_update(app, platform::MonoTime{});
  EXPECT_EQ(app.session.status_facts.effort, L::Medium);
  EXPECT_EQ(told(app), "facts m1 medium;");
}

// /effort offers the levels the session's ladder gives the model, and
// refuses one beyond them.
TEST(CurrentModel, TheEffortCommandFollowsTheLadder) {
  App app = model_app("[levels]\nm1 = \"low..medium\"\n", L::Low);
  const std::string text = effort_levels_text(app);
  EXPECT_NE(text.find("medium"), std::string::npos) << text;
  EXPECT_EQ(text.find("high"), std::string::npos) << text;
  (void)effort_command(app, "high", t0);
  EXPECT_EQ(app.session.status_facts.effort, L::Low);
  (void)effort_command(app, "medium", t0);
  EXPECT_EQ(app.session.status_facts.effort, L::Medium);
}

// The unsaved mark "*" follows the model in use: a switch that carries no
// level still compares with what is kept for the new model (nothing here).
TEST(CurrentModel, TheUnsavedMarkFollowsASwitchedModel) {
  App app = model_app("[efforts]\nm1 = \"high\"\n", L::Low);
  ASSERT_TRUE(app.session.status_facts.effort_unsaved);
  ModelSwitch record;
  record.model = "m2";
  record.account = "custom/first";
  (void)on_model_switch(app, record, 0, t0);
  EXPECT_FALSE(app.session.status_facts.effort_unsaved);
  (void)effort_command(app, "medium", t0);
  EXPECT_FALSE(app.session.status_facts.effort_unsaved);
}

std::string switch_text(const CommandOutcome& out, std::string* efforts = nullptr) {
  const auto* worker = std::get_if<OutWorker>(&out);
  if (!worker) return "no switch";
  const auto* request = std::get_if<core::SwitchModelRequest>(&worker->command.payload);
  if (!request) return "no request";
  if (efforts)
    for (const auto& [model, level] : request->efforts)
      *efforts += model + "=" + std::string(ai::effort_word(level)) + ";";
  return request->choice.text();
}

TEST(ModelChange, AnAntigravitySuffixIsRememberedAndTheCountStopsAt255) {
  App app = model_app("", L::High);
  auto choice = core::parse_model_choice("gem-high@antigravity");
  ASSERT_TRUE(choice);
  std::string efforts;
  EXPECT_EQ(switch_text(request_model_change(app, *choice), &efforts), "gem@antigravity");
  EXPECT_EQ(efforts, "gem=high;");
  ASSERT_TRUE(app.accounts.model.pending_change);
  EXPECT_EQ(app.accounts.model.pending_change->text(), "gem@antigravity");
  // The same model asked for again carries the level kept for it.
  efforts.clear();
  EXPECT_EQ(switch_text(request_model_change(app, *core::parse_model_choice("gem@antigravity")),
                        &efforts),
            "gem@antigravity");
  EXPECT_EQ(efforts, "gem=high;");
  // Elsewhere a suffix is part of the name.
  EXPECT_EQ(
      switch_text(request_model_change(app, *core::parse_model_choice("gem-high@custom/first"))),
      "gem-high@custom/first");
  for (int i = 0; i < 300; ++i) (void)request_model_change(app, *choice);
  EXPECT_EQ(app.accounts.model.change_count, 255);
}

TEST(ModelChange, ANameStandsForAnEntry) {
  ModelEntry plain{"custom/first", "Alpha-1@custom/first", "Alpha-1", {}, {}, {}};
  ModelEntry agy{"antigravity", "gem@antigravity", "gem", {}, {}, {}};
  struct Case {
    const char* name;
    const ModelEntry& entry;
    bool matches;
  };
  const Case cases[] = {
      {"alpha-1", plain, true},
      {"Alpha-1@custom/first", plain, true},
      {"alpha-1-high", plain, false},
      {"alpha-1@custom/second", plain, false},
      {"GEM-high", agy, true},
      {"gem-max@antigravity", agy, true},
      {"gem-high@antigravity/x", agy, false},
      {"gem-fast", agy, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(model_entry_matches_name(c.name, c.entry), c.matches) << c.name;
}

TEST(ModelChange, TheSwitchTheWorkerMadeSetsTheEffortShown) {
  App app = model_app("", L::High);
  (void)request_model_change(app, *core::parse_model_choice("m2@custom/first"));
  UiEvent e = ModelSwitched{ModelSwitch{"m2", "custom/first", {}, L::Low}};
  (void)handle_event(app, std::move(e), t0);
  EXPECT_EQ(app.session.model, "m2");
  EXPECT_EQ(app.session.status_facts.effort, L::Low);
  EXPECT_FALSE(app.accounts.model.pending_change);
}

// One press of the speed key: "ask" (the catalogue is asked first),
// "done", or "=" and the tier chosen.
std::string press(App& app) {
  SpeedTierStep step = cycle_speed_tier(app, t0);
  switch (step.kind) {
    case SpeedTierStep::Kind::AskCatalog: return "ask " + step.text;
    case SpeedTierStep::Kind::Done: return "done";
    case SpeedTierStep::Kind::Chosen: return "=" + step.text;
  }
  return {};
}

App speed_app(const test::TempDir& dir, const std::string& tiers) {
  App app = model_app("", L::High);
  app.session.config_dir = dir.path();
  test::write_file(dir.path() / "models.toml",
                   "[\"custom/first\"]\nmodels = [\"m1\"]\n" + tiers);
  return app;
}

// The catalogue is asked once when it does not know both fast modes; the
// press waits for its answer, then goes round only the tiers the model takes.
TEST(SpeedTier, TheKeyGoesRoundTheTiersTheModelTakes) {
  struct Case {
    const char* name;
    const char* tiers;      // in models.toml
    const char* first;      // the first press
    const char* waited;     // the tier chosen when the catalogue answered
    const char* then;       // three more presses
  };
  const Case cases[] = {
      {"both known", "tiers = [3]\n", "=priority", "", "=ultrafast;=;=priority;"},
      {"priority only", "tiers = [1]\n", "ask custom/first", "priority", "=;=priority;=;"},
      {"ultrafast only", "tiers = [2]\n", "ask custom/first", "ultrafast", "=;=ultrafast;=;"},
      {"none", "", "ask custom/first", "", "done;done;done;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    App app = speed_app(dir, c.tiers);
    EXPECT_EQ(press(app), c.first);
    if (std::string(c.first).starts_with("ask")) {
      EXPECT_TRUE(app.accounts.model.tier_query_pending);
      EXPECT_EQ(app.screen.flash, "asking the catalog for this model's fast modes\u2026");
      apply_catalog_update(app, t0);
      EXPECT_FALSE(app.accounts.model.tier_query_pending);
      EXPECT_EQ(app.accounts.model.pending_speed_tier.value_or("none"),
                *c.waited ? c.waited : "none");
      if (!*c.waited) {
        EXPECT_EQ(app.screen.flash, "this model has no fast modes");
      }
    }
    std::string then;
    for (int i = 0; i < 3; ++i) then += press(app) + ";";
    EXPECT_EQ(then, c.then);
    EXPECT_EQ(app.settings.session.service_tier, app.settings.file.service_tier);
  }
}

// An Anthropic account's fast mode needs no catalogue: its notice warns of
// the price; a model without it says so at once.
TEST(SpeedTier, AnAnthropicAccountAsksNoCatalogue) {
  test::TempDir dir;
  App app = speed_app(dir, "");
  app.session.account = "anthropic";
  app.session.model = "claude-opus-4-8";
  EXPECT_EQ(press(app), "=priority");
  EXPECT_EQ(app.screen.flash,
            "fast mode on: billed above the standard rate \u2014 on a Claude plan as extra usage "
            "only");
  EXPECT_EQ(press(app), "=");
  EXPECT_EQ(app.screen.flash, "speed: standard");
  app.session.model = "claude-sonnet-4-5";
  EXPECT_EQ(press(app), "done");
  EXPECT_EQ(app.screen.flash, "this model has no fast modes");
  EXPECT_TRUE(app.accounts.model.tier_query_key.empty());
}

// Ctrl+F writes the tier into settings.toml, keeping the rest of the file,
// and tells the worker; standard takes the line out again.
TEST(SpeedTier, TheKeyWritesTheSettingAndTellsTheWorker) {
  test::TempDir dir;
  App app = speed_app(dir, "tiers = [1]\n");
  test::write_file(dir.path() / "settings.toml", "# mine\nfoo = 1\n");
  const auto file = [&] {
    std::ifstream in(dir.path() / "settings.toml");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto tiers_told = [&] {
    std::string out;
    for (const core::WorkerCommand& c : std::exchange(app.turn.worker_outbox, {}))
      if (c.kind == core::WorkerCommandKind::SetSpeedTier) out += "[" + c.text + "]";
    return out;
  };
  // The catalogue is asked first; the tier goes out once it answered.
  (void)speed_tier_key(app, t0);
  ASSERT_EQ(app.services.state.window_jobs.size(), 1u);
  EXPECT_EQ(app.services.state.window_jobs[0].name, "custom/first");
  EXPECT_EQ(tiers_told(), "");
  apply_catalog_update(app, t0);
  hand_speed_tier(app);
  EXPECT_EQ(tiers_told(), "[priority]");
  EXPECT_EQ(file(), "# mine\nfoo = 1\nservice_tier = \"priority\"\n");
  EXPECT_EQ(app.screen.flash, "speed: fast");
  (void)speed_tier_key(app, t0);
  EXPECT_EQ(tiers_told(), "[]");
  EXPECT_EQ(file(), "# mine\nfoo = 1\n");
  EXPECT_FALSE(app.accounts.model.pending_speed_tier);
}


// The window follows the account and the model: what an account said about
// its window (asked of it once), the [windows] setting over it, and a window
// the person gave by hand over both.
TEST(CurrentModel, TheWindowFollowsTheAccountsFacts) {
  test::TempDir dir;
  App app = model_app("[windows]\nm2 = 50000\n", L::High);
  app.session.config_dir = dir.path();
  std::vector<std::string> asked;
  app.accounts.model.read_window_facts = [&asked](std::string_view account) {
    asked.emplace_back(account);
    core::CodexWindowConfig c;
    if (account == "codex/a") {
      c.model_context_window = 300000;
      c.model_auto_compact_token_limit = 200000;
    }
    return c;
  };
  current_model_info(app);
  EXPECT_FALSE(app.session.window_known);
  EXPECT_EQ(asked, std::vector<std::string>{"custom/first"});

  record_window_facts(app, "custom/first", core::CodexWindowConfig{123000, std::nullopt});
  EXPECT_TRUE(app.session.window_known);
  EXPECT_EQ(app.session.context_window, 123000u);
  EXPECT_EQ(app.session.fold_at, 80u);

  app.session.model = "m2";
  current_model_info(app);
  EXPECT_EQ(app.session.context_window, 50000u);

  app.session.model = "m1";
  app.session.account = "codex/a";
  current_model_info(app);
  current_model_info(app);
  EXPECT_EQ(app.session.context_window, 300000u);
  EXPECT_EQ(app.session.fold_at, 200000u | core::kFoldAtTokens);
  EXPECT_EQ(asked, (std::vector<std::string>{"custom/first", "codex/a"}));

  // Facts of another account leave the current window alone, and a
  // compaction share of the session's settings holds over the account's.
  app.settings.session.compact_at = 50;
  record_window_facts(app, "custom/first", core::CodexWindowConfig{});
  EXPECT_EQ(app.session.context_window, 300000u);
  EXPECT_EQ(app.session.fold_at, 50u);

  app.furniture.key_services.window_tokens = 7000;
  app.session.context_window = 7000;
  record_window_facts(app, "codex/a", core::CodexWindowConfig{});
  EXPECT_EQ(app.session.context_window, 7000u);
  EXPECT_TRUE(app.session.window_known);

  app.furniture.key_services.window_tokens.reset();
  app.session.model.clear();
  current_model_info(app);
  EXPECT_FALSE(app.session.window_known);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
