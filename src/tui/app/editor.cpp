// The input line's editor.
#include "tui/app/editor.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tui/fold.h"

namespace vx::tui {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t prev_boundary(const std::string& s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && is_continuation(s[i])) --i;
  return i;
}

std::size_t next_boundary(const std::string& s, std::size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && is_continuation(s[i])) ++i;
  return i;
}

std::size_t prev_stop(const App& app) {
  const std::string_view before = std::string_view(app.input).substr(0, app.cursor);
  for (const auto& p : app.pastes) {
    if (before.ends_with(p.marker)) return app.cursor - p.marker.size();
  }
  return prev_boundary(app.input, app.cursor);
}

std::size_t next_stop(const App& app) {
  const std::string_view after = std::string_view(app.input).substr(app.cursor);
  for (const auto& p : app.pastes) {
    if (after.starts_with(p.marker)) return app.cursor + p.marker.size();
  }
  return next_boundary(app.input, app.cursor);
}

bool space_before(const std::string& s, std::size_t i) {
  return platform::unicode_space_before_end(std::string_view(s).substr(0, i)) > 0;
}

std::size_t previous_word_start(const App& app) {
  std::size_t i = app.cursor;
  while (i > 0 && space_before(app.input, i)) {
    i -= platform::unicode_space_before_end(std::string_view(app.input).substr(0, i));
  }
  while (i > 0 && !space_before(app.input, i)) i = prev_boundary(app.input, i);
  return i;
}

std::size_t word_end(const App& app) {
  const std::string_view s = app.input;
  std::size_t i = app.cursor;
  while (i < s.size() && platform::unicode_space_at(s.substr(i)) > 0) {
    i += platform::unicode_space_at(s.substr(i));
  }
  while (i < s.size() && platform::unicode_space_at(s.substr(i)) == 0) {
    i = next_boundary(app.input, i);
  }
  return i;
}

std::size_t line_start(const App& app) {
  const std::size_t nl = app.cursor == 0 ? std::string::npos : app.input.rfind('\n', app.cursor - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t line_end(const App& app) {
  const std::size_t nl = app.input.find('\n', app.cursor);
  return nl == std::string::npos ? app.input.size() : nl;
}

EditOutcome erase(App& app, std::size_t from, std::size_t to) {
  if (from >= to) return EditUnchanged{};
  app.input.erase(from, to - from);
  app.cursor = from;
  return EditEdited{};
}

EditOutcome move_to(App& app, std::size_t to) {
  if (to == app.cursor) return EditUnchanged{};
  app.cursor = to;
  return EditEdited{};
}

void insert(App& app, std::string_view text) {
  app.input.insert(app.cursor, text);
  app.cursor += text.size();
}

void clear_line(App& app) {
  app.input.clear();
  app.cursor = 0;
  app.history_pos.reset();
  app.saved_draft.clear();
  app.pastes.clear();
  app.sticky_column.reset();
}

void show_entry(App& app, std::string text) {
  app.input = std::move(text);
  app.cursor = app.input.size();
  app.sticky_column.reset();
}

EditOutcome browse(App& app, bool older) {
  const auto& h = app.request_history;
  if (h.empty()) return EditUnchanged{};
  if (older) {
    if (!app.history_pos) {
      app.saved_draft = app.input;
      app.history_pos = 0;
    } else if (*app.history_pos + 1 >= h.size()) {
      return EditUnchanged{};
    } else {
      ++*app.history_pos;
    }
    show_entry(app, h[h.size() - 1 - *app.history_pos]);
    return EditEdited{};
  }
  if (!app.history_pos) return EditUnchanged{};
  if (*app.history_pos == 0) {
    app.history_pos.reset();
    show_entry(app, std::move(app.saved_draft));
    app.saved_draft.clear();
    return EditEdited{};
  }
  --*app.history_pos;
  show_entry(app, h[h.size() - 1 - *app.history_pos]);
  return EditEdited{};
}

std::size_t column_of(std::string_view s) {
  std::size_t cols = 0;
  for (std::size_t i = 0; i < s.size();) {
    cols += static_cast<std::size_t>(char_width(platform::decode_utf8_lenient(s, i)));
  }
  return cols;
}

// Up and Down between logical lines, keeping the column; on the first or the
// last line they browse the history.
EditOutcome vertical(App& app, bool up) {
  const std::size_t start = line_start(app);
  const std::size_t column =
      app.sticky_column.value_or(column_of(std::string_view(app.input).substr(start, app.cursor - start)));
  if (up && start == 0) return browse(app, true);
  if (!up && line_end(app) == app.input.size()) return browse(app, false);
  std::size_t target_start;
  if (up) {
    const std::size_t prev_nl = start - 1;
    const std::size_t before = prev_nl == 0 ? std::string::npos : app.input.rfind('\n', prev_nl - 1);
    target_start = before == std::string::npos ? 0 : before + 1;
  } else {
    target_start = line_end(app) + 1;
  }
  const std::size_t nl = app.input.find('\n', target_start);
  const std::string_view target = std::string_view(app.input).substr(
      target_start, (nl == std::string::npos ? app.input.size() : nl) - target_start);
  app.cursor = target_start + cut_to_width(target, column).prefix.size();
  app.sticky_column = column;
  return EditEdited{};
}

// Pasted text as the line keeps it: line ends made line feeds, controls in a
// visible form; invisible marks stay and are shown inert when drawn.
std::string normalise_paste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\n') {
      out += '\n';
      ++i;
      continue;
    }
    std::size_t j = i;
    const char32_t cp = platform::decode_utf8_lenient(text, j);
    const bool mark = cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E ||
                      cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) ||
                      cp == 0xFEFF;
    if (mark) {
      out.append(text.substr(i, j - i));
    } else {
      platform::push_terminal_safe(text.substr(i, j - i), out);
    }
    i = j;
  }
  return out;
}

