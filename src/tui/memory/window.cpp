// The list is rebuilt from the stores on every change the memory tells of;
// filtering works on a lower-case copy of each fact so that typing never
// touches the stores. A removal names the revision the person saw, so a fact
// changed elsewhere meanwhile is never removed unseen.
#include "tui/memory/window.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/context/prompt_templates.h"
#include "core/lang/lang.h"
#include "core/memory/edits.h"
#include "core/memory/recall.h"
#include "platform/clock.h"
#include "platform/text/text.h"
#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace mem = core::memory;

constexpr std::size_t kFilterChars = 64;

std::string memory_window_safe(std::string_view text) {
  return platform::terminal_safe_text(text).str();
}

std::int64_t now_seconds() {
  const std::int64_t ns = platform::system_clock().wall_ns();
  return ns < 0 ? 0 : ns / 1'000'000'000;
}

MemoryRow memory_window_row_of(const mem::MemoryFact& f, std::int64_t now) {
  MemoryRow r;
  r.key = memory_window_safe(f.key);
  r.stored_key = f.key;
  const std::string line = fact_one_line(f.text);
  r.text = memory_window_safe(line);
  std::string meta = fmt::format("{} · rev {} · ", mem::scope_name(f.scope), f.revision);
  mem::format_fact_age(now, f.at, meta);
  meta += " · source ";
  meta += f.source;
  r.meta = memory_window_safe(meta);
  r.search = platform::full_lower(fmt::format("{} {} {}", f.key, line, f.source));
  r.at = f.at;
  r.revision = f.revision;
  r.scope = f.scope;
  return r;
}

void scroll(MemoryWindow& w) {
  w.top = list_top_in_view(w.top, w.selected, w.visible.size(), w.page);
}

void clamp(MemoryWindow& w) {
  const std::size_t n = w.visible.size();
  w.selected = std::min(w.selected, n == 0 ? 0 : n - 1);
  scroll(w);
}

const MemoryRow* memory_window_selected_row(const MemoryWindow& w) {
  if (w.selected >= w.visible.size()) return nullptr;
  return &w.rows[w.visible[w.selected]];
}

std::optional<mem::MemoryFact> stored_fact(MemoryPart& memory, const MemoryRow& row) {
  for (mem::MemoryFact& f : mem::list_memory_facts(*memory.hub, row.scope))
    if (f.key == row.stored_key) return std::move(f);
  return std::nullopt;
}

void show_whole(MemoryPart& memory, MemoryKeyOutcome& out) {
  MemoryWindow& w = memory.window;
  const MemoryRow* row = memory_window_selected_row(w);
  if (!row) return;
  const std::optional<mem::MemoryFact> f = stored_fact(memory, *row);
  if (!f) return;
  std::string title = fmt::format("memory · {}", row->key);
  std::string text = fmt::format("{}\n\n{}\nwritten {}; Ctrl+E in /memory edits it", f->text,
                                 row->meta, mem::format_utc_minute(f->at));
  w.open = false;
  w.form.reset();
  w.question_focus = 2;
  out.whole.emplace(std::move(title), std::move(text));
}

void edit_selected(MemoryPart& memory) {
  MemoryWindow& w = memory.window;
  const MemoryRow* row = memory_window_selected_row(w);
  if (!row) return;
  if (const std::optional<mem::MemoryFact> f = stored_fact(memory, *row)) {
    w.form = fill_fact_form(f->scope, f->key, f->revision, f->text, f->source);
  } else {
    w.form = fill_fact_form(row->scope, row->stored_key, row->revision, row->text, "");
  }
}

void remove_fact(MemoryPart& memory, MemoryKeyOutcome& out) {
  MemoryWindow& w = memory.window;
  w.question_focus = 2;
  if (w.question_row >= w.rows.size()) return;
  const MemoryRow& row = w.rows[w.question_row];
  out.flashes.push_back(fmt::format(fmt::runtime(core::translate("forgetting {}")), row.key));
  if (!memory.hub) return;
  if (!mem::spawn_forget_fact(memory.hub, row.scope, row.stored_key, row.revision)) {
    out.flashes.emplace_back(core::translate("not forgotten: no thread could be started for it"));
  }
}

