// The books window: its requests to the books worker, its keys and its frame rows. A choice
// stays in the window until Enter; nothing reaches books.toml before the service applies it.
#include "tui/books/window.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/input/text_field.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

// A shelf path longer than this is no path anyone types.
constexpr std::size_t kPromptBytes = 4095;

bool books_window_is_group(const BooksRow& r) {
  return r.kind != BooksRowKind::Book;
}

bool is_char(KeyEvent key, char32_t c) {
  return key.kind() == KeyKind::Char && key.mods == 0 && key.ch() == c;
}

void toggle_selected(BooksWindow& w) {
  if (w.selected >= w.visible.size()) return;
  const std::size_t at = w.visible[w.selected];
  const std::size_t end = books_window_is_group(w.rows[at]) ? w.rows[at].subtree_end : at + 1;
  bool any_off = false;
  for (std::size_t i = at; i < end; ++i)
    any_off |= !books_window_is_group(w.rows[i]) && !w.rows[i].chosen;
  for (std::size_t i = at; i < end; ++i)
    if (!books_window_is_group(w.rows[i])) w.rows[i].chosen = any_off;
  recount_books(w);
}

void fold_selected(BooksWindow& w) {
  if (w.selected >= w.visible.size()) return;
  BooksRow& r = w.rows[w.visible[w.selected]];
  if (books_window_is_group(r) && r.expanded) {
    r.expanded = false;
    books_visible_rows(w);
    return;
  }
  if (!r.has_parent) return;
  const auto it = std::find(w.visible.begin(), w.visible.end(), r.parent);
  if (it != w.visible.end()) w.selected = static_cast<std::size_t>(it - w.visible.begin());
}

void unfold_selected(BooksWindow& w) {
  if (w.selected >= w.visible.size()) return;
  BooksRow& r = w.rows[w.visible[w.selected]];
  if (!books_window_is_group(r)) return;
  if (!r.expanded) {
    r.expanded = true;
    books_visible_rows(w);
  } else if (w.selected + 1 < w.visible.size()) {
    ++w.selected;
  }
}

void prompt_key(BooksWindow& w, KeyEvent key) {
  std::string& text = *w.prompt;
  const KeyKind k = key.kind();
  if (k == KeyKind::Char && (key.mods & ~kShift) == 0) {
    const char32_t c = key.ch();
    if (c >= 32 && !(c >= 127 && c <= 159) && text.size() <= kPromptBytes)
      platform::append_utf8(text, c);
  } else if (k == KeyKind::Char && key.mods == kCtrl && key.ch() == 'u') {
    text.clear();
  } else if (k == KeyKind::Backspace ||
             (k == KeyKind::Char && key.mods == kCtrl && key.ch() == 'h')) {
    if (!text.empty()) text.resize(char_start_before(text, text.size()));
  } else if (k == KeyKind::Enter) {
    const std::string path(platform::trim_unicode_space(text));
    w.prompt.reset();
    // A refusal is silent here: the footer already tells of the change under way.
    if (!path.empty()) (void)request_books_shelf(w, path);
  } else if (k == KeyKind::Esc) {
    w.prompt.reset();
  }
}

void push_tree_row(const Theme& theme, const BooksWindow& w, std::size_t at, std::size_t width,
                   FrameRows& f) {
  const BooksRow& r = w.rows[w.visible[at]];
  const bool selected = at == w.selected;
  const std::size_t inner = width - 4;
  // Inner widths below 2 do not occur: the window needs 30 columns.
  std::string& row = frame_list_row_start(theme, selected, f);
  std::size_t used = 2;
  row += theme.style(StyleSlot::text);
  std::string lead(2 * std::min<std::size_t>(r.depth, 6), ' ');
  if (w.has_groups) lead += !books_window_is_group(r) ? "  " : r.expanded ? "▾ " : "▸ ";
  lead += r.mark;
  used += push_fitted(lead, inner - used, row);
  if (r.kind == BooksRowKind::Collection) {
    row += theme.style(StyleSlot::heading);
    used += push_fitted(r.display_label, inner - used, row);
    row += theme.reset;
    if (selected) row += theme.style(StyleSlot::selected);
  } else {
    used += push_fitted(r.display_label, inner - used, row);
  }
  frame_row_end(inner - used, theme, row);
}

struct Footer {
  std::string text;
  StyleSlot slot = StyleSlot::dim;
};

