// The `/` completion menu.
#include "tui/input/menu.h"

#include <algorithm>
#include <array>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "tui/input/arg_hints.h"
#include "tui/commands/table.h"
#include "tui/input/editor.h"
#include "tui/input/menu_paths.h"
#include "tui/input/menu_sessions.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"
#include "tui/input/calls.h"

namespace vx::tui {

namespace {

constexpr std::size_t kBuiltins = 46;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (starts_with_ignoring_case(text.substr(i), needle)) return true;
  }
  return false;
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t find_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_space(s[i])) return i;
  }
  return std::string_view::npos;
}

std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  bool in_word = false;
  for (char c : s) {
    if (is_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++n;
    }
  }
  return n;
}

// A skill is offered only under a plain command word that the terminal
// shows as it is.
bool plain_command_word(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || c == 0x7F || c == '/') return false;
    // C1 controls, U+0080 to U+009F, in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return false;
    }
  }
  if (find_space(name) != std::string_view::npos) return false;
  return !platform::terminal_safe_text(name).copied();
}

void scroll_to_selection(CommandMenu& m) {
  m.top = m.selected >= m.visible_rows ? m.selected - m.visible_rows + 1 : 0;
}

void refit_top(CommandMenu& m) {
  if (m.selected < m.top) m.top = m.selected;
  if (m.selected >= m.top + m.visible_rows) m.top = m.selected + 1 - m.visible_rows;
}

void commands_mode(CommandMenu& m, std::string_view typed) {
  std::optional<std::size_t> remembered;
  if (m.mode == MenuMode::Commands && m.selected < m.matches.size()) remembered = m.matches[m.selected];
  m.mode = MenuMode::Commands;
  m.matches.clear();
  std::vector<std::optional<MatchKind>> kinds(m.rows.size());
  for (std::size_t i = 0; i < m.rows.size(); ++i) kinds[i] = command_name_matches(i, m.rows[i], typed);
  for (std::uint8_t k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < m.rows.size(); ++i) {
      if (kinds[i] && static_cast<std::uint8_t>(*kinds[i]) == k) m.matches.push_back(i);
    }
  }
  m.selected = 0;
  if (remembered && *remembered < kinds.size() && !m.matches.empty() &&
      kinds[*remembered] == kinds[m.matches.front()]) {
    const auto it = std::find(m.matches.begin(), m.matches.end(), *remembered);
    if (it != m.matches.end()) m.selected = static_cast<std::size_t>(it - m.matches.begin());
  }
}

std::string_view resolve_command(std::string_view word) {
  for (const CommandSpec& c : slash_commands()) {
    if (c.name == word) return c.name;
  }
  for (const CommandSpec& c : slash_commands()) {
    if (!c.alias.empty() && c.alias == word) return c.name;
  }
  return word;
}

template <typename Words, typename IdOf>
void offer_words(CommandMenu& m, const Words& words, std::string_view prefix, IdOf id_of) {
  bool literal_fits = false;
  for (const auto& w : words) {
    if (!is_placeholder_word(w.word) && w.word.starts_with(prefix)) literal_fits = true;
  }
  const bool placeholders = prefix.empty() || !literal_fits;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool placeholder = is_placeholder_word(words[i].word);
    if (placeholder ? placeholders : words[i].word.starts_with(prefix)) {
      m.matches.push_back(m.hints.size());
      m.hints.push_back(id_of(i));
    }
  }
}

void arguments_mode(CommandMenu& m, std::string_view word, std::string_view arguments) {
  const std::string_view command = resolve_command(word);
  std::optional<std::size_t> remembered;
  if (m.mode == MenuMode::Arguments && m.selected < m.matches.size()) remembered = m.selected;
  m.mode = MenuMode::Arguments;
  m.matches.clear();
  m.hints.clear();
  m.selected = 0;
  const auto row = arg_hint_row(command);
  if (!row) return;
  const HintRow& hint_row = arg_hint_rows()[*row];
  const std::string_view a = trim_left(arguments);
  const std::size_t space = find_space(a);
  if (space == std::string_view::npos) {
    offer_words(m, hint_row.words, a, [&](std::size_t i) { return arg_hint_id(*row, i); });
  } else {
    const std::string_view w = a.substr(0, space);
    const std::string_view rest = a.substr(space + 1);
    if (word_count(rest) >= 2) return;
    for (std::size_t p = 0; p < hint_row.words.size(); ++p) {
      if (hint_row.words[p].word != w) continue;
      if (hint_row.words[p].subs.empty()) return;
      offer_words(m, hint_row.words[p].subs, trim_left(rest),
                  [&](std::size_t i) { return arg_hint_sub_id(*row, p, i); });
      break;
    }
  }
  if (remembered && *remembered < m.hints.size()) m.selected = *remembered;
}

}  // namespace

