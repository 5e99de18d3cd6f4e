// The settings.toml parser.
#include "core/settings/parse.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "ai/effort.h"
#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/lang/lang.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

std::pair<std::string_view, std::string_view> split_at_eq(std::string_view line, size_t eq) {
  return {line.substr(0, eq), line.substr(eq + 1)};
}

std::string without(std::string_view v, char c) {
  std::string out;
  out.reserve(v.size());
  for (char ch : v)
    if (ch != c) out.push_back(ch);
  return out;
}

std::string ascii_lower(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<EffortLevel> effort_value(std::string_view v) {
  EffortLevel l = ai::parse_effort(v);
  if (l == EffortLevel::None) return std::nullopt;
  return l;
}

std::optional<bool> switch_value(std::string_view v) {
  if (v == "on" || v == "true") return true;
  if (v == "off" || v == "false") return false;
  return std::nullopt;
}

std::optional<uint32_t> u32(std::string_view v) {
  auto n = platform::parse_plus_decimal(v, kU32Max);
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<uint32_t> u32_or_off(std::string_view v) {
  if (v == "off") return 0;
  return u32(v);
}

std::optional<uint32_t> u32_underscores(std::string_view v) {
  return u32(without(v, '_'));
}

std::optional<uint32_t> within(std::optional<uint32_t> n, uint32_t lo, uint32_t hi) {
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

std::optional<uint8_t> share(std::string_view v) {
  if (v == "off") return 0;
  auto n = platform::parse_plus_decimal(v, 100);
  if (!n) return std::nullopt;
  return static_cast<uint8_t>(*n);
}

// A decimal: digits, an optional fraction, an optional exponent.
std::optional<double> decimal(std::string_view v) {
  if (v.empty() || v.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

template <typename E>
struct Word {
  std::string_view word;
  E value;
};

template <typename E, size_t N>
std::optional<E> word_value(std::string_view v, const Word<E> (&words)[N]) {
  for (const auto& w : words)
    if (w.word == v) return w.value;
  return std::nullopt;
}

constexpr Word<SidebarMode> kSidebarWords[] = {
    {"off", SidebarMode::Off},   {"compact", SidebarMode::Compact}, {"wide", SidebarMode::Wide},
    {"auto", SidebarMode::Auto}, {"on", SidebarMode::Auto},         {"full", SidebarMode::Auto}};
constexpr Word<GithubMode> kGithubWords[] = {{"on", GithubMode::On},
                                             {"true", GithubMode::On},
                                             {"off", GithubMode::Off},
                                             {"false", GithubMode::Off},
                                             {"manual", GithubMode::Manual}};
constexpr Word<CommitScope> kCommitScopeWords[] = {
    {"session", CommitScope::Session}, {"all", CommitScope::All}, {"staged", CommitScope::Staged}};
constexpr Word<IndexMode> kIndexWords[] = {{"auto", IndexMode::Auto},
                                           {"on", IndexMode::On},
                                           {"true", IndexMode::On},
                                           {"off", IndexMode::Off},
                                           {"false", IndexMode::Off}};
constexpr Word<UpdatesMode> kUpdatesWords[] = {{"local", UpdatesMode::Local},
                                               {"site", UpdatesMode::Site},
                                               {"auto", UpdatesMode::Auto},
                                               {"off", UpdatesMode::Off}};
constexpr Word<LimitsSwitchMode> kLimitsSwitchWords[] = {{"off", LimitsSwitchMode::Off},
                                                         {"ask", LimitsSwitchMode::Ask},
                                                         {"auto", LimitsSwitchMode::Auto}};
constexpr Word<RestartOnUpdate> kRestartWords[] = {
    {"ask", RestartOnUpdate::Ask}, {"idle", RestartOnUpdate::Idle}, {"off", RestartOnUpdate::Off}};
constexpr Word<ScheduleNotify> kNotifyWords[] = {{"on", ScheduleNotify::On},
                                                 {"true", ScheduleNotify::On},
                                                 {"bell", ScheduleNotify::Bell},
                                                 {"off", ScheduleNotify::Off},
                                                 {"false", ScheduleNotify::Off}};
constexpr Word<VersionNoteMode> kVersionNoteWords[] = {{"failure", VersionNoteMode::Failure},
                                                       {"always", VersionNoteMode::Always},
                                                       {"off", VersionNoteMode::Off}};
constexpr Word<FetchFallback> kFetchFallbackWords[] = {{"onion", FetchFallback::Onion},
                                                       {"firecrawl", FetchFallback::Firecrawl},
                                                       {"context.dev", FetchFallback::ContextDev},
                                                       {"rucaptcha", FetchFallback::Rucaptcha},
                                                       {"2captcha", FetchFallback::Rucaptcha},
                                                       {"off", FetchFallback::Off}};

constexpr std::string_view kSearchEngines[] = {
    "exa", "xai", "brave", "tavily", "openai", "google", "firecrawl", "perplexity", "openrouter"};

bool is_theme(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Appends the valid model choices of one line of an array; true when the line
// closes the array.
bool read_choice_items(std::string_view text, std::vector<std::string>& out) {
  size_t close = text.find(']');
  std::string_view items = close == std::string_view::npos ? text : text.substr(0, close);
  while (true) {
    size_t comma = items.find(',');
    if (auto choice = parse_role_choice(prepare_value(items.substr(0, comma))))
      out.push_back(std::move(*choice));
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  return close != std::string_view::npos;
}

LineState read_rotation(Settings& s, std::string_view raw) {
  s.rotation.clear();
  std::string_view t = settings_trim(raw);
  if (t.empty() || t.front() != '[') return LineState::Top;
  return read_choice_items(t.substr(1), s.rotation) ? LineState::Top : LineState::Rotation;
}

LineState read_fallback(Settings& s, std::string_view raw) {
  std::string_view v = prepare_value(raw);
  if (v == "off" || v == "false")
    s.fallback = Fallback{FallbackMode::Off, {}};
  else if (v == "ring")
    s.fallback = Fallback{FallbackMode::Ring, {}};
  else
    s.fallback.reset();
  std::string_view t = settings_trim(raw);
  if (t.empty() || t.front() != '[') return LineState::Top;
  s.fallback = Fallback{FallbackMode::List, {}};
  return read_choice_items(t.substr(1), s.fallback->choices) ? LineState::Top : LineState::Fallback;
}

// Decodes one UTF-8 scalar at `i`; nothing for ill-formed input.
std::optional<char32_t> next_scalar(std::string_view s, size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > s.size() || !platform::utf8_is_valid(s.substr(i, len))) return std::nullopt;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

std::optional<std::string> search_item(std::string_view item) {
  if (item.size() < 2 || item.front() != '"' || item.back() != '"') return std::nullopt;
  std::string_view inside = item.substr(1, item.size() - 2);
  if (inside.empty() || inside.find_first_of("\",=[]\\") != std::string_view::npos)
    return std::nullopt;
  for (size_t i = 0; i < inside.size();) {
    auto cp = next_scalar(inside, i);
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F) || platform::is_unicode_space(*cp))
      return std::nullopt;
  }
  std::string_view engine = inside.front() == '@' ? inside.substr(1) : inside;
  if (auto address = parse_account_address(engine)) {
    for (std::string_view e : kSearchEngines)
      if (address->provider == e) return address->text();
  }
  auto choice = parse_model_choice(inside);
  if (choice && choice->model && choice->account) return choice->text();
  return std::nullopt;
}

// The TOML type a raw value is written as. Bare covers the unquoted words this file has always
// taken (effort = high): only a value plainly of another type is refused by a key.
enum class ValueKind : uint8_t { Bare, String, Number, Bool, Array, Table };

ValueKind value_kind(std::string_view raw) {
  std::string_view t = settings_trim(raw);
  if (t.empty()) return ValueKind::Bare;
  if (t.front() == '"' || t.front() == '\'') return ValueKind::String;
  if (t.front() == '[') return ValueKind::Array;
  if (t.front() == '{') return ValueKind::Table;
  if (t == "true" || t == "false") return ValueKind::Bool;
  std::string digits = without(t, '_');
  std::string_view d = digits;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) d.remove_prefix(1);
  if (!d.empty() && d.front() >= '0' && d.front() <= '9' && decimal(d)) return ValueKind::Number;
  return ValueKind::Bare;
}

// Keys whose value is a text (a model choice, a name, a command): a number, a switch, a list
// or a table there is another type, and the key is left unset rather than read as a text.
bool is_text_key(std::string_view key) {
  static constexpr std::string_view kTextKeys[] = {
      "default", "advisor", "checker",      "suggestions",         "compactor",
      "theme",   "shell",   "service_tier", "claude_code_program", "peers_bridge"};
  for (std::string_view k : kTextKeys)
    if (k == key) return true;
  return false;
}

// Keys whose value is a bare count: a quoted text there ("40") is another type. The word
// "off", which some of them take, may be quoted.
bool is_count_key(std::string_view key) {
  static constexpr std::string_view kCountKeys[] = {
      "steps",         "peer_turns",     "checks_poll",          "task_lanes",
      "task_minutes",  "usage_refresh",  "recap_every",          "memory_recall",
      "bash_timeout",  "index_files",    "index_max_mib",        "memory_bytes",
      "clear_tools",   "compact_at",     "limits_switch_at",     "schedule_run_steps",
      "schedule_days", "schedule_turns", "schedule_run_minutes", "schedule_min_interval"};
  for (std::string_view k : kCountKeys)
    if (k == key) return true;
  return false;
}

// Whether the key takes a value written as this type at all.
bool takes_kind(std::string_view key, std::string_view raw, std::string_view prepared) {
  const ValueKind kind = value_kind(raw);
  if (is_text_key(key)) return kind == ValueKind::String || kind == ValueKind::Bare;
  if (is_count_key(key)) return kind != ValueKind::String || prepared == "off";
  if (key == "env_passthrough")
    return kind == ValueKind::Array || kind == ValueKind::String || kind == ValueKind::Bare;
  return true;
}

}  // namespace

// ---- Lines -------------------------------------------------------------------

std::string_view settings_trim(std::string_view text) {
  return platform::trim_unicode_space_lenient(text);
}

std::string_view prepare_value(std::string_view value) {
  std::string_view v = settings_trim(value);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return settings_trim(v);
}

std::string_view strip_toml_comment(std::string_view line) {
  bool inside = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"')
      inside = !inside;
    else if (line[i] == '#' && !inside)
      return line.substr(0, i);
  }
  return line;
}

LineState settings_section(std::string_view header) {
  std::string_view h = settings_trim(header);
  if (h.size() < 2 || h.front() != '[' || h.back() != ']') return LineState::Other;
  std::string_view name = settings_trim(h.substr(1, h.size() - 2));
  if (name == "efforts") return LineState::Efforts;
  if (name == "windows") return LineState::Windows;
  if (name == "names") return LineState::Names;
  if (name == "levels") return LineState::Levels;
  if (name == "ship") return LineState::Ship;
  return LineState::Other;
}

std::vector<std::string_view> settings_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<JoinedLine> split_settings_line(LineState state,
                                              std::span<const std::string_view> lines, size_t i) {
  if (state != LineState::Top) return std::nullopt;
  std::string_view first = lines[i];
  size_t lead = first.find_first_not_of(" \t");
  if (lead == std::string_view::npos || !first.substr(lead).starts_with("search"))
    return std::nullopt;
  std::string_view t = settings_trim(strip_toml_comment(first));
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto [key, value] = split_at_eq(t, eq);
  value = settings_trim(value);
  if (settings_trim(key) != "search" || value.empty() || value.front() != '[' ||
      value.find(']') != std::string_view::npos)
    return std::nullopt;
  JoinedLine out{std::string(first), std::string(t), 0};
  for (size_t k = i + 1; k < lines.size(); ++k) {
    std::string_view piece = settings_trim(strip_toml_comment(lines[k]));
    out.raw += '\n';
    out.raw += lines[k];
    out.logical += ' ';
    out.logical += piece;
    ++out.taken;
    if (piece.find(']') != std::string_view::npos) break;
  }
  return out;
}

// ---- Values ------------------------------------------------------------------

std::optional<uint32_t> read_duration(std::string_view value) {
  std::string v = ascii_lower(value);
  if (v == "off") return 0;
  uint64_t unit = 1;
  if (!v.empty()) {
    char last = v.back();
    if (last == 'h' || last == 'm' || last == 's') {
      unit = last == 'h' ? 3600 : last == 'm' ? 60 : 1;
      v.pop_back();
    }
  }
  auto n = platform::parse_plus_decimal(without(settings_trim(v), '_'), kU32Max);
  if (!n || *n * unit > kU32Max) return std::nullopt;
  return static_cast<uint32_t>(*n * unit);
}

std::optional<uint64_t> read_size(std::string_view value) {
  std::string v = ascii_lower(value);
  while (v.ends_with("ib")) v.resize(v.size() - 2);
  while (v.ends_with('b')) v.pop_back();
  uint64_t unit = 1;
  if (v.ends_with('m') || v.ends_with('k')) {
    unit = v.back() == 'm' ? 1048576 : 1024;
    v.pop_back();
  }
  auto n = platform::parse_plus_decimal(without(settings_trim(v), '_'), kU64Max);
  if (!n || *n > kU64Max / unit) return std::nullopt;
  uint64_t bytes = *n * unit;
  if (bytes < 1024 || bytes > 16777216) return std::nullopt;
  return bytes;
}

std::optional<uint32_t> read_scaled_decimal(std::string_view v, uint32_t scale) {
  if (v == "off") return 0;
  while (!v.empty() && v.front() == '$') v.remove_prefix(1);
  auto d = decimal(v);
  if (!d || *d < 0) return std::nullopt;
  double product = *d * scale;
  if (product > static_cast<double>(kU32Max)) return std::nullopt;
  return static_cast<uint32_t>(std::round(product));
}

std::optional<uint32_t> read_money(std::string_view value) {
  std::string_view v = settings_trim(value);
  if (!v.empty() && v.front() == '$') v.remove_prefix(1);
  auto d = decimal(v);
  if (!d || *d < 0 || *d > 10000) return std::nullopt;
  return static_cast<uint32_t>(std::round(*d * 100));
}

std::optional<std::string> parse_toml_text(std::string_view raw) {
  std::string_view t = settings_trim(raw);
  std::string out;
  if (!t.empty() && t.front() == '\'') {
    if (t.size() < 2 || t.back() != '\'') return std::nullopt;
    out = std::string(t.substr(1, t.size() - 2));
  } else {
    std::string_view v = prepare_value(t);
    std::string once;
    for (size_t i = 0; i < v.size(); ++i) {
      once.push_back(v[i]);
      if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '\\') ++i;
    }
    for (size_t i = 0; i < once.size(); ++i) {
      if (once[i] == '\\' && i + 1 < once.size() && once[i + 1] == '"') continue;
      out.push_back(once[i]);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_role_choice(std::string_view prepared) {
  if (prepared.find_first_of("\",=[]\\") != std::string_view::npos) return std::nullopt;
  auto choice = parse_model_choice(prepared);
  if (!choice) return std::nullopt;
  return choice->text();
}

bool is_writable_choice(std::string_view choice) {
  return choice.find_first_of("\",=[]\\") == std::string_view::npos &&
         parse_model_choice(choice).has_value();
}

std::optional<SearchChain> parse_search_chain(std::string_view raw) {
  std::string joined;
  if (raw.find('\n') != std::string_view::npos) {
    for (std::string_view line : settings_lines(raw)) {
      if (!joined.empty()) joined += ' ';
      joined += strip_toml_comment(line);
    }
    raw = joined;
  }
  std::string_view v = settings_trim(strip_toml_comment(raw));
  if (v == "auto" || v == "\"auto\"") return SearchChain{SearchKind::Auto, {}};
  if (v == "off" || v == "\"off\"") return SearchChain{SearchKind::Off, {}};
  if (v.size() < 2 || v.front() != '[' || v.back() != ']') return std::nullopt;
  std::string_view inside = settings_trim(v.substr(1, v.size() - 2));
  if (inside.empty()) return SearchChain{SearchKind::Off, {}};
  if (inside.back() == ',') inside.remove_suffix(1);
  SearchChain chain{SearchKind::Items, {}};
  while (true) {
    size_t comma = inside.find(',');
    auto item = search_item(settings_trim(inside.substr(0, comma)));
    if (!item) return std::nullopt;
    chain.items.push_back(std::move(*item));
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return chain;
}

std::vector<std::string> parse_env_names(std::string_view raw) {
  std::string_view v = settings_trim(strip_toml_comment(raw));
  if (v.size() >= 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
  std::vector<std::string> names;
  while (true) {
    size_t comma = v.find(',');
    std::string_view item = settings_trim(v.substr(0, comma));
    while (!item.empty() && (item.front() == '"' || item.front() == '\'')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == '"' || item.back() == '\'')) item.remove_suffix(1);
    bool plain = !item.empty();
    for (char c : item)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
        plain = false;
    if (item == "*" || plain) names.emplace_back(item);
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return names;
}

// ---- Table lines -------------------------------------------------------------

std::optional<std::pair<std::string, EffortLevel>> read_efforts_line(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto [key, value] = split_at_eq(line, eq);
  auto level = effort_value(prepare_value(value));
  if (!level) return std::nullopt;
  return std::pair{std::string(prepare_value(key)), *level};
}

std::optional<std::pair<std::string, uint64_t>> read_windows_line(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto [key, value] = split_at_eq(line, eq);
  auto tokens = platform::parse_plus_decimal(without(prepare_value(value), '_'), kU64Max);
  if (!tokens) return std::nullopt;
  return std::pair{std::string(prepare_value(key)), *tokens};
}

std::optional<std::pair<std::string, std::string>> read_names_line(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto [key, value] = split_at_eq(line, eq);
  std::string_view v = settings_trim(value);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  return std::pair{std::string(prepare_value(key)), std::string(v.substr(1, v.size() - 2))};
}

std::optional<std::pair<std::string, uint8_t>> read_levels_line(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto [key, value] = split_at_eq(line, eq);
  std::string_view v = prepare_value(value);
  uint8_t mask = 0;
  if (size_t dots = v.find(".."); dots != std::string_view::npos) {
    auto lo = effort_value(settings_trim(v.substr(0, dots)));
    auto hi = effort_value(settings_trim(v.substr(dots + 2)));
    if (!lo || !hi) return std::nullopt;
    for (int l = static_cast<int>(*lo); l <= static_cast<int>(*hi); ++l)
      mask |= static_cast<uint8_t>(1u << l);
  } else {
    while (true) {
      size_t comma = v.find(',');
      auto level = effort_value(settings_trim(v.substr(0, comma)));
      if (!level) return std::nullopt;
      mask |= static_cast<uint8_t>(1u << static_cast<int>(*level));
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  if (mask == 0) return std::nullopt;
  return std::pair{std::string(prepare_value(key)), static_cast<uint8_t>(mask | kLevelsMaskMark)};
}

// ---- Top-level keys ----------------------------------------------------------

LineState settings_parse_key(Settings& s, std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return LineState::Top;
  auto [raw_key, raw] = split_at_eq(line, eq);
  std::string_view key = settings_trim(raw_key);
  std::string_view v = prepare_value(raw);

  // A value of another type than the key's leaves the key unset, as an unreadable one does.
  if (!takes_kind(key, raw, v)) {
    if (const SettingsKey* row = find_settings_key(key)) row->copy(s, Settings{});
    return LineState::Top;
  }

  // Arrays and the keys that read the raw value.
  if (key == "rotation") return read_rotation(s, raw);
  if (key == "fallback") return read_fallback(s, raw);
  if (key == "search") {
    s.search = parse_search_chain(raw).value_or(SearchChain{});
    return LineState::Top;
  }
  if (key == "env_passthrough")
    s.env_passthrough = parse_env_names(raw);
  else if (key == "shell")
    s.shell = parse_toml_text(raw);
  else if (key == "claude_code_program")
    s.claude_code_program = parse_toml_text(raw);

  // Words.
  else if (key == "effort")
    s.effort = effort_value(v);
  else if (key == "advisor_effort")
    s.advisor_effort = effort_value(v);
  else if (key == "checker_effort")
    s.checker_effort = effort_value(v);
  else if (key == "suggestions_effort")
    s.suggestions_effort = effort_value(v);
  else if (key == "ultra_task_effort")
    s.ultra_task_effort = effort_value(v);
  else if (key == "permission")
    s.permission = parse_permission_mode(v);
  else if (key == "language")
    s.language = parse_language(v);
  else if (key == "sidebar")
    s.sidebar = word_value(v, kSidebarWords).value_or(SidebarMode::Auto);
  else if (key == "github")
    s.github = word_value(v, kGithubWords);
  else if (key == "commit_scope")
    s.commit_scope = word_value(v, kCommitScopeWords);
  else if (key == "index")
    s.index = word_value(v, kIndexWords);
  else if (key == "updates")
    s.updates = word_value(v, kUpdatesWords);
  else if (key == "limits_switch")
    s.limits_switch = word_value(v, kLimitsSwitchWords);
  else if (key == "restart_on_update")
    s.restart_on_update = word_value(v, kRestartWords);
  else if (key == "schedule_notify")
    s.schedule_notify = word_value(v, kNotifyWords);
  else if (key == "claude_code_version_note")
    s.claude_code_version_note = word_value(v, kVersionNoteWords);
  else if (key == "fetch_fallback")
    s.fetch_fallback = word_value(v, kFetchFallbackWords).value_or(FetchFallback::Onion);

  // Switches.
  else if (key == "questions")
    s.questions = switch_value(v);
  else if (key == "peers")
    s.peers = switch_value(v);
  else if (key == "todo_continue")
    s.todo_continue = switch_value(v);
  else if (key == "auto_continue")
    s.auto_continue = switch_value(v);
  else if (key == "hints")
    s.hints = switch_value(v);
  else if (key == "follow_ups")
    s.follow_ups = switch_value(v);
  else if (key == "bell")
    s.bell = switch_value(v);
  else if (key == "git")
    s.git = switch_value(v);
  else if (key == "memory")
    s.memory = switch_value(v);
  else if (key == "memory_global")
    s.memory_global = switch_value(v);
  else if (key == "schedules")
    s.schedules = switch_value(v);
  else if (key == "goal_bell")
    s.goal_bell = v == "true"    ? std::optional(true)
                  : v == "false" ? std::optional(false)
                                 : std::nullopt;

  // Numbers.
  else if (key == "steps")
    s.steps = u32(v);
  else if (key == "peer_turns")
    s.peer_turns = u32_or_off(v);
  else if (key == "checks_poll")
    s.checks_poll = u32_or_off(v);
  else if (key == "bash_timeout")
    s.bash_timeout = v == "off" ? 0 : u32_underscores(v);
  else if (key == "task_lanes")
    s.task_lanes = within(u32(v), 1, kU32Max);
  else if (key == "task_minutes")
    s.task_minutes = within(u32(v), 1, kU32Max);
  else if (key == "usage_refresh")
    s.usage_refresh = u32_or_off(v);
  else if (key == "recap_every")
    s.recap_every = u32_or_off(v);
  else if (key == "index_files")
    s.index_files = u32_underscores(v);
  else if (key == "index_max_mib")
    s.index_max_mib = within(u32_underscores(v), 1, kU32Max);
  else if (key == "memory_recall")
    s.memory_recall = within(u32_or_off(v), 0, 50);
  else if (key == "memory_bytes")
    s.memory_bytes = within(u32_underscores(v), 0, 65536);
  else if (key == "clear_tools")
    s.clear_tools = v == "off" ? 0 : platform::parse_plus_decimal(without(v, '_'), kU64Max);
  else if (key == "compact_at")
    s.compact_at = share(v);
  else if (key == "limits_switch_at") {
    auto n = share(v);
    s.limits_switch_at = n && *n != 0 ? n : std::nullopt;
  } else if (key == "schedule_run_steps")
    s.schedule_run_steps = within(u32_underscores(v), 1, kU32Max);
  else if (key == "schedule_run_minutes")
    s.schedule_run_minutes = within(u32_underscores(v), 1, kU32Max);
  else if (key == "schedule_days")
    s.schedule_days = within(u32_underscores(v), 1, 366);
  else if (key == "schedule_turns")
    s.schedule_turns = v == "off" ? 0 : u32_underscores(v);
  else if (key == "schedule_min_interval")
    s.schedule_min_interval = within(u32_underscores(v), 60, kU32Max);
  else if (key == "jobs_keep")
    s.jobs_keep = read_duration(v);
  else if (key == "subagent_idle")
    s.subagent_idle = read_duration(v);
  else if (key == "goal_check_timeout")
    s.goal_check_timeout = within(read_duration(v), 1, kU32Max);
  else if (key == "tool_output_bytes")
    s.tool_output_bytes = read_size(v);
  else if (key == "goal_turns")
    s.goal_turns = read_scaled_decimal(v, 1);
  else if (key == "goal_minutes")
    s.goal_minutes = read_scaled_decimal(v, 1);
  else if (key == "goal_dollars")
    s.goal_dollars = read_scaled_decimal(v, 100);
  else if (key == "schedule_run_dollars")
    s.schedule_run_dollars = read_money(v);
  else if (key == "schedule_day_dollars")
    s.schedule_day_dollars = read_money(v);

  // Texts and roles.
  else if (key == "theme")
    s.theme = is_theme(v) ? std::optional<std::string>(v) : std::nullopt;
  else if (key == "service_tier")
    s.service_tier = v.empty() ? std::nullopt : std::optional<std::string>(v);
  else if (key == "peers_bridge")
    s.peers_bridge = std::string(v);
  else if (key == "default")
    s.default_model = parse_role_choice(v);
  else if (key == "advisor")
    s.advisor = parse_role_choice(v);
  else if (key == "checker")
    s.checker = parse_role_choice(v);
  else if (key == "suggestions")
    s.suggestions = parse_role_choice(v);
  else if (key == "compactor")
    s.compactor = parse_role_choice(v);
  return LineState::Top;
}

// ---- The whole text ----------------------------------------------------------

Settings settings_parse(std::string_view text) {
  Settings s;
  std::vector<std::string_view> lines = settings_lines(text);
  LineState state = LineState::Top;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto joined = split_settings_line(state, lines, i)) {
      state = settings_parse_key(s, joined->logical);
      i += joined->taken;
      continue;
    }
    std::string_view t = settings_trim(strip_toml_comment(lines[i]));
    if (t.empty()) continue;
    if (t.front() == '[') {
      state = settings_section(t);
      continue;
    }
    switch (state) {
      case LineState::Top:
        state = settings_parse_key(s, t);
        break;
      case LineState::Rotation:
        state = read_choice_items(t, s.rotation) ? LineState::Top : LineState::Rotation;
        break;
      case LineState::Fallback:
        if (!s.fallback || s.fallback->mode != FallbackMode::List)
          s.fallback = Fallback{FallbackMode::List, {}};
        state = read_choice_items(t, s.fallback->choices) ? LineState::Top : LineState::Fallback;
        break;
      case LineState::Efforts:
        if (auto e = read_efforts_line(t)) set_model_effort(s, e->first, e->second);
        break;
      case LineState::Windows:
        if (auto w = read_windows_line(t)) set_model_window(s, w->first, w->second);
        break;
      case LineState::Names:
        if (auto n = read_names_line(t)) set_account_name(s, n->first, n->second);
        break;
      case LineState::Levels:
        if (auto l = read_levels_line(t)) set_model_levels(s, l->first, l->second);
        break;
      case LineState::Ship:
        if (size_t eq = t.find('=');
            eq != std::string_view::npos && settings_trim(t.substr(0, eq)) == "deploy") {
          const std::string_view raw = t.substr(eq + 1);
          const ValueKind kind = value_kind(raw);
          auto deploy = kind == ValueKind::String || kind == ValueKind::Bare ? parse_toml_text(raw)
                                                                             : std::nullopt;
          s.ship_deploy = deploy && *deploy != "off" ? deploy : std::nullopt;
        }
        break;
      case LineState::Other:
        break;
    }
  }
  return s;
}

}  // namespace vx::core