Footer footer_of(const BooksWindow& w) {
  if (w.prompt)
    return {
        "Enter \u2014 set the shelf \u00b7 Esc \u2014 back \u00b7 Ctrl+U \u2014 clear \u00b7 "
        "off \u2014 no shelf"};
  if (w.word == BooksWord::Applying) return {"turning the books on…"};
  if (w.word == BooksWord::Error) return {w.error, StyleSlot::error};
  if (w.word == BooksWord::Reading && !w.visible.empty()) return {"reading the shelf…"};
  if (w.loaded && w.read_pending)
    return {"loading online libraries… \u00b7 Space on/off \u00b7 Enter apply \u00b7 Esc close"};
  return {
      std::string(core::translate("↑↓ choose · →← open/fold · Space on/off · Enter apply · s "
                                  "shelf · r read again · Esc close"))};
}

// A text folded at the window's inner width into `rows` rows at most; the last row that fits
// takes the rest, cut with "…".
void push_folded_text(std::string_view text, StyleSlot slot, std::size_t rows, const Theme& theme,
                      std::size_t width, FrameRows& f) {
  std::size_t pushed = 0;
  fold_line(text, width - 4, [&](std::size_t start, std::size_t end, std::size_t) {
    if (pushed >= rows) return;
    const std::string_view row =
        text.substr(start, ++pushed == rows ? std::string_view::npos : end - start);
    frame_text_row(row, slot, theme, width, f);
  });
}

}  // namespace

BooksWindow new_books_window(std::string library) {
  BooksWindow w;
  w.library = std::move(library);
  w.title = fmt::format("books \u00b7 {}", platform::terminal_safe_text(w.library).view());
  return w;
}

bool books_window_open(const std::optional<BooksWindow>& books) {
  return books && books->open;
}

void scroll_books_view(BooksWindow& w) {
  const std::size_t n = w.visible.size();
  w.selected = std::min(w.selected, n == 0 ? 0 : n - 1);
  w.top = list_top_in_view(w.top, w.selected, n, w.page);
}

void open_books_view(BooksWindow& w) {
  w.open = true;
  w.selected = 0;
  w.top = 0;
  if (w.word != BooksWord::Applying) {
    for (BooksRow& r : w.rows)
      r.chosen =
          !books_window_is_group(r) && std::find(w.on.begin(), w.on.end(), r.name) != w.on.end();
    refresh_books_tree(w, nullptr);
  }
  if (!w.loaded && !w.read_pending && w.word != BooksWord::Reading)
    (void)send_books_request(w, BooksRead{});
}

bool send_books_request(BooksWindow& w, BooksRequest request) {
  if (!w.entry) return false;
  const bool apply = std::holds_alternative<BooksApply>(request);
  const bool read = std::holds_alternative<BooksRead>(request);
  const std::uint64_t generation = apply ? w.generation : w.generation + 1;
  if (!w.entry(generation, std::move(request))) {
    w.word = BooksWord::Error;
    w.error = "no thread could be started for the books";
    return false;
  }
  w.generation = generation;
  if (apply) {
    ++w.applies;
    w.word = BooksWord::Applying;
  } else if (read) {
    w.read_pending = true;
    w.apply_mark = w.applies;
    w.word = w.loaded ? BooksWord::Ready : BooksWord::Reading;
  } else {
    w.read_pending = false;
    w.word = BooksWord::Reading;
  }
  w.error.clear();
  return true;
}

bool request_books_shelf(BooksWindow& w, std::string_view path) {
  if (w.word == BooksWord::Applying || (w.word == BooksWord::Reading && !w.read_pending))
    return false;
  w.loaded = false;
  w.rows.clear();
  w.visible.clear();
  w.has_groups = false;
  (void)send_books_request(w, BooksSetShelf{std::string(path)});
  return true;
}

std::vector<std::string> chosen_book_names(const std::vector<BooksRow>& rows) {
  std::vector<std::string> names;
  for (const BooksRow& r : rows)
    if (!books_window_is_group(r) && r.chosen) names.push_back(r.name);
  return names;
}

void books_shelf_prompt_line(BooksWindow& w) {
  w.prompt_line = "shelf: ";
  if (w.prompt) platform::push_terminal_safe(*w.prompt, w.prompt_line);
  w.prompt_line += "▏";
}

void paste_into_books_window(BooksWindow& w, std::string_view text) {
  if (!w.prompt) return;
  const std::string_view line = first_pasted_line(text);
  for (std::size_t i = 0; i < line.size();)
    prompt_key(w, char_key(platform::decode_utf8_lenient(line, i)));
  books_shelf_prompt_line(w);
}

