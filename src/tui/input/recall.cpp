// Request recall (Ctrl+R).
#include "tui/input/recall.h"

#include <utf8proc.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/input/editor.h"
#include "tui/input/text_field.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

char input_recall_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char32_t fold_case(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  // İ lowers to two characters (i and a combining dot): it stays as it is.
  if (c == 0x130) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

void select_at(RecallState& r, std::size_t at) {
  if (r.matches.empty()) {
    r.selected = r.first_shown = 0;
    return;
  }
  r.selected = std::min(at, r.matches.size() - 1);
  if (r.selected < r.first_shown) r.first_shown = r.selected;
  if (r.selected >= r.first_shown + kRecallRows) r.first_shown = r.selected + 1 - kRecallRows;
}

void close_recall(App& app) {
  app.line.recall.open = false;
  app.line.recall.query.clear();
  app.line.recall.candidates.clear();
  app.line.recall.matches.clear();
  app.line.recall.selected = app.line.recall.first_shown = 0;
}

// Enter and Tab: the chosen request replaces the line.
void take_selected(App& app) {
  const RecallState& r = app.line.recall;
  if (r.selected < r.matches.size() && r.matches[r.selected] < app.line.request_history.size()) {
    app.line.pastes.clear();
    app.line.history_pos.reset();
    set_input_text(app, app.line.request_history[r.matches[r.selected]]);
  }
  close_recall(app);
}

void pop_query_char(RecallState& r) {
  if (r.query.empty()) return;
  std::size_t i = r.query.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(r.query[i]) & 0xC0) == 0x80) --i;
  r.query.erase(i);
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

void recall_collect(RecallState& recall, const std::vector<std::string>& history) {
  recall.candidates.clear();
  for (std::size_t i = history.size(); i-- > 0;) {
    const bool seen = std::any_of(recall.candidates.begin(), recall.candidates.end(),
                                  [&](std::size_t c) { return history[c] == history[i]; });
    if (!seen) recall.candidates.push_back(i);
  }
  recall_filter(recall, history);
}

void recall_filter(RecallState& recall, const std::vector<std::string>& history) {
  recall.matches.clear();
  recall.selected = recall.first_shown = 0;
  if (recall.query.empty()) {
    recall.matches = recall.candidates;
    return;
  }
  for (std::size_t c : recall.candidates) {
    if (find_ignoring_case(history[c], recall.query)) recall.matches.push_back(c);
  }
}

std::optional<std::pair<std::size_t, std::size_t>> find_ignoring_case(std::string_view text,
                                                                      std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  if (all_ascii(text) && all_ascii(needle)) {
    if (needle.size() > text.size()) return std::nullopt;
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
      std::size_t k = 0;
      while (k < needle.size() &&
             input_recall_ascii_lower(text[at + k]) == input_recall_ascii_lower(needle[k]))
        ++k;
      if (k == needle.size()) return std::pair(at, at + k);
    }
    return std::nullopt;
  }
  std::vector<char32_t> folded;
  for (std::size_t i = 0; i < needle.size();)
    folded.push_back(fold_case(platform::decode_utf8_lenient(needle, i)));
  for (std::size_t at = 0; at < text.size();) {
    std::size_t j = at;
    std::size_t k = 0;
    while (k < folded.size() && j < text.size() &&
           fold_case(platform::decode_utf8_lenient(text, j)) == folded[k]) {
      ++k;
    }
    if (k == folded.size()) return std::pair(at, j);
    (void)platform::decode_utf8_lenient(text, at);
  }
  return std::nullopt;
}

