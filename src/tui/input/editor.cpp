// The input line's editor.
#include "tui/input/editor.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/agents/subagent_rows.h"
#include "tui/app/calls.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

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
  const std::string_view before = std::string_view(app.line.input).substr(0, app.line.cursor);
  for (const auto& p : app.line.pastes) {
    if (before.ends_with(p.marker)) return app.line.cursor - p.marker.size();
  }
  return prev_boundary(app.line.input, app.line.cursor);
}

std::size_t next_stop(const App& app) {
  const std::string_view after = std::string_view(app.line.input).substr(app.line.cursor);
  for (const auto& p : app.line.pastes) {
    if (after.starts_with(p.marker)) return app.line.cursor + p.marker.size();
  }
  return next_boundary(app.line.input, app.line.cursor);
}

bool space_before(const std::string& s, std::size_t i) {
  return platform::unicode_space_before_end(std::string_view(s).substr(0, i)) > 0;
}

std::size_t previous_word_start(const App& app) {
  std::size_t i = app.line.cursor;
  while (i > 0 && space_before(app.line.input, i)) {
    i -= platform::unicode_space_before_end(std::string_view(app.line.input).substr(0, i));
  }
  while (i > 0 && !space_before(app.line.input, i)) i = prev_boundary(app.line.input, i);
  return i;
}

std::size_t word_end(const App& app) {
  const std::string_view s = app.line.input;
  std::size_t i = app.line.cursor;
  while (i < s.size() && platform::unicode_space_at(s.substr(i)) > 0) {
    i += platform::unicode_space_at(s.substr(i));
  }
  while (i < s.size() && platform::unicode_space_at(s.substr(i)) == 0) {
    i = next_boundary(app.line.input, i);
  }
  return i;
}