void question_key(MemoryPart& memory, KeyEvent key, MemoryKeyOutcome& out) {
  MemoryWindow& w = memory.window;
  const KeyKind k = key.kind();
  const bool ctrl_x = k == KeyKind::Char && key.mods == kCtrl && key.ch() == 'x';
  const bool yes =
      k == KeyKind::Char && (key.mods & ~kShift) == 0 && (key.ch() == 'y' || key.ch() == 'Y');
  if ((k == KeyKind::Delete && key.mods == 0) || ctrl_x || yes) return remove_fact(memory, out);
  if (k == KeyKind::Enter && key.mods == 0) {
    if (w.question_focus == 1) return remove_fact(memory, out);
    w.question_focus = 2;
    return;
  }
  if (k == KeyKind::Tab || k == KeyKind::Left || k == KeyKind::Right) {
    w.question_focus = w.question_focus == 1 ? 0 : 1;
    return;
  }
  w.question_focus = 2;
}

void memory_window_list_key(MemoryPart& memory, KeyEvent key, MemoryKeyOutcome& out) {
  MemoryWindow& w = memory.window;
  const KeyKind k = key.kind();
  const bool plain = key.mods == 0;
  auto ctrl = [&](char32_t c) { return k == KeyKind::Char && key.mods == kCtrl && key.ch() == c; };
  if (k == KeyKind::Char && (key.mods & ~kShift) == 0) return type_into_memory_filter(w, key.ch());
  if (ctrl('e')) return edit_selected(memory);
  if (ctrl('n') || (k == KeyKind::Insert && plain)) {
    w.form = new_fact_form(mem::kProjectScope);
    return;
  }
  if (ctrl('u')) {
    w.filter.clear();
    return filter_memory_rows(w);
  }
  if ((ctrl('x') || (k == KeyKind::Delete && plain)) && memory_window_selected_row(w)) {
    w.question_row = w.visible[w.selected];
    w.question_focus = 0;
    return;
  }
  if (k == KeyKind::Backspace && plain) {
    if (!w.filter.empty()) w.filter.resize(char_start_before(w.filter, w.filter.size()));
    return filter_memory_rows(w);
  }
  if (k == KeyKind::Enter && plain) return show_whole(memory, out);
  if (k == KeyKind::Esc && plain) {
    if (!w.filter.empty()) {
      w.filter.clear();
      return filter_memory_rows(w);
    }
    w.open = false;
    w.form.reset();
    return;
  }
  if (k == KeyKind::Function && plain && key.number() == 1) {
    out.key_table = true;
    return;
  }
  (void)move_paged_selection(key.kind(), w.visible.size(), w.page, w.selected);
  clamp(w);
}

void push_list_row(const Theme& theme, const MemoryWindow& w, std::size_t at, std::size_t width,
                   FrameRows& f) {
  const MemoryRow& r = w.rows[w.visible[at]];
  const bool selected = at == w.selected;
  const std::size_t inner = width - 4;
  std::string& row = frame_list_row_start(theme, selected, f);
  std::size_t used = 2;
  row += theme.style(StyleSlot::prompt);
  used += push_fitted((r.scope == mem::kGlobalScope ? "~" : "") + r.key, inner - used, row);
  if (used + 2 < inner) {
    row += theme.style(StyleSlot::text);
    row += "  ";
    used += 2;
    used += push_fitted(r.text, inner - used, row);
  }
  row += theme.style(StyleSlot::dim);
  frame_row_end(inner - used, theme, row);
}

}  // namespace