bool books_window_keys(BooksWindow& w, KeyEvent key) {
  if (w.prompt) {
    prompt_key(w, key);
    books_shelf_prompt_line(w);
    return false;
  }
  const KeyKind k = key.kind();
  const bool plain = key.mods == 0;
  const bool reading = w.word == BooksWord::Reading;
  const bool busy = reading || w.word == BooksWord::Applying;
  if (is_char(key, ' ')) {
    if (!busy || reading) toggle_selected(w);
  } else if (is_char(key, 's')) {
    if (!busy && !w.read_pending) {
      w.prompt = w.shelf_path.value_or("");
      books_shelf_prompt_line(w);
    }
  } else if (is_char(key, 'r')) {
    if (!busy && !w.read_pending) (void)send_books_request(w, BooksRead{});
  } else if (k == KeyKind::Enter && plain) {
    if (!busy && w.loaded) (void)send_books_request(w, BooksApply{chosen_book_names(w.rows)});
  } else if (k == KeyKind::Esc && plain) {
    w.open = false;
  } else if (k == KeyKind::Left && plain) {
    fold_selected(w);
  } else if (k == KeyKind::Right && plain) {
    unfold_selected(w);
  } else if (k == KeyKind::Function && plain && key.number() == 1) {
    return true;
  } else {
    (void)move_paged_selection(k, w.visible.size(), w.page, w.selected);
  }
  scroll_books_view(w);
  return false;
}

void books_window_click(BooksWindow& w, std::size_t line) {
  // The shelf prompt stands on the first row; it takes typed keys, not clicks.
  if (w.prompt || line == 0 || line > w.page) return;
  const std::size_t at = w.top + line - 1;
  if (at >= w.visible.size()) return;
  w.selected = at;
  BooksRow& r = w.rows[w.visible[at]];
  if (books_window_is_group(r)) {
    r.expanded = !r.expanded;
    books_visible_rows(w);
  }
}

bool draw_books_window(BooksWindow& w, const ScreenState& screen, std::vector<std::string>& rows,
                       std::size_t first_row) {
  if (!w.open) return false;
  const Theme& theme = screen.theme;
  const std::size_t width = screen.content_width;
  // The input box, the rule and the status line keep their place under the window.
  const std::size_t left = screen.rows > first_row + 6 ? screen.rows - first_row - 6 : 0;
  if (width < 30 || left < 5) {
    std::string row = theme.style(StyleSlot::dim);
    (void)push_fitted("books: make the window larger; Esc closes", width, row);
    row += theme.reset;
    rows.push_back(std::move(row));
    return true;
  }
  // The reason the online half is missing stands under the tree, folded, in the rows the tree
  // can spare (it keeps one at least).
  const std::size_t inner = width - 4;
  const std::size_t note_rows = w.online_note.empty() || w.read_pending || left <= 5
                                    ? 0
                                    : std::min(folded_rows(w.online_note, inner), left - 5);
  // The footer folds too, so that a long refusal (the first opening, with no shelf set, says
  // what to press at its end) is read whole; it also leaves the tree one row at least.
  const Footer footer = footer_of(w);
  const std::size_t footer_rows = std::min(folded_rows(footer.text, inner), left - 4 - note_rows);
  w.page = std::min(left - 3 - note_rows - footer_rows, std::max<std::size_t>(w.visible.size(), 1));
  scroll_books_view(w);
  FrameRows f;
  frame_top_border(theme, f, width, w.title, w.loaded ? std::string_view(w.count_label) : "");
  for (std::size_t i = 0; i < w.page; ++i) {
    const std::size_t at = w.top + i;
    if (i == 0 && w.prompt) {
      frame_text_row(w.prompt_line, StyleSlot::prompt, theme, width, f);
    } else if (at < w.visible.size()) {
      push_tree_row(theme, w, at, width, f);
    } else if (i == 0 && w.visible.empty()) {
      const char* empty = w.word == BooksWord::Reading ? "reading the shelf…"
                          : w.loaded                   ? "the shelf has no books"
                                                       : "";
      frame_text_row(empty, StyleSlot::dim, theme, width, f);
    } else {
      frame_text_row("", StyleSlot::text, theme, width, f);
    }
  }
  push_folded_text(w.online_note, StyleSlot::dim, note_rows, theme, width, f);
  frame_bottom_border(theme, width, "├", "┤", f);
  push_folded_text(footer.text, footer.slot, footer_rows, theme, width, f);
  frame_bottom_border(theme, width, "└", "┘", f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
  return true;
}

}  // namespace vx::tui