CommandMenu new_command_menu() {
  CommandMenu m;
  for (const CommandSpec& c : slash_commands()) {
    m.rows.emplace_back(std::string(c.name), command_description(c));
  }
  m.matches.reserve(m.rows.size());
  return m;
}

void merge_prompt_templates(std::vector<std::pair<std::string, std::string>>& rows,
                            const std::vector<std::string>& templates) {
  if (rows.size() > kBuiltins) rows.resize(kBuiltins);
  for (const std::string& t : templates) {
    const bool builtin = std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), kBuiltins)),
                                     [&](const auto& r) { return r.first == t; });
    if (!builtin) rows.emplace_back(t, std::string(core::translate("prompt template")));
  }
}

void refresh_command_menu(App& app) {
  CommandMenu& m = app.line.menu;
  if (m.rows.size() < kBuiltins) m.rows = new_command_menu().rows;
  std::vector<std::string> templates;
  templates.reserve(app.session.prompt_templates.size());
  for (const auto& t : app.session.prompt_templates) templates.push_back(t.name);
  merge_prompt_templates(m.rows, templates);
  for (const SkillEntry& s : app.session.skills) {
    if (!plain_command_word(s.name)) continue;
    if (std::any_of(m.rows.begin(), m.rows.end(), [&](const auto& r) { return r.first == s.name; })) {
      continue;
    }
    std::string description(core::translate("skill"));
    if (!s.description.empty()) {
      description += " · ";
      platform::push_terminal_safe(s.description, description);
    }
    m.rows.emplace_back(s.name, std::move(description));
  }
  m.matches.reserve(m.rows.size());
  m.sources_seen = app.session.prompt_templates.size() + app.session.skills.size();
}

void set_menu_skills(App& app, std::vector<std::pair<std::string, std::string>> skills) {
  std::vector<SkillEntry>& held = app.session.skills;
  if (std::ranges::equal(held, skills, [](const SkillEntry& a, const auto& b) {
        return a.name == b.first && a.description == b.second;
      }))
    return;
  held.clear();
  for (auto& [name, description] : skills)
    held.push_back({std::move(name), std::move(description)});
  // A skill that went away leaves the menu too.
  app.line.menu.rows.clear();
  refresh_command_menu(app);
  command_menu(app);
}

std::optional<MatchKind> command_name_matches(std::size_t index,
                                              const std::pair<std::string, std::string>& row,
                                              std::string_view typed) {
  if (starts_with_ignoring_case(row.first, typed)) return MatchKind::NamePrefix;
  if (index < kBuiltins) {
    const std::string_view alias = slash_commands()[index].alias;
    if (!alias.empty() && starts_with_ignoring_case(alias, typed)) return MatchKind::AliasPrefix;
  }
  if (typed.size() < 3) return std::nullopt;
  if (contains_ignoring_case(row.first, typed)) return MatchKind::NameContains;
  if (contains_ignoring_case(row.second, typed)) return MatchKind::DescriptionContains;
  return std::nullopt;
}

