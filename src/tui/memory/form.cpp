// The form saves on a thread of the memory service and stays open until the
// outcome comes back: a conflict with a change made elsewhere is shown in it,
// and a second Enter saves over exactly the revision the person was shown.
#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "core/memory/edits.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/memory/window.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace mem = core::memory;

constexpr std::string_view kConflictTail = " · Enter saves yours over it, Esc keeps it";

bool memory_form_is_control(char32_t c) {
  return c < 32 || (c >= 127 && c <= 159);
}

// The text made terminal-safe with each control character a space; the
// cursor at its end. A text longer than the limit stays whole.
TextField form_field_from_text(std::size_t limit, std::string_view text) {
  TextField f;
  f.limit = limit;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = platform::decode_utf8_lenient(text, i);
    if (memory_form_is_control(c))
      f.text += ' ';
    else
      f.text += platform::terminal_safe_text(text.substr(at, i - at)).view();
  }
  f.cursor = f.text.size();
  return f;
}

void save(MemoryPart& memory) {
  FactForm& form = *memory.window.form;
  if (!memory.hub) return;
  mem::RememberRequest r;
  r.key = std::string(platform::trim_unicode_space(form.key.text));
  r.text = std::string(platform::trim_unicode_space(form.text.text));
  r.source = std::string(platform::trim_unicode_space(form.source.text));
  r.scope = form.scope;
  if (form.base) r.edited = mem::EditedFact{form.base->scope, form.base->key, form.base->revision};
  r.overwrite = form.overwrite;
  // A save that cannot start would leave "saving…" for good: it is a failure
  // the person can try again.
  if (!mem::spawn_remember_fact(memory.hub, std::move(r))) {
    form.status =
        core::translate("not saved: no thread could be started for the save; Enter tries again");
    return;
  }
  form.saving = true;
  form.status = core::translate("saving…");
}

TextField* focused_field(FactForm& form) {
  switch (form.focus) {
    case 0:
      return &form.key;
    case 1:
      return &form.text;
    case 2:
      return &form.source;
    default:
      return nullptr;
  }
}

// Rows of at most `cols` columns: each ends after the last space that fits
// (unless that space begins the row), else at the width. Byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> wrap(std::string_view text, std::size_t cols) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start, used = 0, cut = start, after_space = 0;
    while (i < text.size()) {
      const std::size_t at = i;
      const char32_t c = platform::decode_utf8_lenient(text, i);
      const std::size_t w = static_cast<std::size_t>(std::max(char_width(c), 0));
      if (used + w > cols) break;
      used += w;
      cut = i;
      if (c == ' ' && at != start) after_space = i;
    }
    const std::size_t end = i >= text.size() ? text.size() : after_space != 0 ? after_space : cut;
    if (end <= start) {
      // A character wider than the row: it takes a row of its own.
      std::size_t one = start;
      (void)platform::decode_utf8_lenient(text, one);
      out.emplace_back(start, one);
      start = one;
      continue;
    }
    out.emplace_back(start, end);
    start = end;
  }
  if (out.empty()) out.emplace_back(0, 0);
  return out;
}

std::size_t columns_of(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();)
    n += static_cast<std::size_t>(std::max(char_width(platform::decode_utf8_lenient(text, i)), 0));
  return n;
}

// A field row; returns the cursor's column within the row when it shows one.
std::optional<std::size_t> field_row(const Theme& theme, std::size_t width, std::string_view label,
                                     bool focused, std::string_view text, std::size_t cursor,
                                     bool follow_cursor, FrameRows& f) {
  const std::size_t room = width - 12;
  std::size_t from = 0;
  if (follow_cursor) {
    // Characters drop off the left until the cursor stands within the row.
    while (from < cursor && columns_of(text.substr(from, cursor - from)) > width - 13) {
      (void)platform::decode_utf8_lenient(text, from);
    }
  }
  std::string& row = frame_field_start(width, label, focused, theme, f);
  const std::size_t used = push_fitted(text.substr(from), room, row);
  frame_row_end(room - used, theme, row);
  if (!follow_cursor) return std::nullopt;
  return 10 + columns_of(text.substr(from, cursor - from));
}

}  // namespace

FactForm new_fact_form(std::uint8_t scope) {
  FactForm form;
  form.source.text = "person";
  form.source.cursor = form.source.text.size();
  form.scope = scope;
  form.title = core::translate("memory · a new fact");
  return form;
}

FactForm fill_fact_form(std::uint8_t scope, std::string_view key, std::uint32_t revision,
                        std::string_view text, std::string_view source) {
  FactForm form = new_fact_form(scope);
  form.key = form_field_from_text(100, key);
  const std::string line = fact_one_line(text);
  form.text = form_field_from_text(600, line);
  form.source = form_field_from_text(240, source);
  form.base = FactForm::Base{std::string(key), scope, revision};
  form.focus = 1;
  form.title = fmt::format(fmt::runtime(core::translate("memory · edit {} (revision {})")),
                           platform::terminal_safe_text(key).view(), revision);
  return form;
}

