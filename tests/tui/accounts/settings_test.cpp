// The settings side of the accounts window without a terminal: typed and
// stepped values and their texts, the roles and their marks, and Ctrl+S
// writing the window's edits into a real settings.toml.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "ai/traits.h"
#include "core/settings/record.h"
#include "core/tui_services.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/card.h"
#include "tui/accounts/card_link.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/save.h"
#include "tui/app/app.h"
#include "tui/commands/dispatch.h"
#include "tui/services/settings_reload.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

std::string parsed_text(std::size_t k, std::string_view typed) {
  auto r = parse_setting_value(k, typed);
  if (auto* refusal = std::get_if<std::string>(&r)) return "refused: " + *refusal;
  const ParsedSetting p = std::get<ParsedSetting>(r);
  return std::to_string(p.value) + (p.differs ? "" : " (default)");
}

TEST(AccountsSettingValues, TypedValuesAndTheirRefusals) {
  struct Case {
    std::size_t k;
    std::string_view typed;
    std::string want;
  };
  const Case cases[] = {
      {8, "1.5h", "5400"},
      {20, "90s", "90"},
      {8, "5min", "300"},
      {8, "5M", "300"},
      {9, "64k", "65536"},
      {9, "1_024", "1024"},
      {15, "$2.50", "250"},
      {11, "1h", "60 (default)"},
      {7, "150K", "150000"},
      {6, "85%", "85"},
      {6, "0", "0"},
      {0, "DEFAULT", "200 (default)"},
      {8, "", "120 (default)"},
      {19, "Manual", "1"},
      {1, "XHIGH", "4"},
      {2, "usual", "0 (default)"},
      {8, "1.234", "refused: not a time: type 300, 5m, 1h, or off for no limit"},
      {8, "abc", "refused: not a time: type 300, 5m, 1h, or off for no limit"},
      {8, "5.", "refused: not a time: type 300, 5m, 1h, or off for no limit"},
      {8, "___", "refused: not a time: type 300, 5m, 1h, or off for no limit"},
      {8, "99999999999999999999", "refused: not a time: type 300, 5m, 1h, or off for no limit"},
      {10, "off", "refused: a number from 1 to 8"},
      {6, "150", "100"},
      {6, "99999999999", "100"},
      {9, "16m", "16777216"},
      {9, "17m", "refused: a size from 1k to 16m: type 65536, 64k or 1m"},
      {3, "on", "refused: Enter switches it"},
      {21, "nope", "refused: type session, all or staged, or ←/→"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed_text(c.k, c.typed), c.want) << c.k << " " << c.typed;
}

TEST(AccountsSettingValues, ShownTexts) {
  struct Case {
    std::size_t k;
    std::uint64_t v;
    std::string_view want;
  };
  const Case cases[] = {
      {6, 0, "off"},        {6, 80, "80%"},         {7, 150000, "150k"},
      {7, 2000000, "2M"},   {7, 1500, "1500"},      {8, 90, "90 s"},
      {8, 120, "2 min"},    {8, 7200, "2 h"},       {8, 5400, "90 min"},
      {8, 0, "no limit"},   {24, 0, "never"},       {20, 0, "off"},
      {0, 0, "no ceiling"}, {9, 65536, "64 KiB"},   {9, 1048576, "1 MiB"},
      {9, 1000, "1000 B"},  {11, 90, "1 h 30 min"}, {11, 10, "10 min"},
      {14, 120, "2 h"},     {15, 205, "$2.05"},     {15, 500, "$5"},
      {15, 250, "$2.50"},   {5, 0, "no waking"},    {5, 4294967295u, "no limit"},
      {5, 3, "3"},          {2, 0, "usual"},        {2, 4, "high"},
      {1, 9, "max"},        {3, 1, "[√] on"},       {30, 0, "[ ] off"},
      {19, 1, "manual"},    {29, 2, "context.dev"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_setting_value(c.k, c.v), c.want) << c.k << " " << c.v;
}

TEST(AccountsSettingValues, LaddersStopAtTheirEnds) {
  EXPECT_EQ(step_setting_value(0, 1000, true), 0u);  // no ceiling comes after the largest
  EXPECT_EQ(step_setting_value(0, 0, true), 0u);
  EXPECT_EQ(step_setting_value(0, 0, false), 1000u);
  EXPECT_EQ(step_setting_value(0, 25, false), 25u);
  EXPECT_EQ(step_setting_value(8, 120, true), 300u);
  EXPECT_EQ(step_setting_value(8, 100, false), 60u);  // a typed value steps to its neighbours
  EXPECT_EQ(step_setting_value(23, 1, true), 2u);
  EXPECT_EQ(step_setting_value(1, 5, true), 5u);
}

// Every setting's value goes into a record and comes back; the default of
// the two settings kept as absence leaves the key out.
TEST(AccountsSettingValues, EverySettingGoesIntoTheRecordAndBack) {
  for (std::size_t k = 0; k < kSettingCount; ++k) {
    const std::uint64_t d = setting_default(k);
    std::uint64_t v = step_setting_value(k, d, true);
    if (v == d) v = step_setting_value(k, d, false);
    if ((k == 23 || k == 28) && v == 2) v = 1;  // lists are written by hand
    ASSERT_NE(v, d) << k;
    core::Settings s;
    write_setting(s, k, v);
    EXPECT_EQ(read_setting(s, k), v) << setting_key(k);
    write_setting(s, k, std::nullopt);
    EXPECT_EQ(read_setting(s, k), std::nullopt) << setting_key(k);
  }
  core::Settings s;
  write_setting(s, 30, 1);
  write_setting(s, 4, 1);
  EXPECT_EQ(s.follow_ups, std::nullopt);
  EXPECT_EQ(s.peers, std::nullopt);
}

TEST(AccountsRoles, MarksPlacesAndTheSummary) {
  core::Settings s;
  s.rotation = {"a@x", "b@x", "c@y", "b@x"};
  s.advisor = "c@y";
  s.checker = "m-high@antigravity";
  EXPECT_EQ(ring_place_of(s, "b@x"), 2u);
  EXPECT_EQ(role_bits_of(s, "c@y"), kRoleBitRing | kRoleBitAdvisor);
  EXPECT_EQ(role_marks_text(role_bits_of(s, "c@y") | kRoleBitUnsaved, ring_place_of(s, "c@y")),
            "↺3◇*");
  // The effort suffix of an Antigravity choice does not make another model.
  EXPECT_EQ(role_bits_of(s, "m@antigravity"), kRoleBitChecker);
  EXPECT_EQ(role_bits_of(s, "m@antigravity/two"), 0u);
  EXPECT_TRUE(model_choices_equal("m@antigravity/two", "m-max@antigravity/two"));
  EXPECT_FALSE(model_choices_equal("m-max@x", "m@x"));
  EXPECT_FALSE(model_choices_equal("m", "m@x"));
  // A provider named alone is its `env` account: roles written either way mark one entry.
  core::Settings e;
  e.default_model = "beta@anthropic";
  e.rotation = {"x@anthropic"};
  EXPECT_EQ(role_bits_of(e, "beta@anthropic/env"), kRoleBitDefault);
  EXPECT_EQ(ring_place_of(e, "x@anthropic/env"), 1u);
  EXPECT_FALSE(model_choices_equal("x@anthropic/a1", "x@anthropic"));
  EXPECT_FALSE(model_choices_equal("y@anthropic/env", "x@anthropic"));
  toggle_role(s, "b@x", kRoleBitRing);
  EXPECT_EQ(s.rotation, (std::vector<std::string>{"a@x", "c@y"}));
  toggle_role(s, "b@x", kRoleBitRing);
  EXPECT_EQ(s.rotation.back(), "b@x");

  core::Settings t;
  EXPECT_EQ(roles_summary(t), "no roles");
  t.default_model = "a";
  t.rotation = {"b", "c"};
  t.checker = "d";
  EXPECT_EQ(roles_summary(t), "◆ a ↺ b, c √ d");
}

std::shared_ptr<const core::TuiServices> one_account() {
  auto s = std::make_shared<core::TuiServices>();
  s->account_rows = [] {
    core::AccountRow r;
    r.address = "custom/first";
    return std::vector{r};
  };
  s->model_cards = [](const std::vector<std::string>& names) {
    std::vector<core::AccountModelListing> cards(names.size());
    for (auto& c : cards)
      for (const char* n : {"alpha", "beta"}) c.rows.push_back({n, {}, {}, {}, 0, 0});
    return cards;
  };
  return s;
}

struct SettingsApp {
  test::TempDir config;
  App app;
  const platform::MonoTime now{std::chrono::seconds(50)};
  explicit SettingsApp(std::string_view text) : app(make()) {
    test::write_file(config.path() / "settings.toml", text);
    app.session.config_dir = config.path();
    const core::Settings read = core::load_settings(config.path());
    start_session_settings(app, read, true);
  }
  static App make() {
    platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
    AppOptions options;
    options.columns = 120;
    options.rows = 40;
    options.model = "alpha";
    options.account = "custom/first";
    App app = new_app(options, lookup);
    app.accounts.window.lists.services = one_account();
    return app;
  }
  void key(KeyEvent k) { (void)accounts_window_keys(app, k, now); }
  void type(std::u32string_view text) {
    for (char32_t c : text) key(char_key(c));
  }
  std::string file() const { return test::read_file(config.path() / "settings.toml"); }
  std::string drawn() {
    std::vector<std::string> rows;
    AccountsWindow& w = app.accounts.window;
    const AccountsGeometry g = fit_accounts_window(w, 120, 30, true);
    draw_accounts_window(w, g, app.screen.theme, rows);
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
  }
};

constexpr std::string_view kMine = "# mine\nfoo = 1\r\ntheme = \"dark\"\n[x]\ny = 2\n";

TEST(AccountsSave, TheCrownIsMarkedUnsavedThenWrittenAsOneLine) {
  SettingsApp t(kMine);
  open_accounts_window(t.app, WindowSection::Models);
  AccountsWindow& w = t.app.accounts.window;
  // Filtered, the models are listed one by one with their marks.
  t.type(U"beta");
  ASSERT_TRUE(select_row_by_choice(w, "beta@custom/first"));
  t.key(char_key('o', kCtrl));
  EXPECT_EQ(t.app.settings.session.default_model, "beta@custom/first");
  EXPECT_TRUE(w.values.unsaved);
  std::string shown = t.drawn();
  EXPECT_NE(shown.find("Models · * unsaved"), std::string::npos) << shown;
  EXPECT_NE(shown.find("◆*"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Save *"), std::string::npos) << shown;

  t.key(char_key('s', kCtrl));
  EXPECT_EQ(t.app.screen.flash, "written into settings.toml: ◆ beta@custom/first");
  EXPECT_EQ(t.file(),
            "# mine\nfoo = 1\r\ntheme = \"dark\"\ndefault = \"beta@custom/first\"\n[x]\ny = 2\n");
  EXPECT_FALSE(w.values.unsaved);
  shown = t.drawn();
  EXPECT_EQ(shown.find("unsaved"), std::string::npos) << shown;
  // Saving again finds nothing to write.
  t.key(char_key('s', kCtrl));
  EXPECT_EQ(t.app.screen.flash, "there are no edits: settings.toml is untouched");
}

TEST(AccountsSave, ATypedTimeLimitIsInForceThenWrittenAlone) {
  SettingsApp t(kMine);
  ASSERT_EQ(::chmod((t.config.path() / "settings.toml").c_str(), 0600), 0);
  open_accounts_window(t.app, WindowSection::Session);
  AccountsWindow& w = t.app.accounts.window;
  ASSERT_TRUE(!w.view.rows.empty());
  while (w.view.rows[w.view.selected].index != 8) t.key(make_key(KeyKind::Down));
  EXPECT_NE(t.drawn().find("Command time limit   ↻ 2 min · default"), std::string::npos)
      << t.drawn();
  // Right gives the card the keys on "Value"; a character opens its editor.
  t.key(make_key(KeyKind::Right));
  ASSERT_TRUE(w.card.focus);
  t.type(U"abc");
  t.key(make_key(KeyKind::Enter));
  // The refusal stands under the value in the card, not in the status row.
  EXPECT_EQ(w.values.value_error_key, 8);
  EXPECT_EQ(w.values.value_error_text, "not a time: type 300, 5m, 1h, or off for no limit");
  EXPECT_EQ(w.view.status, "");
  EXPECT_NE(t.drawn().find("not a time: type 300, 5m, 1h, or off"), std::string::npos) << t.drawn();
  EXPECT_EQ(t.app.settings.session.bash_timeout, std::nullopt);
  t.key(char_key('u', kCtrl));
  t.type(U"1.5h");
  EXPECT_NE(t.drawn().find("Value   ‹ 1.5h ›"), std::string::npos) << t.drawn();
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(t.app.settings.session.bash_timeout, 5400u);
  EXPECT_EQ(w.values.value_error_key, kSettingCount);
  EXPECT_TRUE(t.app.furniture.key_services.run_settings_unsent);
  EXPECT_NE(t.drawn().find("Command time limit   ↻ 90 min *"), std::string::npos) << t.drawn();

  // Esc gives the keys back to the rows; closing with the edit unwritten reminds once.
  t.key(make_key(KeyKind::Esc));
  EXPECT_TRUE(w.open);
  t.key(make_key(KeyKind::Esc));
  EXPECT_FALSE(w.open);
  EXPECT_EQ(t.app.transcript.last_notice.value_or(""),
            "the settings edits are in force in this session; to the file — /settings → save (or "
            "Ctrl+S)");
  open_accounts_window(t.app, WindowSection::Session);
  t.key(char_key('s', kCtrl));
  EXPECT_EQ(t.file(), "# mine\nfoo = 1\r\ntheme = \"dark\"\nbash_timeout = 5400\n[x]\ny = 2\n");
  struct stat st {};
  ASSERT_EQ(::stat((t.config.path() / "settings.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A level chosen in the window is in force at once: the worker hears of it, as it does of
// a change read from the file.
TEST(AccountsSave, ADefaultEffortChosenInTheWindowReachesTheWorker) {
  SettingsApp t(kMine);
  t.app.turn.worker_outbox.clear();
  apply_window_setting(t.app, 1, static_cast<std::uint64_t>(core::EffortLevel::Low));
  EXPECT_TRUE(std::any_of(
      t.app.turn.worker_outbox.begin(), t.app.turn.worker_outbox.end(),
      [](const core::WorkerCommand& c) { return c.kind == core::WorkerCommandKind::SetEffort; }));
}

// A value the reader does not take is no reason to refuse a save: its line
// stays as it stands and the edit is written beside it.
TEST(AccountsSave, AFileWithABadValueKeepsItsLineAndTakesTheEdit) {
  const std::string bad = "# mine\nbash_timeout = \"abc\"\n";
  SettingsApp t(bad);
  open_accounts_window(t.app, WindowSection::Models);
  ASSERT_TRUE(select_row_by_choice(t.app.accounts.window, "beta@custom/first"));
  t.key(char_key('o', kCtrl));
  t.key(char_key('s', kCtrl));
  EXPECT_EQ(t.file(), bad + "default = \"beta@custom/first\"\n");
  EXPECT_EQ(t.app.screen.flash, "written into settings.toml: ◆ beta@custom/first");
  EXPECT_FALSE(t.app.accounts.window.values.unsaved);
}

// Another writer holding settings.toml's lock: the save says so, the file is
// as it was, and the edit stays in force to be saved later.
TEST(AccountsSave, ALockHeldElsewhereLosesNothing) {
  SettingsApp t(kMine);
  open_accounts_window(t.app, WindowSection::Models);
  t.type(U"beta");
  ASSERT_TRUE(select_row_by_choice(t.app.accounts.window, "beta@custom/first"));
  t.key(char_key('o', kCtrl));
  const int held = ::open(t.config.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  t.key(char_key('s', kCtrl));
  EXPECT_EQ(t.app.transcript.last_notice.value_or(""),
            "the settings were not written: settings.toml is being written by another vexmoor: try "
            "again");
  EXPECT_EQ(t.file(), kMine);
  ::close(held);
  t.key(char_key('s', kCtrl));
  EXPECT_NE(t.file().find("default = \"beta@custom/first\""), std::string::npos) << t.file();
}

// Roles lists each role's holder; an empty slot picks a model in Models and
// comes back, and Delete takes the role off again.
TEST(AccountsSave, RolesAreGivenFromTheirSlotsAndTakenOff) {
  SettingsApp t("default = \"alpha@custom/first\"\n");
  open_accounts_window(t.app, WindowSection::Roles);
  AccountsWindow& w = t.app.accounts.window;
  ASSERT_EQ(w.view.rows.size(), 6u);  // crown, the ring's empty slot, four side roles
  std::string shown = t.drawn();
  EXPECT_NE(shown.find("◆ start       alpha@custom/first"), std::string::npos) << shown;
  EXPECT_NE(shown.find("↺ ring        + add a model"), std::string::npos) << shown;
  EXPECT_NE(shown.find("≋ compactor   current session model"), std::string::npos) << shown;

  t.key(make_key(KeyKind::Down));
  t.key(make_key(KeyKind::Down));  // the advisor's slot
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(w.view.section, WindowSection::Models);
  EXPECT_NE(t.drawn().find("Who gets ◇ advisor"), std::string::npos) << t.drawn();
  ASSERT_TRUE(select_row_by_choice(w, "beta@custom/first"));
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(w.view.section, WindowSection::Roles);
  EXPECT_EQ(t.app.settings.session.advisor, "beta@custom/first");
  shown = t.drawn();
  EXPECT_NE(shown.find("◇ advisor     beta@custom/first *"), std::string::npos) << shown;
  EXPECT_EQ(w.view.rows[w.view.selected].index & 0xFF, kRoleBitAdvisor);

  t.key(make_key(KeyKind::Delete));
  EXPECT_EQ(t.app.settings.session.advisor, std::nullopt);
  EXPECT_FALSE(w.values.unsaved);
  t.key(make_key(KeyKind::Delete));
  EXPECT_EQ(w.view.status, "nobody holds this role: Enter chooses a model for it");
}

void select_setting(SettingsApp& t, WindowSection section, std::size_t k) {
  open_accounts_window(t.app, section);
  AccountsWindow& w = t.app.accounts.window;
  for (std::size_t i = 0; i < w.view.rows.size(); ++i)
    if (w.view.rows[i].kind == RowKind::SettingRow && w.view.rows[i].index == k)
      w.view.selected = i;
  ASSERT_EQ(w.view.rows[w.view.selected].index, k);
}

CardKind selected_entry(const AccountsWindow& w) {
  return w.card.selected < w.card.entries.size() ? w.card.entries[w.card.selected].kind
                                                 : CardKind::Heading;
}

// Enter on a switch's row flips it; Right gives the card the keys, where Enter
// flips it too and "Back to the default" can be reached.
TEST(AccountsSettingKeys, SwitchesFlipFromTheRowAndFromTheCard) {
  SettingsApp t(kMine);
  select_setting(t, WindowSection::Session, 12);  // the bell, off by default
  AccountsWindow& w = t.app.accounts.window;
  t.key(make_key(KeyKind::Enter));
  EXPECT_FALSE(w.card.focus);
  EXPECT_EQ(t.app.settings.session.bell, true);
  t.key(make_key(KeyKind::Right));
  ASSERT_TRUE(w.card.focus);
  EXPECT_EQ(selected_entry(w), CardKind::SettingToggle);
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(t.app.settings.session.bell, std::nullopt);  // off is the default: no value of its own
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(t.app.settings.session.bell, true);
  t.key(make_key(KeyKind::Down));
  EXPECT_EQ(selected_entry(w), CardKind::BackToDefault);
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(t.app.settings.session.bell, std::nullopt);
  // Left on the switch leaves the card as Esc does.
  t.key(make_key(KeyKind::Up));
  t.key(make_key(KeyKind::Left));
  EXPECT_FALSE(w.card.focus);
}

// Plain ←/→ step on the card's "Value"; Shift+→ on the row steps nothing;
// a digit on a number's row opens the editor in the card with that digit.
TEST(AccountsSettingKeys, ValuesStepInTheCardAndDigitsOpenTheEditor) {
  SettingsApp t(kMine);
  select_setting(t, WindowSection::Session, 0);  // turns per move, 200
  AccountsWindow& w = t.app.accounts.window;
  t.key(make_key(KeyKind::Right, kShift));
  EXPECT_EQ(t.app.settings.session.steps, std::nullopt);
  t.key(make_key(KeyKind::Enter));
  ASSERT_TRUE(w.card.focus);
  EXPECT_EQ(selected_entry(w), CardKind::SettingValue);
  t.key(make_key(KeyKind::Right));
  EXPECT_EQ(t.app.settings.session.steps, 300u);
  t.key(make_key(KeyKind::Left));
  t.key(make_key(KeyKind::Left));
  EXPECT_EQ(t.app.settings.session.steps, 100u);
  EXPECT_TRUE(w.card.focus);
  t.key(make_key(KeyKind::Esc));
  EXPECT_FALSE(w.card.focus);

  t.key(make_key(KeyKind::Down));
  t.key(make_key(KeyKind::Down));
  t.key(make_key(KeyKind::Down));  // fold history at, a number
  ASSERT_EQ(w.view.rows[w.view.selected].index, 6u);
  t.key(char_key('7'));
  EXPECT_TRUE(w.card.focus);
  EXPECT_EQ(selected_entry(w), CardKind::SettingValue);
  EXPECT_EQ(w.values.value_edit_key, 6);
  EXPECT_EQ(w.values.value_text, "7");
  EXPECT_EQ(w.view.filter, "");
  t.type(U"00000000000000000000");  // the seventeenth character is not taken
  EXPECT_EQ(w.values.value_text, "7000000000000000");
  t.key(char_key('u', kCtrl));
  t.type(U"70");
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(t.app.settings.session.compact_at, 70u);
  // A digit on a word's row goes to the filter.
  t.key(make_key(KeyKind::Esc));
  t.key(make_key(KeyKind::Up));  // questions, a switch
  t.key(char_key('7'));
  EXPECT_EQ(w.view.filter, "7");
  EXPECT_FALSE(w.card.focus);
}

// A refused value stands in the card after "Back to the default", wrapped to two
// lines at most; Esc in the editor, an accepted value or another row drops it.
TEST(AccountsSettingKeys, ARefusalStandsUnderTheValueUntilItGoes) {
  SettingsApp t(kMine);
  select_setting(t, WindowSection::Integrations, 23);  // fallback
  AccountsWindow& w = t.app.accounts.window;
  t.key(make_key(KeyKind::Right));
  t.key(make_key(KeyKind::Right));
  EXPECT_EQ(t.app.settings.session.fallback->mode, core::FallbackMode::Ring);
  t.key(make_key(KeyKind::Right));  // list: the file names its members
  EXPECT_EQ(t.app.settings.session.fallback->mode, core::FallbackMode::Ring);
  EXPECT_EQ(w.values.value_error_key, 23);
  w.card.width = 30;
  rebuild_card(w);
  std::vector<CardKind> tail;
  for (const CardEntry& e : w.card.entries)
    if (e.kind == CardKind::BackToDefault || e.kind == CardKind::Refusal) tail.push_back(e.kind);
  EXPECT_EQ(tail, (std::vector{CardKind::BackToDefault, CardKind::Refusal, CardKind::Refusal}));
  const std::string shown = t.drawn();
  EXPECT_NE(shown.find("a list is written in"), std::string::npos) << shown;
  EXPECT_EQ(w.view.status, "");

  // Typed: the refusal stays while the editor is open; Esc drops both.
  t.type(U"list");
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(w.values.value_edit_key, 23);
  EXPECT_EQ(w.values.value_error_text,
            "a list is written in settings.toml: fallback = [\"model@account\", …]");
  t.key(make_key(KeyKind::Esc));
  EXPECT_EQ(w.values.value_edit_key, kSettingCount);
  EXPECT_EQ(w.values.value_error_key, kSettingCount);
  EXPECT_TRUE(w.card.focus);

  // Another row drops the refusal and its entry.
  t.key(make_key(KeyKind::Right));
  ASSERT_EQ(w.values.value_error_key, 23);
  t.key(make_key(KeyKind::Esc));
  t.key(make_key(KeyKind::Down));
  rebuild_card(w);
  EXPECT_EQ(w.values.value_error_key, kSettingCount);
  EXPECT_TRUE(std::none_of(w.card.entries.begin(), w.card.entries.end(),
                           [](const CardEntry& e) { return e.kind == CardKind::Refusal; }));
}

// The search chain is typed as settings.toml holds it; the row shows it, the
// window says a restart takes it, and Ctrl+S writes it as an array.
TEST(AccountsSettingKeys, TheSearchChainIsTypedShownAndWritten) {
  SettingsApp t(kMine);
  select_setting(t, WindowSection::Integrations, 28);
  AccountsWindow& w = t.app.accounts.window;
  EXPECT_NE(t.drawn().find("Search chain         ⏻ auto · default"), std::string::npos)
      << t.drawn();
  t.key(make_key(KeyKind::Right));
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(w.values.value_edit_key, 28);
  EXPECT_EQ(w.values.value_text, "auto");  // the present chain to edit
  t.key(char_key('u', kCtrl));
  t.type(U"[brave]");
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(w.values.value_error_text, "type auto, off or a TOML array: [\"brave\", \"exa\"]");
  EXPECT_EQ(w.values.value_edit_key, 28);
  t.key(char_key('u', kCtrl));
  const std::u32string chain = U"[\"brave\", \"exa\", \"tavily\"]";  // past sixteen characters
  t.type(chain);
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(w.values.value_edit_key, kSettingCount);
  EXPECT_EQ(w.values.value_error_key, kSettingCount);
  EXPECT_EQ(t.app.settings.session.search.kind, core::SearchKind::Items);
  EXPECT_EQ(t.app.settings.session.search.items,
            (std::vector<std::string>{"brave", "exa", "tavily"}));
  EXPECT_EQ(w.view.status, "web settings changed — save, then restart this session");
  const std::string shown = t.drawn();
  EXPECT_NE(shown.find("Search chain         ⏻ [\"brave\", \"exa\", \"tavily\"] *"),
            std::string::npos)
      << shown;

  t.key(char_key('s', kCtrl));
  EXPECT_EQ(
      t.file(),
      "# mine\nfoo = 1\r\ntheme = \"dark\"\nsearch = [\"brave\", \"exa\", \"tavily\"]\n[x]\ny = "
      "2\n");
  EXPECT_EQ(t.drawn().find("tavily\"] *"), std::string::npos) << t.drawn();

  // Stepping walks auto and off; the list is the editor's, and an empty text is the default.
  t.key(make_key(KeyKind::Left));
  EXPECT_EQ(t.app.settings.session.search.kind, core::SearchKind::Off);
  t.key(make_key(KeyKind::Right));
  EXPECT_EQ(w.values.value_error_text,
            "Enter edits the chain: type auto, off or [\"brave\", \"exa\"]");
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(w.values.value_text, "off");
  t.key(char_key('u', kCtrl));
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(t.app.settings.session.search, core::SearchChain{});
}

// `/peers on|off` and `/index on|off|auto` write one key each, through the
// same locked cycle as the window, keeping a private file private; a session
// without peers running still takes the switch.
TEST(MainScreenWrites, PeersAndTheIndexWriteTheirKeys) {
  SettingsApp t("# mine\npeers = \"off\"\nfoo = 1\n");
  const std::filesystem::path file = t.config.path() / "settings.toml";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(t.app.services.peers, nullptr);
  struct Case {
    std::string_view line;
    std::string_view flash;
    std::string_view file;
  };
  const Case cases[] = {
      {"/peers on", "peers on from the next session · written into settings.toml",
       "# mine\nfoo = 1\n"},
      {"/peers off now",
       "peers off: letters are held here, and the next session has none · written "
       "into settings.toml",
       "# mine\nfoo = 1\npeers = \"off\"\n"},
      // Nothing to change: the file stays, the words are said all the same.
      {"/peers off",
       "peers off: letters are held here, and the next session has none · written "
       "into settings.toml",
       "# mine\nfoo = 1\npeers = \"off\"\n"},
      {"/index auto", "code index auto: written into settings.toml",
       "# mine\nfoo = 1\npeers = \"off\"\nindex = \"auto\"\n"},
      {"/index off", "code index off: written into settings.toml",
       "# mine\nfoo = 1\npeers = \"off\"\nindex = \"off\"\n"},
  };
  for (const Case& c : cases) {
    t.app.screen.flash.clear();
    ASSERT_TRUE(run_slash_command(t.app, c.line, t.now)) << c.line;
    EXPECT_EQ(t.app.screen.flash, c.flash) << c.line;
    EXPECT_EQ(t.file(), c.file) << c.line;
  }
  EXPECT_EQ(t.app.settings.session.index, core::IndexMode::Off);
  EXPECT_EQ(t.app.settings.file.peers, false);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No configuration directory: in force for the session, and said so.
  t.app.session.config_dir.reset();
  ASSERT_TRUE(run_slash_command(t.app, "/peers on", t.now));
  EXPECT_EQ(t.app.transcript.last_notice.value_or(""),
            "peers on from the next session, but not written: there is no configuration directory "
            "(XDG_CONFIG_HOME, APPDATA or HOME)");
  EXPECT_EQ(t.app.settings.session.peers, std::nullopt);
  ASSERT_TRUE(run_slash_command(t.app, "/index on", t.now));
  EXPECT_EQ(t.app.transcript.last_notice.value_or(""),
            "code index on for this session, but not written: there is no configuration directory "
            "(XDG_CONFIG_HOME, APPDATA or HOME)");
}

// A role's own level goes round its model's levels through "unset", where the
// role takes the model's level; the suggester's unset counts as off.
TEST(AccountsEffort, RoleLevelsStepThroughTheModelsLevelsAndUnset) {
  using L = ai::EffortLevel;
  const ai::EffortSet three = ai::EffortSet::of({L::Low, L::Medium, L::High});
  const ai::EffortSet with_off = ai::EffortSet::of({L::Off, L::Low, L::High});
  struct Case {
    const char* name;
    std::optional<L> from;
    ai::EffortSet set;
    bool forward;
    bool suggester;
    std::optional<L> to;
  };
  const std::vector<Case> cases = {
      {"unset, forward: the first", std::nullopt, three, true, false, L::Low},
      {"unset, back: the last", std::nullopt, three, false, false, L::High},
      {"the middle, forward", L::Medium, three, true, false, L::High},
      {"past the last: unset", L::High, three, true, false, std::nullopt},
      {"before the first: unset", L::Low, three, false, false, std::nullopt},
      {"a level the model lacks, forward: the first", L::Max, three, true, false, L::Low},
      {"the suggester's unset is off: the level after it", std::nullopt, with_off, true, true,
       L::Low},
      {"the suggester without off: the first", std::nullopt, three, true, true, L::Low},
      {"the suggester past the last: unset", L::High, with_off, true, true, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(step_role_effort(c.from, c.set, c.forward, c.suggester), c.to) << c.name;
  EXPECT_EQ(ai::previous_effort(L::Low, three), L::High);
  EXPECT_EQ(ai::previous_effort(L::Max, three), L::High);
}

TEST(AccountsEffort, MarksShowTheLevelAndAnUnsavedOne) {
  using L = ai::EffortLevel;
  const ai::EffortSet three = ai::EffortSet::of({L::Low, L::Medium, L::High});
  core::Settings file;
  core::Settings set_here;
  core::set_model_effort(set_here, "beta", L::Low);
  core::Settings general;
  general.effort = L::Medium;
  struct Case {
    const char* name;
    const core::Settings& session;
    std::string choice;
    ai::EffortSet set;
    L effort;
    bool unsaved;
  };
  const std::vector<Case> cases = {
      {"no level kept: high", file, "beta@a", three, L::High, false},
      {"its own [efforts] level, not yet saved", set_here, "beta@a", three, L::Low, true},
      {"the effort key, not yet saved", general, "beta@a", three, L::Medium, true},
      {"the session's model shows the session's level", set_here, "alpha@b", three, L::Medium,
       false},
      {"one level other than off is shown", file, "beta@a", ai::EffortSet::of({L::Max}), L::Max,
       false},
      {"one level off shows none", file, "beta@a", ai::EffortSet::of({L::Off}), L::None, false},
      {"a saffrine-1 model starts at max, fitted", file, "v/saffrine-1-pro@a",
       ai::EffortSet::of({L::Low, L::High, L::Max}), L::Max, false},
      {"fitted to what the model takes", general, "beta@a", ai::EffortSet::of({L::Low, L::High}),
       L::Low, true},
  };
  for (const Case& c : cases) {
    const EntryMarks m = model_entry_marks(c.session, file, c.choice, "alpha", L::Medium, c.set);
    EXPECT_EQ(m.effort, c.effort) << c.name;
    EXPECT_EQ((m.roles & kRoleBitUnsaved) != 0, c.unsaved) << c.name;
  }
}

// The card's Effort entries step a model's [efforts] level, the session's own
// level for the session's model, and a role's level once the model holds it.
TEST(AccountsEffort, TheCardStepsLevelsAndRefusesARoleNotHeld) {
  SettingsApp t("[levels]\nalpha = \"low..high\"\nbeta = \"low..high\"\n");
  t.app.session.effort = ai::EffortLevel::High;
  open_accounts_window(t.app, WindowSection::Models);
  AccountsWindow& w = t.app.accounts.window;
  t.type(U"beta");
  ASSERT_TRUE(select_row_by_choice(w, "beta@custom/first"));
  t.key(make_key(KeyKind::Right));
  ASSERT_TRUE(w.card.focus);
  auto to_entry = [&](CardKind kind, std::uint8_t arg) {
    for (std::size_t i = 0; i < w.card.entries.size(); ++i)
      if (w.card.entries[i].kind == kind && w.card.entries[i].arg == arg) {
        w.card.selected = i;
        return true;
      }
    return false;
  };
  ASSERT_TRUE(to_entry(CardKind::Effort, 0));
  EXPECT_FALSE(to_entry(CardKind::Effort, 1));  // no advisor's level before the role
  ASSERT_TRUE(to_entry(CardKind::Effort, 0));
  EXPECT_NE(t.drawn().find("› Effort            ‹ high ›"), std::string::npos) << t.drawn();

  // Right wraps to the lowest, Left comes back; the entry shows "*" until saved.
  t.key(make_key(KeyKind::Right));
  ASSERT_EQ(t.app.settings.session.efforts.size(), 1u);
  EXPECT_EQ(t.app.settings.session.efforts[0].level, ai::EffortLevel::Low);
  EXPECT_NE(t.drawn().find("› Effort            ‹ low ›"), std::string::npos) << t.drawn();
  for (const ModelEntry& e : w.lists.model_entries)
    EXPECT_EQ((e.roles & kRoleBitUnsaved) != 0, e.name == "beta") << e.choice;
  EXPECT_TRUE(w.values.unsaved);
  t.key(make_key(KeyKind::Left));
  EXPECT_EQ(t.app.settings.session.efforts[0].level, ai::EffortLevel::High);
  EXPECT_EQ(t.app.session.effort, ai::EffortLevel::High);

  // The advisor's level starts as the model's, then is its own; past the end it is unset.
  t.key(char_key('h', kCtrl));
  EXPECT_EQ(t.app.settings.session.advisor, "beta@custom/first");
  ASSERT_TRUE(to_entry(CardKind::Effort, 1));
  EXPECT_NE(t.drawn().find("›     its effort    ‹ =high ›"), std::string::npos) << t.drawn();
  t.key(make_key(KeyKind::Enter));
  EXPECT_EQ(t.app.settings.session.advisor_effort, ai::EffortLevel::Low);
  EXPECT_NE(t.drawn().find("›     its effort    ‹ low ›"), std::string::npos) << t.drawn();
  t.key(make_key(KeyKind::Left));
  EXPECT_EQ(t.app.settings.session.advisor_effort, std::nullopt);

  // The checker's level of a model that is not the checker is refused.
  AccountsOutcome checker{AccountsOutcomeKind::StepEffort, "beta@custom/first"};
  checker.mask = 1;
  checker.setting = 2;
  ASSERT_TRUE(perform_card_outcome(t.app, checker, t.now));
  EXPECT_EQ(w.view.status,
            "the level here is the checker's: give this model the role first — Enter");
  EXPECT_EQ(t.app.settings.session.checker_effort, std::nullopt);

  // Ctrl+S writes the model's level and the advisor's.
  t.key(make_key(KeyKind::Right));
  t.key(char_key('s', kCtrl));
  EXPECT_NE(t.file().find("advisor_effort = \"low\""), std::string::npos) << t.file();
  EXPECT_NE(t.file().find("[efforts]"), std::string::npos) << t.file();
  EXPECT_FALSE(w.values.unsaved);

  // The session's model: the session's level moves, and the worker hears of it.
  AccountsOutcome own{AccountsOutcomeKind::StepEffort, "alpha@custom/first"};
  own.mask = 0;
  const auto set = perform_card_outcome(t.app, own, t.now);
  ASSERT_TRUE(set);
  EXPECT_TRUE(std::holds_alternative<OutWorker>(*set));
  EXPECT_EQ(t.app.session.effort, ai::EffortLevel::Medium);
  EXPECT_EQ(t.app.session.status_facts.effort, ai::EffortLevel::Medium);

  // A model with one level only stays as it is.
  SettingsApp one("[levels]\nbeta = \"high\"\n");
  open_accounts_window(one.app, WindowSection::Models);
  AccountsOutcome single{AccountsOutcomeKind::StepEffort, "beta@custom/first"};
  single.mask = 1;
  const auto unchanged = perform_card_outcome(one.app, single, one.now);
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(std::holds_alternative<OutUnchanged>(*unchanged));
  EXPECT_TRUE(one.app.settings.session.efforts.empty());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
