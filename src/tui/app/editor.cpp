// The input line's editor.
#include "tui/app/editor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tui/app/frame.h"
#include "tui/fold.h"

namespace vx::tui {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t prev_boundary(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && is_continuation(s[i])) --i;
  return i;
}

std::size_t next_boundary(std::string_view s, std::size_t i) {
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

// Where each wrapped row of a logical line begins, as the input box folds it.
std::vector<std::size_t> row_starts(std::string_view line, std::size_t width) {
  std::vector<std::size_t> starts{0};
  for (std::size_t s = 0;;) {
    const FitResult fit = fit_width(line, s, width);
    if (fit.row_end >= line.size() || fit.next_start <= s || fit.next_start >= line.size()) break;
    s = fit.next_start;
    starts.push_back(s);
  }
  return starts;
}

std::size_t row_of(const std::vector<std::size_t>& starts, std::size_t offset) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                  starts.begin()) - 1;
}

// The offset in the logical line for a column of one of its wrapped rows; a
// row cut without a space keeps the cursor before the cut, on its own row.
std::size_t index_at_row_column(std::string_view line, std::size_t row, std::size_t column,
                                std::size_t width) {
  const std::vector<std::size_t> starts = row_starts(line, width);
  row = std::min(row, starts.size() - 1);
  const std::size_t from = starts[row];
  const std::size_t to = row + 1 < starts.size() ? starts[row + 1] : line.size();
  std::size_t at = from + cut_to_width(line.substr(from, to - from), column).prefix.size();
  if (row + 1 < starts.size() && at == to) at = prev_boundary(line, at);
  return at;
}

std::string_view logical_line(const App& app, std::size_t start) {
  const std::size_t nl = app.input.find('\n', start);
  return std::string_view(app.input).substr(start, (nl == std::string::npos ? app.input.size() : nl) - start);
}

// Up and Down through the wrapped rows of the line, keeping the column of
// the first vertical move; on the first or the last row of all they browse
// the history.
EditOutcome vertical(App& app, bool up) {
  const std::size_t width = input_row_width(app);
  const std::size_t start = line_start(app);
  const std::string_view line = logical_line(app, start);
  const std::vector<std::size_t> starts = row_starts(line, width);
  const std::size_t row = row_of(starts, app.cursor - start);
  const std::size_t column = app.sticky_column.value_or(
      column_of(line.substr(starts[row], app.cursor - start - starts[row])));
  std::size_t target;
  if (up) {
    if (row > 0) {
      target = start + index_at_row_column(line, row - 1, column, width);
    } else if (start == 0) {
      return browse(app, true);
    } else {
      const std::size_t prev_end = start - 1;
      const std::size_t nl = prev_end == 0 ? std::string::npos : app.input.rfind('\n', prev_end - 1);
      const std::size_t prev_start = nl == std::string::npos ? 0 : nl + 1;
      const std::string_view prev = logical_line(app, prev_start);
      target = prev_start + index_at_row_column(prev, row_starts(prev, width).size() - 1, column, width);
    }
  } else {
    if (row + 1 < starts.size()) {
      target = start + index_at_row_column(line, row + 1, column, width);
    } else if (start + line.size() == app.input.size()) {
      return browse(app, false);
    } else {
      const std::size_t next_start = start + line.size() + 1;
      target = next_start + index_at_row_column(logical_line(app, next_start), 0, column, width);
    }
  }
  app.sticky_column = column;
  return move_to(app, target);
}

bool is_kept_mark(char32_t cp) {
  return cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF;
}

// How many bytes at the start are printable ASCII, eight at a time: a paste
// is mostly such text and is copied through in runs.
std::size_t plain_ascii_run(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte below 0x20, a byte with the top bit, or DEL (0x7F) stops the run.
    const std::uint64_t low = (w - kOnes * 0x20) & ~w & kHigh;
    const std::uint64_t del = ((w ^ (kOnes * 0x7F)) - kOnes) & ~(w ^ (kOnes * 0x7F)) & kHigh;
    if ((low | del | (w & kHigh)) != 0) break;
  }
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7F) break;
    ++i;
  }
  return i;
}

}  // namespace

std::string normalise_paste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t plain = plain_ascii_run(text.substr(i));
    out.append(text.data() + i, plain);
    i += plain;
    if (i >= text.size()) break;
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
    if (is_kept_mark(cp) && platform::utf8_is_valid(text.substr(i, j - i))) {
      out.append(text.substr(i, j - i));
    } else {
      platform::push_terminal_safe(text.substr(i, j - i), out);
    }
    i = j;
  }
  return out;
}

void push_box_text(std::string_view text, std::string& out) {
  // Tags (U+E0000 to U+E007F) are F3 A0 80 80 to F3 A0 81 BF in UTF-8.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t tag = text.find("\xF3\xA0", i);
    while (tag != std::string_view::npos &&
           !(tag + 3 < text.size() && (text[tag + 2] == '\x80' || text[tag + 2] == '\x81') &&
             (static_cast<unsigned char>(text[tag + 3]) & 0xC0) == 0x80)) {
      tag = text.find("\xF3\xA0", tag + 1);
    }
    const std::size_t end = tag == std::string_view::npos ? text.size() : tag;
    platform::push_terminal_safe(text.substr(i, end - i), out);
    if (tag == std::string_view::npos) break;
    const unsigned cp = 0xE0000u | ((static_cast<unsigned char>(text[tag + 2]) & 0x3Fu) << 6) |
                        (static_cast<unsigned char>(text[tag + 3]) & 0x3Fu);
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "<U+";
    for (int shift = 16; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    out += '>';
    i = tag + 4;
  }
}

namespace {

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
    ++app.unsent_history;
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

std::optional<std::string> take_input_text(App& app) {
  EditOutcome out = take_input(app);
  if (auto* taken = std::get_if<EditSubmit>(&out)) return std::move(taken->text);
  return std::nullopt;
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
