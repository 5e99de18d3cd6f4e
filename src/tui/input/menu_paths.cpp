// Path completion in the input line.
#include "tui/input/menu_paths.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/input/calls.h"

namespace vx::tui {

namespace {

bool menu_paths_is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string unescaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

std::filesystem::path resolve_dir(App& app, std::string_view typed) {
  CommandMenu& m = app.line.menu;
  if (!m.current_dir) m.current_dir = platform::current_dir_or_dot();
  const std::string d = unescaped(typed);
  if (d.starts_with("~/")) {
    if (const auto home = platform::process_env_var("HOME"); home && !home->empty()) {
      return std::filesystem::path(*home) / d.substr(2);
    }
  }
  if (d.empty()) return std::filesystem::path(*m.current_dir);
  return std::filesystem::path(*m.current_dir) / d;
}

std::vector<std::string> read_listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  platform::DirReader reader(dir);
  std::size_t budget = kPathListBudget;
  while (auto name = next_path_entry(reader, budget)) names.push_back(std::move(*name));
  std::sort(names.begin(), names.end());
  return names;
}

// The end of the word from the cursor on: the first white space not
// escaped by a backslash, or the line's end.
std::size_t menu_paths_word_end(std::string_view text, std::size_t cursor) {
  std::size_t i = cursor;
  while (i < text.size()) {
    if (menu_paths_is_ascii_space(text[i]) && !(i > 0 && text[i - 1] == '\\')) break;
    ++i;
  }
  return i;
}

}  // namespace

std::optional<AtWord> find_at_word(std::string_view text, std::size_t cursor) {
  cursor = std::min(cursor, text.size());
  std::size_t start = cursor;
  while (start > 0) {
    if (menu_paths_is_ascii_space(text[start - 1]) && !(start >= 2 && text[start - 2] == '\\'))
      break;
    --start;
  }
  if (start == cursor || text[start] != '@') return std::nullopt;
  return AtWord{start, text.substr(start + 1, cursor - start - 1)};
}

std::optional<std::string> next_path_entry(platform::DirReader& reader, std::size_t& budget) {
  while (budget > 0) {
    const auto entry = reader.next();
    if (!entry) return std::nullopt;
    --budget;
    if (!platform::utf8_is_valid(entry->name) || !platform::is_terminal_safe(entry->name)) continue;
    std::string name(entry->name);
    const bool dir = entry->kind == platform::DirEntryKind::Directory ||
                     (entry->kind == platform::DirEntryKind::Link && reader.is_directory(entry->name));
    if (dir) name += '/';
    return name;
  }
  return std::nullopt;
}

void path_menu(App& app, const AtWord& word) {
  CommandMenu& m = app.line.menu;
  if (app.line.input != m.last_input) {
    m.dismissed = false;
    m.last_input = app.line.input;
  }
  m.line_copy = app.line.input;
  const std::size_t slash = word.after.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view{} : word.after.substr(0, slash + 1);
  const std::string_view partial = slash == std::string_view::npos ? word.after : word.after.substr(slash + 1);
  const bool reuse = !m.cache_stale && m.listing_path && dir == m.path_dir;
  std::optional<std::size_t> remembered;
  if (reuse && m.mode == MenuMode::Paths && m.selected < m.matches.size()) remembered = m.matches[m.selected];
  if (!reuse) {
    const std::filesystem::path resolved = resolve_dir(app, dir);
    std::vector<std::string> taken = std::move(m.path_entries);
    m.path_entries.clear();
    if (m.cache_stale) {
      m.dir_cache.clear();
      m.cache_stale = false;
    } else if (m.listing_path) {
      m.dir_cache.insert_or_assign(*m.listing_path, std::move(taken));
    }
    if (auto hit = m.dir_cache.find(resolved); hit != m.dir_cache.end()) {
      m.path_entries = std::move(hit->second);
      m.dir_cache.erase(hit);
    } else {
      m.path_entries = read_listing(resolved);
    }
    m.listing_path = resolved;
    m.path_dir = std::string(dir);
  }
  m.mode = MenuMode::Paths;
  m.matches.clear();
  const std::string name = unescaped(partial);
  const bool hidden = name.starts_with('.');
  for (std::size_t i = 0; i < m.path_entries.size(); ++i) {
    const std::string& e = m.path_entries[i];
    if (e.starts_with('.') && !hidden) continue;
    if (e.starts_with(name)) m.matches.push_back(i);
  }
  m.selected = 0;
  if (remembered) {
    const auto it = std::find(m.matches.begin(), m.matches.end(), *remembered);
    if (it != m.matches.end()) m.selected = static_cast<std::size_t>(it - m.matches.begin());
  }
  m.top = m.selected >= m.visible_rows ? m.selected - m.visible_rows + 1 : 0;
}

void complete_path_row(App& app) {
  CommandMenu& m = app.line.menu;
  if (m.selected >= m.matches.size() || m.matches[m.selected] >= m.path_entries.size()) return;
  const auto word = find_at_word(app.line.input, app.line.cursor);
  if (!word) return;
  const std::string& entry = m.path_entries[m.matches[m.selected]];
  const std::size_t end = menu_paths_word_end(app.line.input, app.line.cursor);
  std::string replacement;
  for (std::size_t i = 0; i < entry.size();) {
    std::size_t j = i;
    const char32_t c = platform::decode_utf8_lenient(entry, j);
    if (c == '\\' || platform::is_unicode_space(c) ||
        (c < 0x80 && menu_paths_is_ascii_space(static_cast<char>(c)))) {
      replacement += '\\';
    }
    replacement.append(entry, i, j - i);
    i = j;
  }
  if (!entry.ends_with('/') && !(end < app.line.input.size() && app.line.input[end] == ' ')) replacement += ' ';
  const std::size_t slash = word->after.rfind('/');
  const std::size_t from = word->at + 1 + (slash == std::string_view::npos ? 0 : slash + 1);
  std::string text = app.line.input.substr(0, from);
  text += replacement;
  const std::size_t cursor = text.size();
  text.append(app.line.input, end);
  replace_input_text(app, std::move(text));
  app.line.cursor = cursor;
  command_menu(app);
}

}  // namespace vx::tui