std::optional<SlashLine> parse_slash_line(std::string_view text) {
  if (!text.starts_with('/') || text.find('\n') != std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(1);
  const std::size_t space = find_space(body);
  if (space == std::string_view::npos) return SlashLine{body, std::nullopt};
  return SlashLine{body.substr(0, space), body.substr(space + 1)};
}

void command_menu(App& app) {
  CommandMenu& m = app.line.menu;
  if (m.rows.size() < kBuiltins || m.sources_seen != app.session.prompt_templates.size() + app.session.skills.size()) {
    refresh_command_menu(app);
  }
  if (sessions_menu(app)) return;
  if (const auto word = find_at_word(app.line.input, app.line.cursor)) return path_menu(app, *word);
  const std::string& in = app.line.input;
  if (in != m.last_input) {
    m.dismissed = false;
    m.last_input = in;
  }
  m.line_copy = in;
  const auto line = in.empty() ? std::nullopt : parse_slash_line(in);
  if (!line) {
    m.matches.clear();
    m.selected = 0;
    m.top = 0;
    return;
  }
  if (line->arguments) {
    arguments_mode(m, line->word, *line->arguments);
  } else {
    commands_mode(m, line->word);
  }
  scroll_to_selection(m);
}

bool menu_shows_rows(const App& app) {
  return !app.line.menu.dismissed && !app.line.menu.matches.empty() && !app.prompts.consent && !app.prompts.question &&
         !app.prompts.inquiry && !app.line.recall.open && !app.furniture.palette.open && !app.text.pager.open;
}

void replace_input_text(App& app, std::string text) {
  app.line.input = std::move(text);
  app.line.cursor = app.line.input.size();
  app.line.history_pos.reset();
  app.line.saved_draft.clear();
  app.line.sticky_column.reset();
}

std::optional<std::string_view> selected_hint_word(const CommandMenu& m) {
  if (m.mode != MenuMode::Arguments || m.selected >= m.matches.size()) return std::nullopt;
  const std::size_t h = m.matches[m.selected];
  if (h >= m.hints.size()) return std::nullopt;
  const std::string_view word = arg_hint_item(m.hints[h]).first;
  if (word.empty() || is_placeholder_word(word)) return std::nullopt;
  return word;
}

void complete_menu_row(App& app) {
  CommandMenu& m = app.line.menu;
  if (m.selected >= m.matches.size()) return;
  std::string text;
  if (m.mode == MenuMode::Commands) {
    const std::size_t row = m.matches[m.selected];
    if (row >= m.rows.size()) return;
    text = "/" + m.rows[row].first;
  } else if (m.mode == MenuMode::Sessions) {
    const auto* session = selected_session(app);
    if (!session) return;
    text = "/resume " + session->id;
  } else if (m.mode == MenuMode::Arguments) {
    const auto word = selected_hint_word(m);
    if (!word) return;
    const std::string_view in = app.line.input;
    std::size_t keep = in.size();
    if (!in.empty() && !is_space(in.back())) {
      while (keep > 0 && !is_space(in[keep - 1])) --keep;
    }
    text.assign(in.substr(0, keep));
    text += *word;
    text += ' ';
  } else {
    return complete_path_row(app);
  }
  replace_input_text(app, std::move(text));
  command_menu(app);
}

KeyOutcome command_menu_key(App& app, KeyEvent key, platform::MonoTime now) {
  CommandMenu& m = app.line.menu;
  if (m.mode == MenuMode::Sessions) {
    if (std::optional<KeyOutcome> out = session_menu_key(app, key)) return *out;
  }
  KeyKind kind = key.kind();
  const bool enter = kind == KeyKind::Enter && (key.mods == 0 || key.mods == kCtrl);
  if (!enter && key.mods != 0) return std::nullopt;
  if ((kind == KeyKind::Up || kind == KeyKind::Down) && app.line.history_pos) return std::nullopt;
  const std::size_t n = m.matches.size();
  const std::size_t page = std::max<std::size_t>(m.visible_rows, 1);
  auto moved = [&]() -> KeyOutcome {
    refit_top(m);
    return OutDone{};
  };
  if (enter) {
    if (m.mode == MenuMode::Paths) return std::nullopt;
    bool run = true;
    if (const auto word = selected_hint_word(m)) {
      const std::string_view line = trim_right(m.line_copy);
      std::size_t at = line.size();
      while (at > 0 && !is_space(line[at - 1])) --at;
      run = line.substr(at) == *word;
    }
    if (!run) {
      const bool ends_in_space = !m.line_copy.empty() && is_space(m.line_copy.back());
      if (m.selected != 0 || !ends_in_space) {
        complete_menu_row(app);
        return OutDone{};
      }
    }
    if (m.mode != MenuMode::Arguments) complete_menu_row(app);
    std::optional<std::string> text = take_input_text(app);
    command_menu(app);
    if (text) return submit_input(app, std::move(*text), now);
    return OutDone{};
  }
  switch (kind) {
    case KeyKind::Tab:
      complete_menu_row(app);
      return OutDone{};
    case KeyKind::Esc:
      m.dismissed = true;
      return OutDone{};
    case KeyKind::Up:
      if (n > 0) m.selected = m.selected == 0 ? n - 1 : m.selected - 1;
      return moved();
    case KeyKind::Down:
      if (n > 0) m.selected = (m.selected + 1) % n;
      return moved();
    case KeyKind::Right:
      if (app.line.cursor != app.line.input.size()) return std::nullopt;
      complete_menu_row(app);
      return OutDone{};
    case KeyKind::PageUp:
      m.selected = m.selected > page ? m.selected - page : 0;
      return moved();
    case KeyKind::PageDown:
      if (n > 0) m.selected = std::min(m.selected + page, n - 1);
      return moved();
    default:
      return std::nullopt;
  }
}

void fit_menu_window(CommandMenu& m, std::size_t available) {
  const std::size_t n = m.matches.size();
  // The sessions list has a title, a key row, a spare row and its headings.
  const std::size_t g = m.mode == MenuMode::Sessions ? 3 + session_headings(m, 0, n) : 0;
  const std::size_t a = available > g ? available - g - 1 : 0;
  if (a + 1 < n) {
    m.visible_rows = std::max<std::size_t>(a, 1);
    refit_top(m);
    if (m.top == 0) return;
    m.visible_rows = (a == 0 ? 0 : a - 1) + (a < 2 ? 1 : 0);
    refit_top(m);
    if (m.top + m.visible_rows >= n) {
      m.visible_rows = std::max<std::size_t>(a, 1);
      refit_top(m);
    }
    return;
  }
  m.visible_rows = std::max<std::size_t>(n, 1);
  refit_top(m);
}

std::size_t menu_rows_needed(const CommandMenu& m) {
  const std::size_t n = m.matches.size();
  const std::size_t from_top = n > m.top ? n - m.top : 0;
  const std::size_t shown = std::min(m.visible_rows, from_top);
  const std::size_t extra =
      m.mode == MenuMode::Sessions ? 3 + session_headings(m, m.top, m.top + shown) : 0;
  return shown + extra + (m.top > 0 ? 1 : 0) + (m.top + m.visible_rows < n ? 1 : 0);
}

void menu_row(const App& app, std::string& row, std::string_view prefix, std::string_view name,
              std::string_view description, std::string_view source, bool selected) {
  const std::size_t w = std::max<std::size_t>(app.screen.content_width, 1);
  row += app.screen.theme.style(selected ? StyleSlot::prompt : StyleSlot::dim);
  row += selected ? "› " : "  ";
  row += prefix;
  const std::size_t p = styled_width(prefix);
  const WidthCut cut = cut_to_width(name, w > p + 3 ? w - p - 3 : 0);
  row += cut.prefix;
  if (!description.empty()) {
    const std::size_t m = 2 + p + cut.columns;
    if (m <= 13) row.append(13 - m, ' ');
    row += ' ';
    const std::size_t used = m < 15 ? 15 : m + 1;
    const std::size_t room = w > used ? w - used : 0;
    const std::size_t took = push_fitted(description, room, row);
    if (!source.empty() && room > took + 7) {
      if (selected) {
        row += app.screen.theme.reset;
        row += app.screen.theme.style(StyleSlot::dim);
      }
      push_fitted(source, room - took, row);
    }
  }
  row += app.screen.theme.reset;
}

std::optional<std::pair<std::string, std::string>> hint_row_texts(
    const std::vector<std::uint64_t>& hints, std::size_t top, std::size_t i) {
  if (top + i >= hints.size()) return std::nullopt;
  const auto [word, description] = arg_hint_item(hints[top + i]);
  std::string shown(is_placeholder_word(word) ? core::translate(word) : word);
  return std::pair{std::move(shown), std::string(core::translate(description))};
}

void push_menu_rows(App& app, std::size_t available, std::vector<std::string>& rows) {
  CommandMenu& m = app.line.menu;
  m.line_rows.clear();
  if (!menu_shows_rows(app)) return;
  fit_menu_window(m, available);
  if (available < menu_rows_needed(m)) return;
  if (m.mode == MenuMode::Sessions) return push_session_rows(app, rows);
  const std::size_t base = rows.size();
  const std::size_t w = std::max<std::size_t>(app.screen.content_width, 1);
  auto marker = [&](std::size_t count, std::string_view arrow) {
    std::string text = "  ";
    text += arrow;
    text += ' ';
    push_decimal(count, text);
    text += core::translate(" more");
    std::string row = app.screen.theme.style(StyleSlot::dim);
    push_fitted(text, w, row);
    row += app.screen.theme.reset;
    rows.push_back(std::move(row));
  };
  if (m.top > 0) marker(m.top, "↑");
  const std::size_t end = std::min(m.top + m.visible_rows, m.matches.size());
  std::string name;
  std::string description;
  for (std::size_t i = m.top; i < end; ++i) {
    name.clear();
    description.clear();
    std::string_view prefix;
    if (m.mode == MenuMode::Paths) {
      name = m.path_entries[m.matches[i]];
    } else if (m.mode == MenuMode::Arguments) {
      const auto texts = hint_row_texts(m.hints, 0, m.matches[i]);
      if (!texts) continue;
      platform::push_terminal_safe(texts->first, name);
      platform::push_terminal_safe(texts->second, description);
    } else {
      const auto& r = m.rows[m.matches[i]];
      prefix = "/";
      platform::push_terminal_safe(r.first, name);
      platform::push_terminal_safe(r.second, description);
    }
    std::string row;
    menu_row(app, row, prefix, name, description, {}, i == m.selected);
    note_menu_line(m, rows.size() - base, i);
    rows.push_back(std::move(row));
  }
  if (end < m.matches.size()) marker(m.matches.size() - end, "↓");
}

}  // namespace vx::tui