EditOutcome paste(App& app, std::string_view raw) {
  if (raw.empty()) return EditUnchanged{};
  std::string text = normalise_paste(raw);
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  if (lines < kFoldLines && text.size() < kFoldBytes) {
    insert(app, text);
    return EditEdited{};
  }
  std::string marker = "[paste #";
  push_decimal(app.pastes.size() + 1, marker);
  marker += " · ";
  if (lines == 1) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) chars += is_continuation(text[i]) ? 0 : 1;
    push_decimal(chars, marker);
    marker += " chars]";
  } else {
    push_decimal(lines, marker);
    marker += " lines]";
  }
  insert(app, marker);
  app.pastes.push_back({std::move(marker), std::move(text)});
  return EditEdited{};
}

EditOutcome take_input(App& app) {
  if (platform::trim_unicode_space(app.input).empty()) return EditUnchanged{};
  std::string text = input_text_expanded(app);
  if (app.request_history.empty() || app.request_history.back() != text) {
    app.request_history.push_back(text);
  }
  clear_line(app);
  return EditSubmit{std::move(text)};
}

EditOutcome key(App& app, KeyEvent k) {
  const bool ctrl = (k.mods & kCtrl) != 0;
  const KeyKind kind = k.kind();
  if (kind != KeyKind::Up && kind != KeyKind::Down) app.sticky_column.reset();
  switch (kind) {
    case KeyKind::Backspace:
      return erase(app, prev_stop(app), app.cursor);
    case KeyKind::Delete:
      return erase(app, app.cursor, next_stop(app));
    case KeyKind::Left:
      return move_to(app, ctrl ? previous_word_start(app) : prev_stop(app));
    case KeyKind::Right:
      return move_to(app, ctrl ? word_end(app) : next_stop(app));
    case KeyKind::Home:
      return move_to(app, line_start(app));
    case KeyKind::End:
      return move_to(app, line_end(app));
    case KeyKind::Up:
      return vertical(app, true);
    case KeyKind::Down:
      return vertical(app, false);
    case KeyKind::Enter:
      if (k.mods != 0) {
        insert(app, "\n");
        return EditEdited{};
      }
      if (app.cursor > 0 && app.input[app.cursor - 1] == '\\') {
        app.input[app.cursor - 1] = '\n';
        return EditEdited{};
      }
      return take_input(app);
    case KeyKind::Char:
      break;
    default:
      return EditUnchanged{};
  }
  const char32_t c = k.ch();
  if (ctrl) {
    switch (c) {
      case 'c':
        if (app.input.empty()) return EditCtrlCOnEmpty{};
        clear_line(app);
        return EditEdited{};
      case 'd':
        if (app.input.empty()) return EditCtrlDOnEmpty{};
        return erase(app, app.cursor, next_stop(app));
      case 'h':
        return erase(app, prev_stop(app), app.cursor);
      case 'b':
        return move_to(app, prev_stop(app));
      case 'a':
        return move_to(app, line_start(app));
      case 'e':
        return move_to(app, line_end(app));
      case 'k':
        return erase(app, app.cursor, line_end(app));
      case 'u':
        return erase(app, line_start(app), app.cursor);
      case 'w':
        return erase(app, previous_word_start(app), app.cursor);
      case 'j':
        insert(app, "\n");
        return EditEdited{};
      default:
        return EditUnchanged{};
    }
  }
  std::string bytes;
  platform::append_utf8(bytes, c);
  std::string safe;
  platform::push_terminal_safe(bytes, safe);
  insert(app, safe);
  return EditEdited{};
}

}  // namespace

std::string input_text_expanded(const App& app) {
  if (app.pastes.empty()) return app.input;
  std::string out;
  const std::string_view s = app.input;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& p : app.pastes) {
      if (s.substr(i).starts_with(p.marker)) {
        out += p.content;
        i += p.marker.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      const std::size_t j = next_boundary(app.input, i);
      out.append(s.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

void set_input_text(App& app, std::string text) {
  app.input = std::move(text);
  app.cursor = app.input.size();
  app.sticky_column.reset();
}

EditOutcome editor_apply(App& app, const InputEvent& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) return key(app, *k);
  if (const auto* p = std::get_if<PasteText>(&event)) {
    app.sticky_column.reset();
    return paste(app, p->text);
  }
  return EditUnchanged{};
}

}  // namespace vx::tui