std::size_t line_start(const App& app) {
  const std::size_t nl =
      app.line.cursor == 0 ? std::string::npos : app.line.input.rfind('\n', app.line.cursor - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t line_end(const App& app) {
  const std::size_t nl = app.line.input.find('\n', app.line.cursor);
  return nl == std::string::npos ? app.line.input.size() : nl;
}

EditOutcome erase(App& app, std::size_t from, std::size_t to) {
  if (from >= to) return EditUnchanged{};
  app.line.input.erase(from, to - from);
  app.line.cursor = from;
  return EditEdited{};
}

EditOutcome input_editor_move_to(App& app, std::size_t to) {
  if (to == app.line.cursor) return EditUnchanged{};
  app.line.cursor = to;
  return EditEdited{};
}

void insert(App& app, std::string_view text) {
  app.line.input.insert(app.line.cursor, text);
  app.line.cursor += text.size();
}

void clear_line(App& app) {
  app.line.input.clear();
  app.line.cursor = 0;
  app.line.history_pos.reset();
  app.line.saved_draft.clear();
  app.line.pastes.clear();
  app.line.sticky_column.reset();
}

void show_entry(App& app, std::string text) {
  app.line.input = std::move(text);
  app.line.cursor = app.line.input.size();
  app.line.sticky_column.reset();
}

EditOutcome browse(App& app, bool older) {
  const auto& h = app.line.request_history;
  if (h.empty()) return EditUnchanged{};
  if (older) {
    if (!app.line.history_pos) {
      app.line.saved_draft = app.line.input;
      app.line.history_pos = 0;
    } else if (*app.line.history_pos + 1 >= h.size()) {
      return EditUnchanged{};
    } else {
      ++*app.line.history_pos;
    }
    show_entry(app, h[h.size() - 1 - *app.line.history_pos]);
    return EditEdited{};
  }
  if (!app.line.history_pos) return EditUnchanged{};
  if (*app.line.history_pos == 0) {
    app.line.history_pos.reset();
    show_entry(app, std::move(app.line.saved_draft));
    app.line.saved_draft.clear();
    return EditEdited{};
  }
  --*app.line.history_pos;
  show_entry(app, h[h.size() - 1 - *app.line.history_pos]);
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
                                  starts.begin()) -
         1;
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
  const std::size_t nl = app.line.input.find('\n', start);
  return std::string_view(app.line.input)
      .substr(start, (nl == std::string::npos ? app.line.input.size() : nl) - start);
}

// Up and Down through the wrapped rows of the line, keeping the column of
// the first vertical move; on the first or the last row of all they browse
// the history.
EditOutcome vertical(App& app, bool up) {
  const std::size_t width = input_row_width(app);
  const std::size_t start = line_start(app);
  const std::string_view line = logical_line(app, start);
  const std::vector<std::size_t> starts = row_starts(line, width);
  const std::size_t row = row_of(starts, app.line.cursor - start);
  const std::size_t column = app.line.sticky_column.value_or(
      column_of(line.substr(starts[row], app.line.cursor - start - starts[row])));
  std::size_t target;
  if (up) {
    if (row > 0) {
      target = start + index_at_row_column(line, row - 1, column, width);
    } else if (start == 0) {
      return browse(app, true);
    } else {
      const std::size_t prev_end = start - 1;
      const std::size_t nl =
          prev_end == 0 ? std::string::npos : app.line.input.rfind('\n', prev_end - 1);
      const std::size_t prev_start = nl == std::string::npos ? 0 : nl + 1;
      const std::string_view prev = logical_line(app, prev_start);
      target =
          prev_start + index_at_row_column(prev, row_starts(prev, width).size() - 1, column, width);
    }
  } else {
    if (row + 1 < starts.size()) {
      target = start + index_at_row_column(line, row + 1, column, width);
    } else if (start + line.size() == app.line.input.size()) {
      if (!app.line.history_pos && pick_first_running_subagent(app)) return EditUnchanged{};
      return browse(app, false);
    } else {
      const std::size_t next_start = start + line.size() + 1;
      target = next_start + index_at_row_column(logical_line(app, next_start), 0, column, width);
    }
  }
  app.line.sticky_column = column;
  return input_editor_move_to(app, target);
}

bool is_kept_mark(char32_t cp) {
  return cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF;
}

// Whether a byte stops a run that is copied as it is: controls but the line
// feed (CR and tab among them), DEL, the lead bytes of the few well-formed
// characters that may need mending (C1 controls and U+2065 start with C2 and
// E2), and any byte above ASCII not yet known to be well-formed.
inline bool stops_run(unsigned char c, bool checked) {
  return (c < 0x20 && c != '\n') || c == 0x7F || c == 0xC2 || c == 0xE2 || (c >= 0x80 && !checked);
}

#if defined(__SSE2__)
inline unsigned count_bits16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// Line feeds are counted per byte lane while the run goes on, and summed
// before a lane could pass 255.
struct NewlineLanes {
  __m128i lanes = _mm_setzero_si128();
  unsigned blocks = 0;

  void add(__m128i newline, std::size_t& newlines) {
    lanes = _mm_sub_epi8(lanes, newline);
    if (++blocks == 255) flush(newlines);
  }
  void flush(std::size_t& newlines) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    newlines += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    lanes = _mm_setzero_si128();
    blocks = 0;
  }
};
#endif

// The end of the run at s[i] that is copied as it is (see stops_run), found
// sixteen bytes at a time; s[0, checked_end) is known to be well-formed. The
// line feeds in the run are counted into `newlines`.
std::size_t kept_run_end(std::string_view s, std::size_t i, std::size_t checked_end,
                         std::size_t& newlines) {
  const std::size_t n = s.size();
#if defined(__SSE2__)
  NewlineLanes counted;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i newline = _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'));
    const __m128i control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
    const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xC2))),
                                      _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE2))));
    auto stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(newline, control), lead)));
    if (i + 16 > checked_end) {
      const unsigned unchecked = i >= checked_end ? 0xFFFFu : 0xFFFFu << (checked_end - i);
      stops |= static_cast<unsigned>(_mm_movemask_epi8(x)) & unchecked;
    }
    if (stops != 0) {
      const auto k = static_cast<unsigned>(__builtin_ctz(stops));
      const auto nl = static_cast<unsigned>(_mm_movemask_epi8(newline));
      newlines += count_bits16(nl & ((1u << k) - 1));
      counted.flush(newlines);
      return i + k;
    }
    counted.add(newline, newlines);
  }
  counted.flush(newlines);
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (stops_run(c, i < checked_end)) break;
    if (c == '\n') ++newlines;
  }
  return i;
}

