// Loading and checking settings.toml.
#include "core/settings/check.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/settings/parse.h"
#include "platform/files.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace {

SettingsProblem file_problem(std::string text, uint32_t line) {
  return {SettingsProblemKind::File, {}, std::move(text), line};
}

bool holds(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

std::string_view table_phrase(LineState state) {
  switch (state) {
    case LineState::Efforts:
      return "a thinking level";
    case LineState::Windows:
      return "a window in tokens";
    case LineState::Names:
      return "an account's name";
    default:
      return "a ladder of levels (\"low..max\" or \"off,low,high\")";
  }
}

// A table line the section's reader refuses (or, for [efforts], does not store).
std::optional<SettingsProblem> check_table_line(LineState state, uint32_t n, std::string_view t) {
  Settings fresh;
  bool ok = false;
  switch (state) {
    case LineState::Efforts:
      if (auto e = read_efforts_line(t)) {
        set_model_effort(fresh, e->first, e->second);
        ok = !fresh.efforts.empty();
      }
      break;
    case LineState::Windows:
      ok = read_windows_line(t).has_value();
      break;
    case LineState::Names:
      ok = read_names_line(t).has_value();
      break;
    case LineState::Levels:
      ok = read_levels_line(t).has_value();
      break;
    default:
      return std::nullopt;
  }
  if (ok) return std::nullopt;
  auto kind = static_cast<SettingsProblemKind>(static_cast<uint8_t>(state) - 2);
  return SettingsProblem{kind, std::string(prepare_value(t.substr(0, t.find('=')))),
                         fmt::format("«{}» is not {}", cut_to_40_chars(t), table_phrase(state)), n};
}

}  // namespace

std::string_view cut_to_40_chars(std::string_view text) {
  size_t i = 0;
  for (int chars = 0; i < text.size() && chars < 40; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

std::expected<std::optional<std::string>, std::string> settings_read_file(
    const std::filesystem::path& dir) {
  std::filesystem::path path = dir / kSettingsFileName;
  auto read = platform::read_file_text(path, kSettingsFileBytes);
  if (!read) {
    const int err = read.error().sys_errno;
    if (err == ENOENT) return std::optional<std::string>();
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(),
                                       platform::file_read_reason(err, kSettingsFileBytes)));
  }
  std::string text = std::move(*read);
  if (!platform::utf8_is_valid(text))
    return std::unexpected(fmt::format("{} is not valid UTF-8 text", path.string()));
  return std::optional<std::string>(std::move(text));
}

std::string settings_read_text(const std::filesystem::path& dir) {
  auto read = settings_read_file(dir);
  if (!read || !*read) return {};
  return std::move(**read);
}

Settings load_settings(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return Settings{};
  return settings_parse(settings_read_text(*dir));
}

std::optional<SettingsProblem> check_settings_syntax(std::string_view text) {
  std::vector<std::string_view> lines = settings_lines(text);
  uint32_t open_array = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    uint32_t n = static_cast<uint32_t>(i + 1);
    std::string_view t = settings_trim(strip_toml_comment(lines[i]));
    if (open_array != 0) {
      if (holds(t, ']')) open_array = 0;
      continue;
    }
    if (t.empty()) continue;
    if (t.front() == '[') {
      if (t.back() != ']') return file_problem(fmt::format("{} — the section is not closed", t), n);
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
      return file_problem(fmt::format("«{}» is not a key = value line", cut_to_40_chars(t)), n);
    std::string_view key = settings_trim(t.substr(0, eq));
    std::string_view value = settings_trim(t.substr(eq + 1));
    if (key.empty()) return file_problem(fmt::format("«{}» has no key", cut_to_40_chars(t)), n);
    if (value.empty()) return file_problem(fmt::format("{} has no value", cut_to_40_chars(key)), n);
    char q = value.front();
    if ((q == '"' || q == '\'') && (value.size() < 2 || value.back() != q))
      return file_problem(fmt::format("the string of {} is not closed", cut_to_40_chars(key)), n);
    if (q == '[' && !holds(value, ']')) open_array = n;
  }
  if (open_array != 0) return file_problem("an array is not closed by ]", open_array);
  return std::nullopt;
}