KeyOutcome recall_keys(App& app, KeyEvent key) {
  RecallState& r = app.line.recall;
  const KeyKind kind = key.kind();
  if (!r.open) {
    if (kind == KeyKind::Char && key.mods == kCtrl && key.ch() == 'r') {
      r.open = true;
      r.query.clear();
      recall_collect(r, app.line.request_history);
      return OutDone{};
    }
    return std::nullopt;
  }
  if (kind == KeyKind::Char) {
    const char32_t c = key.ch();
    if (key.mods == 0 || key.mods == kShift) {
      if (is_control(c)) return OutUnchanged{};
      platform::append_utf8(r.query, c);
      recall_filter(r, app.line.request_history);
      return OutDone{};
    }
    if (key.mods == kCtrl) {
      switch (c) {
        case 'g':
          close_recall(app);
          return OutDone{};
        case 'u':
          r.query.clear();
          recall_filter(r, app.line.request_history);
          return OutDone{};
        case 'p':
          select_at(r, r.selected == 0 ? 0 : r.selected - 1);
          return OutDone{};
        case 'n':
        case 'r':
          select_at(r, r.selected + 1);
          return OutDone{};
        default:
          break;
      }
    }
    return OutUnchanged{};
  }
  if (key.mods != 0) return OutUnchanged{};
  switch (kind) {
    case KeyKind::Up:
      select_at(r, r.selected == 0 ? 0 : r.selected - 1);
      return OutDone{};
    case KeyKind::Down:
      select_at(r, r.selected + 1);
      return OutDone{};
    case KeyKind::Enter:
    case KeyKind::Tab:
      take_selected(app);
      return OutDone{};
    case KeyKind::Backspace:
      pop_query_char(r);
      recall_filter(r, app.line.request_history);
      return OutDone{};
    case KeyKind::Esc:
      close_recall(app);
      return OutDone{};
    default:
      return OutUnchanged{};
  }
}

bool paste_into_recall(App& app, std::string_view text) {
  RecallState& r = app.line.recall;
  if (!r.open) return false;
  const std::string_view first = first_pasted_line(text);
  for (std::size_t i = 0; i < first.size();) {
    const std::size_t at = i;
    const char32_t c = platform::decode_utf8_lenient(first, i);
    if (is_control(c)) continue;
    if (c == 0xFFFD && i - at == 1) {
      r.query.append(platform::kReplacementChar);
    } else {
      r.query.append(first.substr(at, i - at));
    }
  }
  recall_filter(r, app.line.request_history);
  return true;
}

void recall_rows(const App& app, std::size_t width, std::vector<std::string>& rows) {
  const RecallState& r = app.line.recall;
  if (!r.open) return;
  const std::size_t room = width > 2 ? width - 2 : 1;
  const std::size_t end = std::min(r.matches.size(), r.first_shown + kRecallRows);
  for (std::size_t i = r.first_shown; i < end; ++i) {
    const std::string& entry = app.line.request_history[r.matches[i]];
    const std::string_view line = std::string_view(entry).substr(0, entry.find('\n'));
    const auto hit = find_ignoring_case(line, r.query);
    const bool selected = i == r.selected;
    std::string row = selected ? app.screen.theme.style(StyleSlot::selected) + "› " : "  ";
    std::size_t left = room;
    // The line before the match, the match highlighted, the rest: each piece
    // made safe and cut to what is left of the row.
    auto piece = [&](std::string_view part, bool lit) {
      if (left == 0 || part.empty()) return;
      std::string safe;
      push_box_text(part, safe);
      const WidthCut cut = cut_to_width(safe, left);
      if (lit) row += app.screen.theme.style(StyleSlot::heading);
      row.append(cut.prefix);
      if (lit)
        row +=
            app.screen.theme.reset + (selected ? app.screen.theme.style(StyleSlot::selected) : "");
      left -= cut.columns;
      if (cut.prefix.size() < safe.size()) left = 0;
    };
    if (hit && hit->second <= line.size()) {
      piece(line.substr(0, hit->first), false);
      piece(line.substr(hit->first, hit->second - hit->first), true);
      piece(line.substr(hit->second), false);
    } else {
      piece(line, false);
    }
    if (selected) row += app.screen.theme.reset;
    rows.push_back(std::move(row));
  }
  std::string head = app.screen.theme.style(StyleSlot::prompt) + "⌕ " + app.screen.theme.reset;
  std::string query;
  push_box_text(r.query, query);
  std::string text = query;
  if (r.matches.empty()) {
    text += "  ";
    text += core::translate("no earlier request holds this");
  }
  std::string hint = "  ";
  hint += core::translate("Enter takes it · Ctrl+R older · Esc closes");
  const std::size_t used = push_fitted(text, room, head);
  if (used + 2 < room) {
    head += app.screen.theme.style(StyleSlot::dim);
    push_fitted(hint, room - used, head);
    head += app.screen.theme.reset;
  }
  rows.push_back(std::move(head));
}

}  // namespace vx::tui
