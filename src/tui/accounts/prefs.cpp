// One table holds every managed setting; reading, writing, showing, stepping
// and parsing all go by its kind, so a new setting is one row here.
#include "tui/accounts/prefs.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/lang/lang.h"
#include "core/settings/parse.h"
#include "core/settings/record.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/form.h"
#include "tui/accounts/rows.h"
#include "tui/input/text_field.h"

namespace vx::tui {
namespace {

enum class AccountsPrefsKind : std::uint8_t {
  Switch,
  Level,
  UltraLevel,
  Word,
  Plain,
  Percent,
  Tokens,
  Seconds,
  Bytes,
  Minutes,
  Cents,
};

constexpr std::uint64_t kNoLimit = 4294967295u;

struct Pref {
  std::string_view key;
  std::string_view label;
  std::string_view russian;
  WindowSection section;
  AccountsPrefsKind kind;
  std::uint64_t fallback;  // the default
  std::span<const std::uint64_t> ladder;
  std::span<const std::string_view> words;
  std::string_view refusal;
};

constexpr std::uint64_t kOnOff[] = {0, 1};
constexpr std::uint64_t kSteps[] = {25, 50, 100, 200, 300, 500, 1000, 0};
constexpr std::uint64_t kPeerTurns[] = {1, 2, 4, 8, 16, 32, kNoLimit, 0};
constexpr std::uint64_t kCompactAt[] = {50, 60, 70, 75, 80, 85, 90, 95, 0};
constexpr std::uint64_t kClearTools[] = {50000, 80000, 100000, 150000, 200000, 300000, 500000, 0};
constexpr std::uint64_t kBashTimeout[] = {10, 30, 60, 120, 300, 600, 1800, 3600, 0};
constexpr std::uint64_t kOutputBytes[] = {8192, 16384, 32768, 65536, 131072, 262144, 1048576};
constexpr std::uint64_t kLanes[] = {1, 2, 3, 4, 6, 8};
constexpr std::uint64_t kTaskMinutes[] = {2, 5, 10, 15, 20, 30, 60, 120};
constexpr std::uint64_t kGoalTurns[] = {5, 10, 20, 30, 40, 50, 100, 200, 0};
constexpr std::uint64_t kGoalMinutes[] = {15, 30, 60, 90, 120, 180, 240, 480, 0};
constexpr std::uint64_t kGoalCents[] = {100, 200, 500, 1000, 2000, 5000, 10000, 0};
constexpr std::uint64_t kChecksPoll[] = {10, 20, 30, 60, 120, 300, 0};
constexpr std::uint64_t kJobsKeep[] = {60, 300, 600, 1800, 3600, 14400, 0};
constexpr std::uint64_t kLevels[] = {0, 1, 2, 3, 4, 5};
constexpr std::uint64_t kUltraLevels[] = {0, 1, 2, 3, 4, 5, 6};
constexpr std::uint64_t kTwo[] = {0, 1, 2};
constexpr std::uint64_t kFour[] = {0, 1, 2, 3};
constexpr std::uint64_t kFive[] = {0, 1, 2, 3, 4};

constexpr std::string_view kLevelWords[] = {"off", "low", "medium", "high", "xhigh", "max"};
constexpr std::string_view kUltraWords[] = {"usual", "off",   "low", "medium",
                                            "high",  "xhigh", "max"};
constexpr std::string_view kSidebarWords[] = {"auto", "compact", "off", "wide"};
constexpr std::string_view kGithubWords[] = {"on", "manual", "off"};
constexpr std::string_view kScopeWords[] = {"session", "all", "staged"};
constexpr std::string_view kFallbackWords[] = {"off", "ring", "list"};
constexpr std::string_view kUpdatesWords[] = {"local", "site", "auto", "off"};
constexpr std::string_view kLanguageWords[] = {"en", "ru"};
constexpr std::string_view kSearchWords[] = {"auto", "off", "list"};
constexpr std::string_view kFetchWords[] = {"onion", "firecrawl", "context.dev", "rucaptcha",
                                            "off"};

using S = WindowSection;
constexpr std::array<Pref, kSettingCount> kPrefs = {{
    {"steps",
     "Turns per move",
     "Ходов за ход",
     S::Session,
     AccountsPrefsKind::Plain,
     200,
     kSteps,
     {},
     "not a number of turns: type 300, or 0 for no ceiling"},
    {"effort", "Default effort", "Усилие по умолчанию", S::Session, AccountsPrefsKind::Level, 3,
     kLevels, kLevelWords, "not a level: off, low, medium, high, xhigh or max"},
    {"ultra_task_effort", "Subagent ultra level", "Уровень ultra субагентов", S::Agents,
     AccountsPrefsKind::UltraLevel, 0, kUltraLevels, kUltraWords,
     "not a level: off, low, medium, high, xhigh, max, or usual"},
    {"questions",
     "Model asks questions",
     "Модель задаёт вопросы",
     S::Session,
     AccountsPrefsKind::Switch,
     1,
     kOnOff,
     {},
     "Enter switches it"},
    {"peers",
     "Peer messaging",
     "Сообщения соседям",
     S::Agents,
     AccountsPrefsKind::Switch,
     1,
     kOnOff,
     {},
     "Enter switches it"},
    {"peer_turns",
     "Peer-started turns",
     "Ходы от соседей",
     S::Agents,
     AccountsPrefsKind::Plain,
     20,
     kPeerTurns,
     {},
     "not a number of turns: type 4, off for no waking, or default for 20"},
    {"compact_at",
     "Fold history at",
     "Сворачивать историю при",
     S::Session,
     AccountsPrefsKind::Percent,
     80,
     kCompactAt,
     {},
     "a share is 1 to 100 percent, or off"},
    {"clear_tools",
     "Clear tool results",
     "Чистить результаты",
     S::Session,
     AccountsPrefsKind::Tokens,
     100000,
     kClearTools,
     {},
     "not a number of tokens: type 150000, 150k, or off"},
    {"bash_timeout",
     "Command time limit",
     "Предел времени команды",
     S::Session,
     AccountsPrefsKind::Seconds,
     120,
     kBashTimeout,
     {},
     "not a time: type 300, 5m, 1h, or off for no limit"},
    {"tool_output_bytes",
     "Tool output ceiling",
     "Потолок вывода",
     S::Session,
     AccountsPrefsKind::Bytes,
     32768,
     kOutputBytes,
     {},
     "a size from 1k to 16m: type 65536, 64k or 1m"},
    {"task_lanes",
     "Subagents at once",
     "Субагентов сразу",
     S::Agents,
     AccountsPrefsKind::Plain,
     4,
     kLanes,
     {},
     "a number from 1 to 8"},
    {"task_minutes",
     "Subagent time limit",
     "Предел времени субагента",
     S::Agents,
     AccountsPrefsKind::Minutes,
     60,
     kTaskMinutes,
     {},
     "a time from 1 to 120 minutes: type 10, 30m or 1h"},
    {"bell",
     "Bell when idle",
     "Звонок в простое",
     S::Session,
     AccountsPrefsKind::Switch,
     0,
     kOnOff,
     {},
     "Enter switches it"},
    {"goal_turns",
     "Turns",
     "Ходы",
     S::Goal,
     AccountsPrefsKind::Plain,
     0,
     kGoalTurns,
     {},
     "not a number of turns: type 40, or off"},
    {"goal_minutes",
     "Time",
     "Время",
     S::Goal,
     AccountsPrefsKind::Minutes,
     0,
     kGoalMinutes,
     {},
     "not a time: type 90, 90m, 3h, or off"},
    {"goal_dollars",
     "Money",
     "Деньги",
     S::Goal,
     AccountsPrefsKind::Cents,
     0,
     kGoalCents,
     {},
     "not an amount: type 5, $2.50, or off"},
    {"goal_bell",
     "Bell at the end",
     "Звонок в конце",
     S::Goal,
     AccountsPrefsKind::Switch,
     1,
     kOnOff,
     {},
     "Enter switches it"},
    {"sidebar", "Sidebar", "Боковая панель", S::Appearance, AccountsPrefsKind::Word, 0, kFour,
     kSidebarWords, "Enter switches it"},
    {"git",
     "Show the repository",
     "Показывать репозиторий",
     S::Integrations,
     AccountsPrefsKind::Switch,
     1,
     kOnOff,
     {},
     "Enter switches it"},
    {"github", "Pull requests", "Запросы на слияние", S::Integrations, AccountsPrefsKind::Word, 0,
     kTwo, kGithubWords, "type on, manual or off, or ←/→"},
    {"checks_poll",
     "Poll CI checks every",
     "Опрос проверок CI",
     S::Integrations,
     AccountsPrefsKind::Seconds,
     20,
     kChecksPoll,
     {},
     "not a time: type 20, 90s, 2m, or off for no look by itself"},
    {"commit_scope", "Commit scope", "Охват коммита", S::Integrations, AccountsPrefsKind::Word, 0,
     kTwo, kScopeWords, "type session, all or staged, or ←/→"},
    {"todo_continue",
     "Auto-continue todo",
     "Продолжать список дел",
     S::Agents,
     AccountsPrefsKind::Switch,
     1,
     kOnOff,
     {},
     "Enter switches it"},
    {"fallback", "Fallback on failure", "Запасной при сбое", S::Integrations,
     AccountsPrefsKind::Word, 0, kTwo, kFallbackWords, "type off, ring or list, or ←/→"},
    {"jobs_keep",
     "Ended jobs go after",
     "Завершённые задачи уходят",
     S::Session,
     AccountsPrefsKind::Seconds,
     600,
     kJobsKeep,
     {},
     "not a time: type 10m, 90s, 1h, or off to keep ended jobs"},
    {"updates", "Updates", "Обновления", S::Integrations, AccountsPrefsKind::Word, 0, kFour,
     kUpdatesWords, "type local, site, auto or off, or ←/→"},
    {"hints",
     "Tips over the input",
     "Подсказки над вводом",
     S::Session,
     AccountsPrefsKind::Switch,
     1,
     kOnOff,
     {},
     "Enter switches it"},
    {"language", "Language", "Язык", S::Session, AccountsPrefsKind::Word, 0, kOnOff, kLanguageWords,
     "type en or ru, or ←/→"},
    {"search", "Search chain", "Цепочка поиска", S::Integrations, AccountsPrefsKind::Word, 0, kTwo,
     kSearchWords, "type auto, off or a TOML array: [\"brave\", \"exa\"]"},
    {"fetch_fallback", "Fetch fallback", "Запасное чтение", S::Integrations,
     AccountsPrefsKind::Word, 0, kFive, kFetchWords,
     "type onion, firecrawl, context.dev, rucaptcha or off, or ←/→"},
    {"follow_ups",
     "Offer next prompts",
     "Предлагать продолжения",
     S::Agents,
     AccountsPrefsKind::Switch,
     1,
     kOnOff,
     {},
     "Enter switches it"},
}};

// The settings of each section, in the order its rows show them.
constexpr std::uint8_t kSessionRows[] = {0, 1, 3, 6, 7, 8, 9, 24, 12, 26, 27};
constexpr std::uint8_t kAgentsRows[] = {10, 11, 2, 4, 5, 22, 30};
constexpr std::uint8_t kIntegrationRows[] = {18, 19, 20, 21, 23, 28, 29, 25};
constexpr std::uint8_t kGoalRows[] = {13, 14, 15, 16};

std::span<const std::uint8_t> section_rows(WindowSection s) {
  switch (s) {
    case S::Session:
      return kSessionRows;
    case S::Agents:
      return kAgentsRows;
    case S::Integrations:
      return kIntegrationRows;
    case S::Goal:
      return kGoalRows;
    default:
      return {};
  }
}

bool is_number_kind(AccountsPrefsKind k) {
  return k != AccountsPrefsKind::Switch && k != AccountsPrefsKind::Level &&
         k != AccountsPrefsKind::UltraLevel && k != AccountsPrefsKind::Word;
}

std::optional<std::uint64_t> flag(const std::optional<bool>& b) {
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}
std::optional<bool> to_flag(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return *v != 0;
}
template <typename T>
std::optional<std::uint64_t> number(const std::optional<T>& n) {
  if (!n) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}
template <typename T>
std::optional<T> to_number(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}
// Enumerations whose order differs from the window's words.
constexpr core::SidebarMode kSidebarOf[] = {core::SidebarMode::Auto, core::SidebarMode::Compact,
                                            core::SidebarMode::Off, core::SidebarMode::Wide};
constexpr core::GithubMode kGithubOf[] = {core::GithubMode::On, core::GithubMode::Manual,
                                          core::GithubMode::Off};

std::string lower_ascii(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A decimal with `_` among its digits and at most two digits after one `.`:
// whole × factor + fraction × factor / 10 or 100, rounded down.
std::optional<std::uint64_t> decimal_times(std::string_view t, std::uint64_t factor) {
  std::uint64_t whole = 0, frac = 0, frac_digits = 0;
  bool digits = false, point = false;
  for (char c : t) {
    if (c == '_') continue;
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (point) {
      if (++frac_digits > 2) return std::nullopt;
      frac = frac * 10 + static_cast<std::uint64_t>(c - '0');
    } else {
      if (whole > (UINT64_MAX - 9) / 10) return std::nullopt;
      whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  if (!digits || (point && frac_digits == 0)) return std::nullopt;
  if (factor != 0 && whole > UINT64_MAX / factor) return std::nullopt;
  const std::uint64_t scale = frac_digits == 2 ? 100 : frac_digits == 1 ? 10 : 1;
  return whole * factor + frac * factor / scale;
}

struct Unit {
  std::string_view suffix;
  std::uint64_t factor;
};

// The number with the first unit (in table order) it ends in; none of them:
// the bare factor.
std::optional<std::uint64_t> with_units(std::string_view t, std::span<const Unit> units,
                                        std::uint64_t bare) {
  const std::string low = lower_ascii(t);
  for (const Unit& u : units)
    if (low.size() > u.suffix.size() && low.ends_with(u.suffix))
      return decimal_times(t.substr(0, t.size() - u.suffix.size()), u.factor);
  return decimal_times(t, bare);
}

constexpr Unit kTimeUnits[] = {{"min", 60}, {"h", 3600}, {"m", 60}, {"s", 1}};
constexpr Unit kSizeUnits[] = {{"kib", 1024},   {"kb", 1024},   {"k", 1024}, {"mib", 1048576},
                               {"mb", 1048576}, {"m", 1048576}, {"b", 1}};
constexpr Unit kMinuteUnits[] = {{"min", 1}, {"m", 1}, {"h", 60}};
constexpr Unit kTokenUnits[] = {{"k", 1000}, {"m", 1000000}};

std::optional<std::uint64_t> parse_number(const Pref& p, std::string_view t) {
  switch (p.kind) {
    case AccountsPrefsKind::Plain:
      return decimal_times(t, 1);
    case AccountsPrefsKind::Percent:
      if (t.ends_with('%')) t.remove_suffix(1);
      return decimal_times(t, 1);
    case AccountsPrefsKind::Tokens:
      return with_units(t, kTokenUnits, 1);
    case AccountsPrefsKind::Seconds:
      return with_units(t, kTimeUnits, 1);
    case AccountsPrefsKind::Bytes:
      return with_units(t, kSizeUnits, 1);
    case AccountsPrefsKind::Minutes:
      return with_units(t, kMinuteUnits, 1);
    case AccountsPrefsKind::Cents:
      if (t.starts_with('$')) t.remove_prefix(1);
      return decimal_times(t, 100);
    default:
      return std::nullopt;
  }
}

// Bounds with a refusal of their own; none: within bounds.
std::optional<std::string_view> out_of_bounds(std::size_t k, std::uint64_t v) {
  switch (k) {
    case 6:
      // A share past the whole is the whole: the value is capped where it is stored.
      break;
    case 9:
      if (v < 1024 || v > 16777216) return kPrefs[k].refusal;
      break;
    case 10:
      if (v < 1 || v > 8) return kPrefs[k].refusal;
      break;
    case 11:
      if (v < 1 || v > 120) return kPrefs[k].refusal;
      break;
    default:
      if (v > kNoLimit) return kPrefs[k].refusal;
      break;
  }
  return std::nullopt;
}

std::string plain_number(std::uint64_t v) {
  return std::to_string(v);
}

std::string format_minutes(std::uint64_t m) {
  if (m < 60) return plain_number(m) + " min";
  std::string out = plain_number(m / 60) + " h";
  if (m % 60 != 0) out += " " + plain_number(m % 60) + " min";
  return out;
}

std::string format_cents(std::uint64_t c) {
  std::string out = "$" + plain_number(c / 100);
  if (c % 100 != 0) {
    out += '.';
    if (c % 100 < 10) out += '0';
    out += plain_number(c % 100);
  }
  return out;
}

std::string_view zero_text(std::size_t k) {
  switch (k) {
    case 0:
      return "no ceiling";
    case 5:
      return "no waking";
    case 8:
      return "no limit";
    case 24:
      return "never";
    default:
      return "off";
  }
}

bool takes_digit(std::size_t k) {
  return k < kSettingCount && is_number_kind(kPrefs[k].kind);
}

const WindowRow* accounts_prefs_setting_row(const AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  return row && row->kind == RowKind::SettingRow && row->index < kSettingCount ? row : nullptr;
}

std::uint64_t shown_value(const AccountsWindow& w, std::size_t k) {
  return w.values.session_values[k].value_or(setting_default(k));
}

// A refusal stays under the setting's value in the card until the next
// accepted value, Esc or a move to another row.
void refuse(AccountsWindow& w, std::size_t k, std::string_view why) {
  w.values.value_error_key = static_cast<std::uint8_t>(k);
  w.values.value_error_text = std::string(why);
}
void clear_refusal(AccountsWindow& w) {
  w.values.value_error_key = kSettingCount;
  w.values.value_error_text.clear();
}

constexpr std::string_view kFallbackListRefusal =
    "a list is written in settings.toml: fallback = [\"model@account\", …]";
constexpr std::string_view kSearchListRefusal =
    "Enter edits the chain: type auto, off or [\"brave\", \"exa\"]";
constexpr std::size_t kSearchSetting = 28;

AccountsOutcome set_setting_value(AccountsWindow& w, std::size_t k, std::uint64_t value) {
  if (value == shown_value(w, k)) return {AccountsOutcomeKind::Done, {}};
  // A list names its members: the file holds them, a step cannot.
  if (k == 23 && value == 2) {
    refuse(w, k, kFallbackListRefusal);
    return {AccountsOutcomeKind::Done, {}};
  }
  if (k == kSearchSetting && value == 2) {
    refuse(w, k, kSearchListRefusal);
    return {AccountsOutcomeKind::Done, {}};
  }
  clear_refusal(w);
  AccountsOutcome out{AccountsOutcomeKind::SetSetting, {}};
  out.setting = static_cast<std::uint8_t>(k);
  if (value != setting_default(k)) out.value = value;
  return out;
}

void close_value_edit(AccountsWindow& w) {
  w.values.value_edit_key = kSettingCount;
  w.values.value_text.clear();
}

// Enter in the search chain's editor: the chain as typed, checked as the file's
// reader would take it.
AccountsOutcome enter_search_chain(AccountsWindow& w) {
  const std::string_view t = platform::trim_unicode_space(w.values.value_text);
  AccountsOutcome out{AccountsOutcomeKind::SetSearch, {}};
  if (!t.empty() && t != "default") {
    if (!core::parse_search_chain(t)) {
      refuse(w, kSearchSetting, kPrefs[kSearchSetting].refusal);
      return {AccountsOutcomeKind::Done, {}};
    }
    out.text = std::string(t);
  }
  close_value_edit(w);
  clear_refusal(w);
  return out;
}

AccountsOutcome value_editor_key(AccountsWindow& w, KeyEvent key) {
  const std::size_t k = w.values.value_edit_key;
  if (typed_char(key)) {
    // Sixteen characters hold every value a setting takes; a chain of engines is longer.
    const std::size_t cap = k == kSearchSetting ? 4096 : 16;
    if (char_count(w.values.value_text) < cap) platform::append_utf8(w.values.value_text, key.ch());
    return {AccountsOutcomeKind::Done, {}};
  }
  if (erase_key(w.values.value_text, key)) return {AccountsOutcomeKind::Done, {}};
  if (key.kind() == KeyKind::Esc) {
    close_value_edit(w);
    clear_refusal(w);
    return {AccountsOutcomeKind::Done, {}};
  }
  if (key.kind() != KeyKind::Enter || key.mods != 0) return {AccountsOutcomeKind::Done, {}};
  if (k == kSearchSetting) return enter_search_chain(w);
  auto parsed = parse_setting_value(k, w.values.value_text);
  if (auto* refusal = std::get_if<std::string>(&parsed)) {
    refuse(w, k, *refusal);
    return {AccountsOutcomeKind::Done, {}};
  }
  const ParsedSetting p = std::get<ParsedSetting>(parsed);
  if (k == 23 && p.value == 2 && w.values.session_values[k] != 2) {
    refuse(w, k, kFallbackListRefusal);
    return {AccountsOutcomeKind::Done, {}};
  }
  close_value_edit(w);
  clear_refusal(w);
  AccountsOutcome out{AccountsOutcomeKind::SetSetting, {}};
  out.setting = static_cast<std::uint8_t>(k);
  if (p.differs) out.value = p.value;
  return out;
}

// The card of the selected setting takes the keys; a digit lands on its value.
AccountsOutcome open_setting_card(AccountsWindow& w, std::size_t k, std::optional<char32_t> digit) {
  if (!open_card(w)) return {AccountsOutcomeKind::Done, {}};
  if (!digit) return {AccountsOutcomeKind::Done, {}};
  for (std::size_t i = 0; i < w.card.entries.size(); ++i)
    if (w.card.entries[i].kind == CardKind::SettingValue) w.card.selected = i;
  start_value_edit(w, k, digit);
  return {AccountsOutcomeKind::Done, {}};
}

}  // namespace

std::string_view setting_key(std::size_t k) {
  return k < kSettingCount ? kPrefs[k].key : "";
}
std::string_view setting_label(std::size_t k) {
  if (k >= kSettingCount) return "";
  return core::interface_is_russian() ? kPrefs[k].russian : kPrefs[k].label;
}
bool setting_is_switch(std::size_t k) {
  return k < kSettingCount && kPrefs[k].kind == AccountsPrefsKind::Switch;
}
std::uint64_t setting_default(std::size_t k) {
  return k < kSettingCount ? kPrefs[k].fallback : 0;
}

std::optional<std::uint64_t> read_setting(const core::Settings& s, std::size_t k) {
  switch (k) {
    case 0:
      return number(s.steps);
    case 1:
      return number(s.effort);
    case 2:
      if (!s.ultra_task_effort) return std::nullopt;
      return static_cast<std::uint64_t>(*s.ultra_task_effort) + 1;
    case 3:
      return flag(s.questions);
    case 4:
      return flag(s.peers);
    case 5:
      return number(s.peer_turns);
    case 6:
      return number(s.compact_at);
    case 7:
      return number(s.clear_tools);
    case 8:
      return number(s.bash_timeout);
    case 9:
      return number(s.tool_output_bytes);
    case 10:
      return number(s.task_lanes);
    case 11:
      return number(s.task_minutes);
    case 12:
      return flag(s.bell);
    case 13:
      return number(s.goal_turns);
    case 14:
      return number(s.goal_minutes);
    case 15:
      return number(s.goal_dollars);
    case 16:
      return flag(s.goal_bell);
    case 17:
      for (std::uint64_t i = 1; i < 4; ++i)
        if (kSidebarOf[i] == s.sidebar) return i;
      return std::nullopt;
    case 18:
      return flag(s.git);
    case 19:
      if (!s.github) return std::nullopt;
      for (std::uint64_t i = 0; i < 3; ++i)
        if (kGithubOf[i] == *s.github) return i;
      return std::nullopt;
    case 20:
      return number(s.checks_poll);
    case 21:
      return number(s.commit_scope);
    case 22:
      return flag(s.todo_continue);
    case 23:
      if (!s.fallback) return std::nullopt;
      return static_cast<std::uint64_t>(s.fallback->mode);
    case 24:
      return number(s.jobs_keep);
    case 25:
      return number(s.updates);
    case 26:
      return flag(s.hints);
    case 27:
      return number(s.language);
    case 28:
      if (s.search.kind == core::SearchKind::Auto) return std::nullopt;
      return static_cast<std::uint64_t>(s.search.kind);
    case 29:
      if (s.fetch_fallback == core::FetchFallback::Onion) return std::nullopt;
      return static_cast<std::uint64_t>(s.fetch_fallback);
    case 30:
      return flag(s.follow_ups);
    default:
      return std::nullopt;
  }
}

void write_setting(core::Settings& s, std::size_t k, std::optional<std::uint64_t> v) {
  switch (k) {
    case 0:
      s.steps = to_number<std::uint32_t>(v);
      break;
    case 1:
      s.effort = to_number<core::EffortLevel>(v);
      break;
    case 2:
      s.ultra_task_effort =
          v && *v > 0 ? std::optional(static_cast<core::EffortLevel>(*v - 1)) : std::nullopt;
      break;
    case 3:
      s.questions = to_flag(v);
      break;
    // On is the default the file keeps by leaving the key out.
    case 4:
      s.peers = v && *v == 0 ? std::optional(false) : std::nullopt;
      break;
    case 5:
      s.peer_turns = to_number<std::uint32_t>(v);
      break;
    case 6:
      s.compact_at =
          to_number<std::uint8_t>(v ? std::optional(std::min<std::uint64_t>(*v, 100)) : v);
      break;
    case 7:
      s.clear_tools = v;
      break;
    case 8:
      s.bash_timeout = to_number<std::uint32_t>(v);
      break;
    case 9:
      s.tool_output_bytes = v;
      break;
    case 10:
      s.task_lanes = to_number<std::uint32_t>(v);
      break;
    case 11:
      s.task_minutes = to_number<std::uint32_t>(v);
      break;
    case 12:
      s.bell = to_flag(v);
      break;
    case 13:
      s.goal_turns = to_number<std::uint32_t>(v);
      break;
    case 14:
      s.goal_minutes = to_number<std::uint32_t>(v);
      break;
    case 15:
      s.goal_dollars = to_number<std::uint32_t>(v);
      break;
    case 16:
      s.goal_bell = to_flag(v);
      break;
    case 17:
      s.sidebar = v && *v < 4 ? kSidebarOf[*v] : core::SidebarMode::Auto;
      break;
    case 18:
      s.git = to_flag(v);
      break;
    case 19:
      s.github = v && *v < 3 ? std::optional(kGithubOf[*v]) : std::nullopt;
      break;
    case 20:
      s.checks_poll = to_number<std::uint32_t>(v);
      break;
    case 21:
      s.commit_scope = to_number<core::CommitScope>(v);
      break;
    case 22:
      s.todo_continue = to_flag(v);
      break;
    case 23:
      if (!v) {
        s.fallback.reset();
      } else {
        core::Fallback f = s.fallback.value_or(core::Fallback{});
        f.mode = static_cast<core::FallbackMode>(*v);
        s.fallback = std::move(f);
      }
      break;
    case 24:
      s.jobs_keep = to_number<std::uint32_t>(v);
      break;
    case 25:
      s.updates = to_number<core::UpdatesMode>(v);
      break;
    case 26:
      s.hints = to_flag(v);
      break;
    case 27:
      s.language = to_number<core::Language>(v);
      break;
    case 28:
      if (!v || *v == 0)
        s.search = core::SearchChain{};
      else if (*v == 1)
        s.search = core::SearchChain{core::SearchKind::Off, {}};
      break;
    case 29:
      s.fetch_fallback =
          v && *v < 5 ? static_cast<core::FetchFallback>(*v) : core::FetchFallback::Onion;
      break;
    case 30:
      s.follow_ups = v && *v == 0 ? std::optional(false) : std::nullopt;
      break;
    default:
      break;
  }
}

std::string format_setting_value(std::size_t k, std::uint64_t v) {
  if (k >= kSettingCount) return {};
  const Pref& p = kPrefs[k];
  switch (p.kind) {
    case AccountsPrefsKind::Switch:
      return v != 0 ? "[√] on" : "[ ] off";
    case AccountsPrefsKind::Level:
      return std::string(kLevelWords[std::min<std::uint64_t>(v, 5)]);
    case AccountsPrefsKind::UltraLevel:
      return std::string(kUltraWords[std::min<std::uint64_t>(v, 6)]);
    case AccountsPrefsKind::Word:
      return v < p.words.size() ? std::string(p.words[v]) : std::string();
    default:
      break;
  }
  if (v == 0) return std::string(zero_text(k));
  if (k == 5 && v == kNoLimit) return "no limit";
  switch (p.kind) {
    case AccountsPrefsKind::Percent:
      return plain_number(v) + "%";
    case AccountsPrefsKind::Tokens:
      if (v % 1000000 == 0) return plain_number(v / 1000000) + "M";
      if (v % 1000 == 0) return plain_number(v / 1000) + "k";
      return plain_number(v);
    case AccountsPrefsKind::Seconds:
      if (v % 3600 == 0) return plain_number(v / 3600) + " h";
      if (v % 60 == 0) return plain_number(v / 60) + " min";
      return plain_number(v) + " s";
    case AccountsPrefsKind::Bytes:
      if (v % 1048576 == 0) return plain_number(v / 1048576) + " MiB";
      if (v % 1024 == 0) return plain_number(v / 1024) + " KiB";
      return plain_number(v) + " B";
    case AccountsPrefsKind::Minutes:
      return format_minutes(v);
    case AccountsPrefsKind::Cents:
      return format_cents(v);
    default:
      return plain_number(v);
  }
}

std::variant<ParsedSetting, std::string> parse_setting_value(std::size_t k, std::string_view text) {
  if (k >= kSettingCount) return std::string("Enter switches it");
  const Pref& p = kPrefs[k];
  const std::string_view t = platform::trim_unicode_space(text);
  const std::string low = lower_ascii(t);
  if (t.empty() || low == "default") return ParsedSetting{p.fallback, false};
  auto parsed = [&](std::uint64_t v) { return ParsedSetting{v, v != p.fallback}; };
  switch (p.kind) {
    case AccountsPrefsKind::Switch:
      return std::string(p.refusal);
    case AccountsPrefsKind::Level:
    case AccountsPrefsKind::UltraLevel:
    case AccountsPrefsKind::Word:
      if (k == 17) return std::string(p.refusal);
      for (std::size_t i = 0; i < p.words.size(); ++i)
        if (low == p.words[i]) return parsed(i);
      return std::string(p.refusal);
    default:
      break;
  }
  std::optional<std::uint64_t> v =
      low == "off" ? std::optional<std::uint64_t>(0) : parse_number(p, t);
  if (!v) return std::string(p.refusal);
  if (auto bound = out_of_bounds(k, *v)) return std::string(*bound);
  if (k == 6) return parsed(std::min<std::uint64_t>(*v, 100));
  return parsed(*v);
}

std::uint64_t step_setting_value(std::size_t k, std::uint64_t current, bool up) {
  if (k >= kSettingCount) return current;
  const Pref& p = kPrefs[k];
  if (!is_number_kind(p.kind)) {
    std::optional<std::uint64_t> next;
    for (std::uint64_t v : p.ladder) {
      if (up && v > current && !next) next = v;
      if (!up && v < current) next = v;
    }
    return next.value_or(current);
  }
  // Off (0) ranks above every number: no ceiling, no limit.
  auto rank = [](std::uint64_t v) { return v == 0 ? UINT64_MAX : v; };
  std::optional<std::uint64_t> next;
  for (std::uint64_t v : p.ladder) {
    if (up && rank(v) > rank(current) && (!next || rank(v) < rank(*next))) next = v;
    if (!up && v != 0 && rank(v) < rank(current) && (!next || v > *next)) next = v;
  }
  return next.value_or(current);
}

bool is_setting_section(WindowSection s) {
  return s == S::Session || s == S::Agents || s == S::Integrations || s == S::Goal;
}

bool push_setting_rows(AccountsWindow& w) {
  if (!is_setting_section(w.view.section) && w.view.filter.empty()) return false;
  if (w.view.filter.empty()) {
    for (std::uint8_t k : section_rows(w.view.section))
      w.view.rows.push_back({RowKind::SettingRow, k});
    return true;
  }
  for (WindowSection s : {S::Session, S::Agents, S::Integrations, S::Goal})
    for (std::uint8_t k : section_rows(s))
      if (filter_matches(w.view.filter,
                         std::string(kPrefs[k].key) + " " + std::string(setting_label(k))))
        w.view.rows.push_back({RowKind::SettingRow, k});
  return true;
}

void copy_setting_values(AccountsWindow& w, const core::Settings& session,
                         const core::Settings& file) {
  for (std::size_t k = 0; k < kSettingCount; ++k) {
    w.values.session_values[k] = read_setting(session, k);
    w.values.file_values[k] = read_setting(file, k);
  }
  w.values.search_text = search_chain_label(session);
  w.values.file_search_text = search_chain_label(file);
}

bool takes_setting_keys(const AccountsWindow& w) {
  // A search in Appearance lists the matching settings too: they answer there as at home.
  return is_setting_section(w.view.section) ||
         (w.view.section == WindowSection::Appearance && !w.view.filter.empty());
}

AccountsOutcome setting_section_key(AccountsWindow& w, KeyEvent key) {
  if (!takes_setting_keys(w)) return {AccountsOutcomeKind::NotHandled, {}};
  // The editor lives in the card: with the rows holding the keys it is stale.
  if (w.values.value_edit_key < kSettingCount) close_value_edit(w);
  if (key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 's')
    return {AccountsOutcomeKind::SaveSettings, {}};
  const WindowRow* row = accounts_prefs_setting_row(w);
  if (!row) return {AccountsOutcomeKind::NotHandled, {}};
  const std::size_t k = row->index;
  if (key.mods == 0 && key.kind() == KeyKind::Enter && setting_is_switch(k))
    return set_setting_value(w, k, shown_value(w, k) == 0 ? 1 : 0);
  if (key.mods == 0 && (key.kind() == KeyKind::Enter || key.kind() == KeyKind::Right))
    return open_setting_card(w, k, std::nullopt);
  if (typed_char(key) && key.ch() >= '0' && key.ch() <= '9' && takes_digit(k))
    return open_setting_card(w, k, key.ch());
  return {AccountsOutcomeKind::NotHandled, {}};
}

void start_value_edit(AccountsWindow& w, std::size_t k, std::optional<char32_t> first) {
  if (k >= kSettingCount) return;
  w.values.value_edit_key = static_cast<std::uint8_t>(k);
  w.values.value_text.clear();
  clear_refusal(w);
  if (first)
    platform::append_utf8(w.values.value_text, *first);
  else if (k == kSearchSetting)
    w.values.value_text = w.values.search_text;
  rebuild_card(w);
}

AccountsOutcome setting_card_entry(AccountsWindow& w, CardKind kind, std::uint8_t k) {
  if (k >= kSettingCount) return {AccountsOutcomeKind::Done, {}};
  switch (kind) {
    case CardKind::SettingValue:
      start_value_edit(w, k, std::nullopt);
      return {AccountsOutcomeKind::Done, {}};
    case CardKind::SettingToggle:
      return set_setting_value(w, k, shown_value(w, k) == 0 ? 1 : 0);
    case CardKind::BackToDefault:
      return set_setting_value(w, k, setting_default(k));
    default:
      return {AccountsOutcomeKind::NotHandled, {}};
  }
}

AccountsOutcome setting_value_key(AccountsWindow& w, KeyEvent key, std::uint8_t k) {
  if (k >= kSettingCount) return {AccountsOutcomeKind::NotHandled, {}};
  if (w.values.value_edit_key == k) return value_editor_key(w, key);
  if ((key.kind() == KeyKind::Left || key.kind() == KeyKind::Right) && key.mods == 0)
    return set_setting_value(
        w, k, step_setting_value(k, shown_value(w, k), key.kind() == KeyKind::Right));
  if (typed_char(key)) {
    start_value_edit(w, k, key.ch());
    return {AccountsOutcomeKind::Done, {}};
  }
  return {AccountsOutcomeKind::NotHandled, {}};
}

std::string search_chain_label(const core::Settings& s) {
  if (s.search.kind == core::SearchKind::Auto) return "auto";
  if (s.search.kind == core::SearchKind::Off || s.search.items.empty()) return "off";
  std::string out = "[";
  for (const std::string& item : s.search.items) {
    if (out.size() > 1) out += ", ";
    out += '"' + item + '"';
  }
  return out + "]";
}

std::string setting_value_text(const AccountsWindow& w, std::size_t k) {
  if (k == kSearchSetting) return w.values.search_text.empty() ? "auto" : w.values.search_text;
  if (k >= kSettingCount) return {};
  return format_setting_value(k, shown_value(w, k));
}

bool setting_unsaved(const AccountsWindow& w, std::size_t k) {
  if (k == kSearchSetting) return w.values.search_text != w.values.file_search_text;
  return k < kSettingCount && w.values.session_values[k] != w.values.file_values[k];
}

void drop_stale_value_edit(AccountsWindow& w) {
  const WindowRow* row = accounts_prefs_setting_row(w);
  const std::size_t k = row ? row->index : kSettingCount;
  if (w.values.value_edit_key != k) close_value_edit(w);
  if (w.values.value_error_key != k) clear_refusal(w);
}

}  // namespace vx::tui