// For a well-formed sequence at s[i] that is not ASCII: its length when a
// paste keeps it as it is (anything but a C1 control or U+2065), else 0.
std::size_t kept_as_is(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (p[0] < 0xE0) return p[0] == 0xC2 && p[1] < 0xA0 ? 0 : 2;
  if (p[0] < 0xF0) return p[0] == 0xE2 && p[1] == 0x81 && p[2] == 0xA5 ? 0 : 3;
  return 4;
}

// Appends the mended form of the character at s[i] (a CR, a control, a
// character to escape or an ill-formed sequence) and returns where the next
// one starts.
std::size_t mend_one(std::string_view s, std::size_t i, std::string& out, std::size_t& newlines) {
  if (s[i] == '\r') {
    out += '\n';
    ++newlines;
    return (i + 1 < s.size() && s[i + 1] == '\n') ? i + 2 : i + 1;
  }
  std::size_t k = i;
  const char32_t cp = platform::decode_utf8_lenient(s, k);
  if (is_kept_mark(cp) && platform::utf8_is_valid(s.substr(i, k - i))) {
    out.append(s.substr(i, k - i));
  } else {
    platform::push_terminal_safe(s.substr(i, k - i), out);
  }
  return k;
}

// How far ahead to check UTF-8 at once when a run meets a byte above ASCII:
// far enough for a line of non-ASCII text, near enough that pure ASCII
// beyond it is not checked twice.
constexpr std::size_t kCheckAhead = 64;

// A paste as the line keeps it, with the count of its line feeds: CR and CRLF
// made line feeds, invisible and direction marks kept for the model, every
// other control in a visible form (a tab four spaces, C0 as "^A", DEL "^?", C1
// and ill-formed bytes U+FFFD).
// What needs no mending (printable ASCII, line feeds, most well-formed
// characters) is copied in whole runs; only the rest goes through one
// character at a time.
std::string normalise_counting(std::string_view text, std::size_t& newlines) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t copied = 0;       // text before this is in `out`
  std::size_t checked_end = 0;  // text before this is known to be well-formed
  std::size_t i = 0;
  while ((i = kept_run_end(text, i, checked_end, newlines)) < n) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      if (i >= checked_end) {
        checked_end = i + platform::utf8_valid_prefix(text.substr(i, kCheckAhead));
        if (i < checked_end) continue;  // well-formed: the run goes on
      } else if (const std::size_t len = kept_as_is(text, i)) {
        i += len;
        continue;
      }
    }
    out.append(text.data() + copied, i - copied);
    copied = i = mend_one(text, i, out, newlines);
  }
  out.append(text.data() + copied, n - copied);
  return out;
}

}  // namespace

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

void merge_request_history(std::vector<std::string>& history, std::vector<std::string> older) {
  if (!history.empty() && !older.empty() && older.back() == history.front()) older.pop_back();
  older.insert(older.end(), std::make_move_iterator(history.begin()),
               std::make_move_iterator(history.end()));
  history = std::move(older);
}