std::optional<SettingsProblem> check_settings_line(uint32_t line_number, std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = settings_trim(line.substr(0, eq));
  if (!find_settings_key(key)) return std::nullopt;
  std::string_view raw = line.substr(eq + 1);
  std::string_view v = prepare_value(raw);
  bool bad;
  if (key == "search") {
    bad = !parse_search_chain(raw).has_value();
  } else if (key == "fetch_fallback") {
    bad = !(v == "onion" || v == "firecrawl" || v == "context.dev" || v == "rucaptcha" ||
            v == "2captcha" || v == "off");
  } else if (v.empty() || v == "auto" || v == "default" ||
             (settings_trim(raw).starts_with('[') &&
              (key == "rotation" || key == "fallback" || key == "env_passthrough"))) {
    // An array is the value of a list key only (it may go on over the next lines); elsewhere
    // it is a value of another type, checked below.
    bad = false;
  } else {
    Settings fresh;
    settings_parse_key(fresh, line);
    bad = fresh == Settings{};
    // An unknown sidebar word reads as Auto, which is the unset value; the
    // sidebar's own words for Auto are not a problem.
    if (key == "sidebar") bad = bad && v != "on" && v != "full";
  }
  if (!bad) return std::nullopt;
  return SettingsProblem{SettingsProblemKind::Value, std::string(key),
                         fmt::format("«{}» is not a value of {}", cut_to_40_chars(v), key),
                         line_number};
}

SettingsLoad load_settings_checked(
    const std::expected<std::optional<std::string>, std::string>& read) {
  SettingsLoad out;
  if (!read) {
    out.kind = SettingsLoadKind::Rejected;
    out.problems.push_back(file_problem(read.error(), 0));
    return out;
  }
  if (!*read) return out;  // Missing
  const std::string& text = **read;
  if (auto problem = check_settings_syntax(text)) {
    out.kind = SettingsLoadKind::Rejected;
    out.problems.push_back(std::move(*problem));
    return out;
  }
  out.kind = SettingsLoadKind::Loaded;
  out.settings = settings_parse(text);

  std::vector<std::string_view> lines = settings_lines(text);
  LineState state = LineState::Top;
  bool in_array = false;  // passing over the items of an array a top-level line opened
  auto push = [&](std::optional<SettingsProblem> p) {
    if (p) out.problems.push_back(std::move(*p));
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    uint32_t n = static_cast<uint32_t>(i + 1);
    if (!in_array) {
      if (auto joined = split_settings_line(state, lines, i)) {
        push(check_settings_line(n, joined->logical));
        i += joined->taken;
        continue;
      }
    }
    std::string_view t = settings_trim(strip_toml_comment(lines[i]));
    if (t.empty()) continue;
    if (t.front() == '[') {
      // A header ends an open array, as it does for the parser.
      in_array = false;
      state = settings_section(t);
      continue;
    }
    if (in_array) {
      if (holds(t, ']')) in_array = false;
      continue;
    }
    if (!holds(t, '=')) continue;
    if (state == LineState::Top) {
      push(check_settings_line(n, t));
      Settings fresh;
      in_array = settings_parse_key(fresh, t) != LineState::Top;
    } else {
      push(check_table_line(state, n, t));
    }
  }
  return out;
}

namespace {

// The problem's own part of the message, up to its consequence.
std::string problem_head(const SettingsProblem& p) {
  std::string out(kSettingsFileName);
  out += ": ";
  if (p.line != 0) out += fmt::format("line {}: ", p.line);
  out += p.text;
  out += " — ";
  return out;
}

void add_further(std::string& out, size_t further) {
  if (further == 1)
    out += " (and 1 more line)";
  else if (further > 1)
    out += fmt::format(" (and {} more lines)", further);
}

}  // namespace

std::string format_settings_problem(const SettingsProblem& p, size_t further) {
  std::string out = problem_head(p);
  switch (p.kind) {
    case SettingsProblemKind::Value:
      out += fmt::format("{} is left as it was", p.key);
      break;
    case SettingsProblemKind::File:
      out += "keeping the previous settings";
      break;
    default:
      out += "the entry is left as it was";
      break;
  }
  add_further(out, further);
  return out;
}

std::optional<std::string> settings_start_notice(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  const SettingsLoad read = load_settings_checked(settings_read_file(*dir));
  if (read.problems.empty()) return std::nullopt;
  // At a start there is nothing earlier to keep: the lenient read the run took leaves a
  // value it cannot take unset and reads a broken file line by line.
  const SettingsProblem& p = read.problems.front();
  std::string out = problem_head(p);
  switch (p.kind) {
    case SettingsProblemKind::Value:
      out += fmt::format("{} is left unset", p.key);
      break;
    case SettingsProblemKind::File:
      out += p.line == 0 ? "the session starts with the defaults"
                         : "the file is read as far as it can be";
      break;
    default:
      out += "the entry is left out";
      break;
  }
  add_further(out, read.kind == SettingsLoadKind::Rejected ? 0 : read.problems.size() - 1);
  return out;
}

}  // namespace vx::core