bool take_form_outcome(MemoryWindow& w, const core::memory::EditOutcome& outcome,
                       std::optional<std::string>& flash) {
  if (!w.form || !w.form->saving) return false;
  FactForm& form = *w.form;
  form.saving = false;
  if (outcome.done) {
    w.reselect.emplace(form.scope, mem::lower_key(form.key.text));
    flash = outcome.message;
    w.form.reset();
    return true;
  }
  const std::string sentence = platform::terminal_safe_text(outcome.message).str();
  if (outcome.key_taken && outcome.conflict_revision) {
    form.status = sentence + std::string(kConflictTail);
    form.overwrite = outcome.conflict_revision;
  } else if (outcome.conflict_revision && form.base) {
    form.status = sentence + std::string(kConflictTail);
    form.base->revision = *outcome.conflict_revision;
  } else {
    form.status = sentence;
  }
  return true;
}

void fact_form_keys(MemoryPart& memory, KeyEvent key) {
  MemoryWindow& w = memory.window;
  FactForm& form = *w.form;
  const KeyKind k = key.kind();
  const bool plain = key.mods == 0;
  if (k == KeyKind::Enter && plain) {
    if (!form.saving) save(memory);
    return;
  }
  if (k == KeyKind::Esc && plain) {
    w.form.reset();
    return;
  }
  if ((k == KeyKind::Tab && plain) || (k == KeyKind::Down && plain)) {
    form.focus = static_cast<std::uint8_t>((form.focus + 1) % 4);
    return;
  }
  if ((k == KeyKind::Tab && key.mods == kShift) || (k == KeyKind::Up && plain)) {
    form.focus = static_cast<std::uint8_t>((form.focus + 3) % 4);
    return;
  }
  if (form.saving) return;
  if (form.focus == 3) {
    if (k == KeyKind::Left || k == KeyKind::Right || (k == KeyKind::Char && key.ch() == ' '))
      form.scope = form.scope == mem::kProjectScope ? mem::kGlobalScope : mem::kProjectScope;
    return;
  }
  if (TextField* field = focused_field(form)) (void)text_field_key(*field, key);
}

void paste_into_fact_form(FactForm& form, std::string_view text) {
  if (form.saving) return;
  if (TextField* field = focused_field(form)) paste_into_field(*field, text);
}

void push_fact_form(MemoryWindow& w, const ScreenState& screen, std::size_t rows_left,
                    std::size_t first_row, std::vector<std::string>& rows) {
  FactForm& form = *w.form;
  const Theme& theme = screen.theme;
  const std::size_t width = screen.content_width;
  const bool tall = rows_left >= 14;
  form.text_rows = tall ? 4 : 1;
  form.hint_rows = tall ? 3 : 1;
  std::optional<std::pair<std::size_t, std::size_t>> cursor;
  FrameRows f;
  frame_top_border(theme, f, width, form.title, "");
  auto place = [&](std::optional<std::size_t> column) {
    if (column) cursor.emplace(f.index - 1, *column);
  };
  place(field_row(theme, width, "key", form.focus == 0, form.key.text, form.key.cursor,
                  form.focus == 0, f));
  // The text box keeps the cursor's row in view.
  const std::size_t cols = width - 12;
  const auto lines = wrap(form.text.text, cols);
  std::size_t cursor_line = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].first <= form.text.cursor) cursor_line = i;
  const std::size_t first = cursor_line + 1 > form.text_rows ? cursor_line + 1 - form.text_rows : 0;
  for (std::size_t i = 0; i < form.text_rows; ++i) {
    const std::size_t at = first + i;
    std::string_view piece;
    if (at < lines.size())
      piece = std::string_view(form.text.text)
                  .substr(lines[at].first, lines[at].second - lines[at].first);
    std::string& row = frame_field_start(width, i == 0 ? "text" : "", form.focus == 1, theme, f);
    const std::size_t used = push_fitted(piece, cols, row);
    frame_row_end(cols - used, theme, row);
    if (form.focus == 1 && at == cursor_line && at < lines.size()) {
      cursor.emplace(f.index - 1, 10 + columns_of(std::string_view(form.text.text)
                                                      .substr(lines[at].first,
                                                              form.text.cursor - lines[at].first)));
    }
  }
  place(field_row(theme, width, "source", form.focus == 2, form.source.text, form.source.cursor,
                  form.focus == 2, f));
  {
    std::string& row = frame_field_start(width, "scope", form.focus == 3, theme, f);
    const std::size_t used =
        push_fitted(form.scope == mem::kGlobalScope ? "global · every project's (Space: project)"
                                                    : "project · this directory's (Space: global)",
                    cols, row);
    frame_row_end(cols - used, theme, row);
  }
  frame_bottom_border(theme, width, "├", "┤", f);
  std::string hint = form.status;
  StyleSlot style = form.saving ? StyleSlot::dim : StyleSlot::error;
  if (hint.empty()) {
    style = StyleSlot::dim;
    hint = form.base
               ? "a new key renames the fact; the scope moves it to the other store"
               : "a key is area.topic (build.musl); the text one assertion; secrets are never kept";
  }
  const auto hint_lines = wrap(hint, width - 4);
  for (std::size_t i = 0; i < form.hint_rows; ++i) {
    std::string_view piece;
    if (i < hint_lines.size()) {
      const std::size_t end = i + 1 == form.hint_rows ? hint.size() : hint_lines[i].second;
      piece = std::string_view(hint).substr(hint_lines[i].first, end - hint_lines[i].first);
    }
    frame_text_row(piece, style, theme, width, f);
  }
  frame_dim_text_row(
      width, core::translate("Tab ↑↓ field · Space ←→ scope · Enter save · Esc back"), theme, f);
  frame_bottom_border(theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  if (cursor)
    w.cursor.emplace(first_row + cursor->first, cursor->second);
  else
    w.cursor.reset();
}

}  // namespace vx::tui