namespace {

EditOutcome paste(App& app, std::string_view raw) {
  if (raw.empty()) return EditUnchanged{};
  std::size_t lines = 0;
  std::string text = normalise_counting(raw, lines);
  if (!text.empty() && text.back() != '\n') ++lines;
  if (lines < kFoldLines && text.size() < kFoldBytes) {
    insert(app, text);
    return EditEdited{};
  }
  std::string marker = "[paste #";
  push_decimal(app.line.pastes.size() + 1, marker);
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
  app.line.pastes.push_back({std::move(marker), std::move(text)});
  return EditEdited{};
}

EditOutcome take_input(App& app) {
  if (platform::trim_unicode_space(app.line.input).empty()) return EditUnchanged{};
  std::string text = input_text_expanded(app);
  if (app.line.request_history.empty() || app.line.request_history.back() != text) {
    app.line.request_history.push_back(text);
    ++app.line.unsent_history;
  }
  clear_line(app);
  return EditSubmit{std::move(text)};
}

EditOutcome key(App& app, KeyEvent k) {
  const bool ctrl = (k.mods & kCtrl) != 0;
  const KeyKind kind = k.kind();
  if (kind != KeyKind::Up && kind != KeyKind::Down) app.line.sticky_column.reset();
  switch (kind) {
    case KeyKind::Backspace:
      return erase(app, prev_stop(app), app.line.cursor);
    case KeyKind::Delete:
      return erase(app, app.line.cursor, next_stop(app));
    case KeyKind::Left:
      return input_editor_move_to(app, ctrl ? previous_word_start(app) : prev_stop(app));
    case KeyKind::Right:
      return input_editor_move_to(app, ctrl ? word_end(app) : next_stop(app));
    case KeyKind::Home:
      return input_editor_move_to(app, line_start(app));
    case KeyKind::End:
      return input_editor_move_to(app, line_end(app));
    case KeyKind::Up:
      return vertical(app, true);
    case KeyKind::Down:
      return vertical(app, false);
    case KeyKind::Enter:
      if (k.mods != 0) {
        insert(app, "\n");
        return EditEdited{};
      }
      if (app.line.cursor > 0 && app.line.input[app.line.cursor - 1] == '\\') {
        app.line.input[app.line.cursor - 1] = '\n';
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
        if (app.line.input.empty()) return EditCtrlCOnEmpty{};
        clear_line(app);
        return EditEdited{};
      case 'd':
        if (app.line.input.empty()) return EditCtrlDOnEmpty{};
        return erase(app, app.line.cursor, next_stop(app));
      case 'h':
        return erase(app, prev_stop(app), app.line.cursor);
      case 'b':
        return input_editor_move_to(app, prev_stop(app));
      case 'a':
        return input_editor_move_to(app, line_start(app));
      case 'e':
        return input_editor_move_to(app, line_end(app));
      case 'k':
        return erase(app, app.line.cursor, line_end(app));
      case 'u':
        return erase(app, line_start(app), app.line.cursor);
      case 'w':
        return erase(app, previous_word_start(app), app.line.cursor);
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

bool expand_paste_at(App& app, std::size_t offset) {
  std::string& text = app.line.input;
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && is_continuation(text[offset])) --offset;
  app.line.history_pos.reset();
  app.line.sticky_column.reset();
  for (const PastedText& p : app.line.pastes) {
    if (p.marker.empty()) continue;
    for (std::size_t at = text.find(p.marker); at != std::string::npos;
         at = text.find(p.marker, at + 1)) {
      if (offset < at || offset >= at + p.marker.size()) continue;
      text.replace(at, p.marker.size(), p.content);
      app.line.cursor = at;
      return true;
    }
  }
  app.line.cursor = offset;
  return false;
}

std::string input_text_expanded(const App& app) {
  if (app.line.pastes.empty()) return app.line.input;
  std::string out;
  const std::string_view s = app.line.input;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& p : app.line.pastes) {
      if (s.substr(i).starts_with(p.marker)) {
        out += p.content;
        i += p.marker.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      const std::size_t j = next_boundary(app.line.input, i);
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
  app.line.input = std::move(text);
  app.line.cursor = app.line.input.size();
  app.line.sticky_column.reset();
}

EditOutcome editor_apply(App& app, const InputEvent& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) return key(app, *k);
  if (const auto* p = std::get_if<PasteText>(&event)) {
    app.line.sticky_column.reset();
    return paste(app, p->text);
  }
  return EditUnchanged{};
}

}  // namespace vx::tui