std::string fact_one_line(std::string_view text) {
  std::string out;
  for (std::string_view word : core::split_words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void filter_memory_rows(MemoryWindow& w) {
  const std::vector<std::string_view> words = core::split_words(w.filter);
  w.visible.clear();
  for (std::size_t i = 0; i < w.rows.size(); ++i) {
    const bool all = std::all_of(words.begin(), words.end(), [&](std::string_view word) {
      return w.rows[i].search.find(word) != std::string::npos;
    });
    if (all) w.visible.push_back(i);
  }
  const std::size_t total = w.rows.size();
  const std::string facts = total == 1 ? "1 fact" : fmt::format("{} facts", total);
  if (!w.filter.empty())
    w.count_label =
        fmt::format("/{} · {} of {}", memory_window_safe(w.filter), w.visible.size(), facts);
  else
    w.count_label = total == 0 ? std::string() : facts;
  w.question_focus = 2;
  clamp(w);
}

void type_into_memory_filter(MemoryWindow& w, char32_t c) {
  if (char_count(w.filter) >= kFilterChars) return;
  platform::append_full_lower(w.filter, c);
  filter_memory_rows(w);
}

void paste_into_memory_window(MemoryWindow& w, std::string_view text) {
  if (!w.open) return;
  if (w.form) return paste_into_fact_form(*w.form, text);
  if (w.question_focus != 2) return;
  const std::string_view line = first_pasted_line(text);
  for (std::size_t i = 0; i < line.size();) {
    const char32_t c = platform::decode_utf8_lenient(line, i);
    if (!text_field_is_control(c)) type_into_memory_filter(w, c);
  }
}

void open_memory_window(MemoryPart& memory) {
  MemoryWindow& w = memory.window;
  w.open = true;
  w.form.reset();
  w.filter.clear();
  w.selected = 0;
  w.top = 0;
  (void)memory_window_rows(memory);
}

std::optional<std::string> memory_window_rows(MemoryPart& memory) {
  if (!memory.hub) return std::nullopt;
  MemoryWindow& w = memory.window;
  std::optional<std::string> message;
  if (std::optional<mem::EditOutcome> outcome = mem::take_edit_outcome(*memory.hub)) {
    if (!take_form_outcome(w, *outcome, message)) message = outcome->message;
  }
  if (!w.open) return message;
  const std::int64_t now = now_seconds();
  w.rows.clear();
  for (const mem::MemoryFact& f : mem::list_memory_facts(*memory.hub))
    w.rows.push_back(memory_window_row_of(f, now));
  w.loaded = true;
  w.unreadable = mem::unreadable_memory(*memory.hub).value_or(std::string());
  filter_memory_rows(w);
  if (w.reselect) {
    const auto [scope, key] = std::move(*w.reselect);
    w.reselect.reset();
    for (std::size_t i = 0; i < w.visible.size(); ++i) {
      const MemoryRow& r = w.rows[w.visible[i]];
      if (r.scope == scope && r.stored_key == key) {
        w.selected = i;
        scroll(w);
        break;
      }
    }
  }
  return message;
}

MemoryKeyOutcome memory_window_keys(MemoryPart& memory, KeyEvent key) {
  MemoryWindow& w = memory.window;
  MemoryKeyOutcome out;
  if (w.form) {
    fact_form_keys(memory, key);
  } else if (w.question_focus != 2) {
    question_key(memory, key, out);
  } else {
    memory_window_list_key(memory, key, out);
  }
  return out;
}

bool push_memory_window(MemoryPart& memory, const ScreenState& screen,
                        std::vector<std::string>& rows, std::size_t first_row) {
  MemoryWindow& w = memory.window;
  if (!w.open) return false;
  const Theme& theme = screen.theme;
  const std::size_t width = screen.content_width;
  // The input box, the rule and the status line keep their place under the window.
  const std::size_t left = screen.rows > first_row + 6 ? screen.rows - first_row - 6 : 0;
  if (width < 30 || left < (w.form ? 9u : 6u)) {
    std::string row = theme.style(StyleSlot::dim);
    (void)push_fitted(core::translate("memory: make the window larger; Esc closes"), width, row);
    row += theme.reset;
    rows.push_back(std::move(row));
    return true;
  }
  w.cursor.reset();
  if (w.form) {
    push_fact_form(w, screen, left, first_row, rows);
    return true;
  }
  w.page = std::min(left - 5, std::max<std::size_t>(w.visible.size(), 1));
  clamp(w);
  FrameRows f;
  frame_top_border(theme, f, width, "memory", w.count_label);
  for (std::size_t i = 0; i < w.page; ++i) {
    const std::size_t at = w.top + i;
    if (at < w.visible.size()) {
      push_list_row(theme, w, at, width, f);
    } else if (i == 0 && w.rows.empty() && !w.unreadable.empty()) {
      // An empty list over a store that did not read is no empty memory.
      frame_text_row(w.unreadable, StyleSlot::error, theme, width, f);
    } else if (i == 0) {
      const char* empty =
          !w.rows.empty() ? "no fact matches the filter · Backspace or Esc clears it"
          : w.loaded ? "nothing remembered yet: Ctrl+N writes a fact, and the model keeps its own"
                     : "reading the memory…";
      frame_text_row(empty, StyleSlot::dim, theme, width, f);
    } else {
      frame_text_row("", StyleSlot::text, theme, width, f);
    }
  }
  frame_bottom_border(theme, width, "├", "┤", f);
  if (w.question_focus != 2 && w.question_row < w.rows.size()) {
    const std::size_t room = width > 4 + 2 * 6 + 22 ? width - 4 - 2 * 6 - 22 : 1;
    std::string key;
    (void)push_fitted(w.rows[w.question_row].key, room, key);
    frame_key_row(ConfirmChoice{"delete", w.question_focus == 1}, theme, width, key, f);
  } else {
    const MemoryRow* row = memory_window_selected_row(w);
    frame_text_row(row ? row->meta : std::string(), StyleSlot::dim, theme, width, f);
  }
  frame_dim_text_row(width,
                     core::translate("type to filter · Enter whole · ^N new · ^E edit · Del delete "
                                     "· F1 keys · Esc close"),
                     theme, f);
  frame_bottom_border(theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return true;
}

}  // namespace vx::tui
