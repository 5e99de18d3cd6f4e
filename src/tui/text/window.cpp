// The window keeps the pager's rows per width, so a long transcript is
// folded once per width, not once per frame.
#include "tui/text/window.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/agents/subagent_window.h"
#include "tui/app/screen.h"
#include "tui/commands/calls.h"
#include "tui/git/calls.h"
#include "tui/input/editor.h"
#include "tui/input/text_field.h"
#include "tui/render/markdown.h"
#include "tui/term/fold.h"
#include "tui/term/select.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

void ensure_rows(Pager& p, std::size_t width) {
  if (p.rows_width != width) {
    p.row_counts.clear();
    p.rows_width = width;
  }
  while (p.row_counts.size() < p.lines.size()) {
    std::size_t n = 0;
    pager_line_rows(p.lines[p.row_counts.size()].text, width,
                    [&](std::string_view, std::size_t) { ++n; });
    p.row_counts.push_back(n);
  }
  p.total_rows = 0;
  for (std::size_t n : p.row_counts) p.total_rows += n;
}

std::size_t rows_before(const Pager& p, std::size_t line) {
  std::size_t rows = 0;
  for (std::size_t i = 0; i < line && i < p.row_counts.size(); ++i) rows += p.row_counts[i];
  return rows;
}

std::size_t last_page(const Pager& p) {
  return p.total_rows > p.page_rows ? p.total_rows - p.page_rows : 0;
}

// A boxed row: "│ " text padded to the inner width " │", in the dim frame.
std::string boxed(const Theme& theme, std::string_view styled_text, std::size_t inner) {
  const std::string_view dim = theme.style(StyleSlot::dim);
  std::string row(dim);
  row += "│ ";
  row += theme.reset;
  const CutResult cut = cut_styled_row(styled_text, inner);
  row += cut.kept;
  row += theme.reset;
  if (cut.reset_needed && theme.reset.empty()) row += "\x1b[0m";
  row.append(inner - std::min<std::size_t>(cut.columns, inner), ' ');
  row += dim;
  row += " │";
  row += theme.reset;
  return row;
}

std::string rule(const Theme& theme, std::string_view left, std::string_view label,
                 std::string_view right, std::size_t width) {
  std::string row(theme.style(StyleSlot::dim));
  row += left;
  std::size_t used = 1;
  if (!label.empty() && width > 6) {
    row += "─ ";
    std::string safe;
    platform::push_terminal_safe(label, safe);
    used += 2 + push_fitted(safe, width - 6, row);
    row += ' ';
    ++used;
  }
  for (; used + 1 < width; ++used) row += "─";
  row += right;
  row += theme.reset;
  return row;
}

void close_part(TextPart& text) {
  text.pager.open = false;
  text.pager.scroll = 0;
  text.pager.finding = false;
  text.top_line.reset();
}

void text_window_close_window(App& app) {
  close_part(app.text);
  screen_forget(app);
  // A diff or a commit opened from the git window goes back to it.
  if (app.text.pager.kind == kPagerGit && app.git) return_to_git_window(*app.git);
}

}  // namespace

void show_file_excerpt(TextPart& part, ScreenState& screen, std::string_view title,
                       std::string_view body) {
  std::string name(title);
  std::optional<std::uint64_t> target;
  if (const std::size_t colon = title.rfind(':'); colon != std::string_view::npos) {
    target = read_decimal(title.substr(colon + 1));
    name.assign(title.substr(0, colon));
  }
  std::string shown = name;
  if (target) {
    shown += ':';
    push_decimal(*target, shown);
  }
  const std::size_t nl = body.find('\n');
  const std::uint64_t first = read_decimal(body.substr(0, nl)).value_or(1);
  const std::string_view text =
      nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
  open_pager(part.pager, kPagerFile, shown, {});
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; nl != std::string_view::npos && at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty()) {
    part.pager.lines.push_back({std::string(core::translate("(empty)")), StyleSlot::dim});
  }
  const std::size_t width = decimal_width(first + (lines.empty() ? 0 : lines.size() - 1));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t n = first + i;
    std::string row(width - decimal_width(n), ' ');
    push_decimal(n, row);
    row += "  ";
    std::string expanded;
    for (char c : lines[i]) {
      if (c == '\t')
        expanded += "    ";
      else
        expanded += c;
    }
    platform::push_terminal_safe(expanded, row);
    part.pager.lines.push_back(
        {std::move(row), target && *target == n ? StyleSlot::selected : StyleSlot::text});
  }
  part.top_line.reset();
  if (target && *target >= first) part.top_line = static_cast<std::size_t>(*target - first);
  screen_forget(screen);
}

void show_file_result(App& app, const FileExcerpt& result) {
  if (result.error) {
    push_notice(app, *result.error, StyleSlot::error);
    return;
  }
  show_file_excerpt(app.text, app.screen, result.title, result.body);
}

namespace {

// An answer as the whole-text log keeps it: plain lines, but a labelled line
// ("GOAL: done", "CHECK: …") outside a code block keeps its styles, as the
// transcript draws it.
void pager_push_answer(Pager& pager, std::string_view text, const Theme& theme) {
  bool in_code = false;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::string_view body = platform::trim_unicode_space(line);
    PagerLine& row = pager.lines.emplace_back();
    if (body.starts_with("```")) in_code = !in_code;
    if (in_code || body.starts_with("```") || !markdown_labelled_line(line, theme, row.text))
      platform::push_terminal_safe(line, row.text);
    if (end == text.size()) break;
  }
}

}  // namespace

void pager_push_log_entry(Pager& pager, std::uint8_t kind, std::string_view text, bool& first,
                          const Theme& theme) {
  struct Form {
    std::string_view head, rest;
    StyleSlot style;
    bool blank_before;
  };
  static constexpr Form kForms[] = {
      {"› ", "  ", StyleSlot::prompt, true}, {"∗ ", "  ", StyleSlot::dim, false},
      {"", "", StyleSlot::text, true},       {"● ", "  ", StyleSlot::heading, true},
      {"  ", "  ", StyleSlot::dim, false},   {"  ", "  ", StyleSlot::error, false},
      {"  ", "  ", StyleSlot::dim, false},   {"", "", StyleSlot::warn, false},
      {"◆ ", "┃ ", StyleSlot::peer, true},   {"● ", "  ", StyleSlot::peer, true},
      {"", "", StyleSlot::text, false},      {"", "", StyleSlot::added, false},
  };
  if (kind >= std::size(kForms) || kind == kWholeConversationBreak) return;
  const Form& f = kForms[kind];
  if (f.blank_before && first) pager.lines.push_back({});
  first = true;
  if (kind == kWholeAnswer) {
    pager_push_answer(pager, text, theme);
    return;
  }
  if (kind != kWholeAnswers) {
    pager_push_lines(pager, text, f.style, f.head, f.rest);
    return;
  }
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    StyleSlot style = StyleSlot::dim;
    if (!line.empty() && (line[0] == '+' || line[0] == '-' || line[0] == ' ')) {
      style = line[0] == '+'   ? StyleSlot::added
              : line[0] == '-' ? StyleSlot::removed
                               : StyleSlot::dim;
      line.remove_prefix(1);
    }
    pager_push_lines(pager, line, style, "  ", "  ");
  }
}

void open_transcript_pager(TextPart& text, ScreenState& screen) {
  open_pager(text.pager, kPagerTranscript, {}, {});
  bool first = false;
  for (const WholeTextEntry& e : whole_text_log(screen).entries) {
    pager_push_log_entry(text.pager, e.kind, e.text(), first, screen.theme);
  }
  text.pager.scroll_to_end = true;
  text.top_line.reset();
  screen_forget(screen);
}

void paste_into_text_part(TextPart& text, std::string_view pasted) {
  Pager& p = text.pager;
  if (!p.open) return;
  if (!p.finding) {
    if (p.kind == kPagerJob || p.kind == kPagerGit) return;
    p.finding = true;
    p.query.clear();
  }
  const std::string_view line = first_pasted_line(pasted);
  for (std::size_t i = 0; i < line.size();) {
    const char32_t c = platform::decode_utf8_lenient(line, i);
    if (!text_field_is_control(c)) platform::append_utf8(p.query, c);
  }
  pager_set_hint(p);
}

TextKey text_part_key(TextPart& text, KeyEvent key) {
  Pager& p = text.pager;
  const KeyKind kind = key.kind();
  if (p.finding) {
    if (kind == KeyKind::Enter) {
      p.finding = false;
      if (!p.query.empty()) (void)find_next_match(p, FindDirection::forwards);
    } else if (kind == KeyKind::Esc) {
      p.finding = false;
      p.query.clear();
    } else if (kind == KeyKind::Backspace) {
      if (!p.query.empty()) {
        std::size_t end = p.query.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(p.query[end]) & 0xC0) == 0x80) --end;
        p.query.resize(end);
      }
    } else if (kind == KeyKind::Char && (key.mods & (kCtrl | kAlt)) == 0) {
      platform::append_utf8(p.query, key.ch());
    } else {
      return TextKey::taken;
    }
    pager_set_hint(p);
    return TextKey::taken;
  }
  const std::size_t page = std::max<std::size_t>(p.page_rows, 1);
  auto down = [&](std::size_t n) { p.scroll = std::min(p.scroll + n, last_page(p)); };
  auto up = [&](std::size_t n) { p.scroll = p.scroll > n ? p.scroll - n : 0; };
  // Scrolling takes the keys with any modifiers.
  switch (kind) {
    case KeyKind::Up:
      up(1);
      return TextKey::taken;
    case KeyKind::Down:
      down(1);
      return TextKey::taken;
    case KeyKind::WheelBack:
      up(3);
      return TextKey::taken;
    case KeyKind::WheelForward:
      down(3);
      return TextKey::taken;
    case KeyKind::PageUp:
      up(page);
      return TextKey::taken;
    case KeyKind::PageDown:
      down(page);
      return TextKey::taken;
    case KeyKind::Home:
      p.scroll = 0;
      return TextKey::taken;
    case KeyKind::End:
      p.scroll = last_page(p);
      return TextKey::taken;
    default:
      break;
  }
  const std::uint8_t mods = key.mods;
  const bool is_char = kind == KeyKind::Char;
  const char32_t ch = is_char ? key.ch() : 0;
  auto close = [&](TextKey how) {
    close_part(text);
    return how;
  };
  auto find_with = [&](char32_t c) {
    p.finding = true;
    p.query.clear();
    if (c != 0) platform::append_utf8(p.query, c);
    pager_set_hint(p);
    return TextKey::taken;
  };
  // A job's output and a diff are read, not searched letter by letter, and
  // go back where they came from with Esc or q alone.
  const bool letters_search = p.kind != kPagerJob && p.kind != kPagerGit;
  if (is_char && ((mods == kCtrl && ch == 'f') || (mods == 0 && ch == '/'))) return find_with(0);
  if (is_char && !p.query.empty()) {
    if (ch == 'n' && mods == 0) {
      (void)find_next_match(p, FindDirection::forwards);
      return TextKey::taken;
    }
    if (ch == 'N') {
      (void)find_next_match(p, FindDirection::backwards);
      return TextKey::taken;
    }
    if (ch == 'n' && (mods & (kCtrl | kAlt)) != 0) return close(TextKey::passed);
  }
  // F1 puts the text away as it brought the key table up; F4 closes the
  // session's window it opened.
  if (kind == KeyKind::Function &&
      (key.number() == 1 || (key.number() == 4 && p.kind == kPagerSession)))
    return close(TextKey::closed);
  const bool white = is_char && platform::is_unicode_space(ch);
  if (mods == 0) {
    if (white) return TextKey::taken;
    if (kind == KeyKind::Esc || (is_char && ch == 'q')) return close(TextKey::closed);
    if (kind == KeyKind::Enter) return letters_search ? close(TextKey::closed) : TextKey::taken;
    if (is_char) return letters_search ? find_with(ch) : TextKey::taken;
  }
  if (mods == kShift) {
    if (kind == KeyKind::Esc) return close(TextKey::closed);
    if (kind == KeyKind::Enter) return letters_search ? close(TextKey::closed) : TextKey::taken;
    if (is_char && !white) return letters_search ? find_with(ch) : TextKey::taken;
  }
  // Every other key puts the text away and does what it does on the main
  // screen: Tab, an arrow across, Ctrl+C, another window's F key.
  return close(TextKey::passed);
}

KeyOutcome text_window_keys(App& app, KeyEvent key) {
  const Pager& p = app.text.pager;
  const KeyKind kind = key.kind();
  // A subagent's window: Delete stops it, "t" puts a letter to it on the input line.
  if (!p.finding && p.kind == kPagerSubagent && key.mods == 0) {
    if (const std::optional<std::uint64_t> n = shown_subagent(app)) {
      std::string number;
      push_decimal(*n, number);
      if (kind == KeyKind::Delete) return agents_command(app, "stop " + number);
      const SubagentEntry* s = subagent_by_number(app, *n);
      if (kind == KeyKind::Char && key.ch() == 't' && s != nullptr && s->state == 0 &&
          s->type != "advisor") {
        text_window_close_window(app);
        set_input_text(app, "/agents " + number + " tell ");
        return OutDone{};
      }
    }
  }
  switch (text_part_key(app.text, key)) {
    case TextKey::taken:
      return OutDone{};
    case TextKey::closed:
      text_window_close_window(app);
      return OutDone{};
    case TextKey::passed:
      text_window_close_window(app);
      break;
  }
  return std::nullopt;
}

void text_window_frame(TextPart& text, ScreenState& screen, bool top_taken) {
  Pager& p = text.pager;
  // The session's header and the notices are drawn across the screen's top row: the window
  // starts under it, so that its border and title stay in view.
  const std::size_t top = top_taken && screen.rows > 1 ? 1 : 0;
  const std::size_t height =
      std::max<std::size_t>(std::max<std::uint16_t>(screen.rows, 1) - top, 1);
  const std::size_t width = std::max<std::uint16_t>(screen.content_width, 1);
  const std::size_t inner = width > 4 ? width - 4 : 1;
  if (p.width != inner) p.scroll = 0;
  p.width = inner;
  p.window_rows = height;
  p.page_rows = height > 4 ? height - 4 : 1;
  ensure_rows(p, inner);
  if (text.top_line) {
    p.scroll = rows_before(p, *text.top_line);
    text.top_line.reset();
  }
  if (p.scroll_to_end) {
    p.scroll = last_page(p);
    p.scroll_to_end = false;
  }
  p.scroll = std::min(p.scroll, last_page(p));

  std::vector<std::string> rows;
  rows.reserve(height + top);
  if (top) rows.emplace_back();
  rows.push_back(rule(screen.theme, "╭", p.title, "╮", width));
  // Skip to the line holding the first shown row.
  std::size_t line = 0, row_no = 0;
  while (line < p.lines.size() && row_no + p.row_counts[line] <= p.scroll) {
    row_no += p.row_counts[line++];
  }
  std::size_t skip = p.scroll - row_no;
  for (; line < p.lines.size() && rows.size() < top + 1 + p.page_rows; ++line) {
    const std::string style(screen.theme.style(p.lines[line].style));
    // Continuation rows stand under the explanation they continue.
    pager_line_rows(p.lines[line].text, inner, [&](std::string_view r, std::size_t indent) {
      if (skip > 0) {
        --skip;
        return;
      }
      if (rows.size() >= top + 1 + p.page_rows) return;
      rows.push_back(boxed(screen.theme, std::string(indent, ' ') + style + std::string(r), inner));
    });
  }
  while (rows.size() < top + 1 + p.page_rows) rows.push_back(boxed(screen.theme, {}, inner));
  rows.push_back(rule(screen.theme, "├", {}, "┤", width));
  std::string hint(screen.theme.style(StyleSlot::dim));
  hint += p.hint;
  rows.push_back(boxed(screen.theme, hint, inner));
  rows.push_back(rule(screen.theme, "╰", {}, "╯", width));
  rows.resize(height + top);
  screen.frame_rows = std::move(rows);
  screen.frame_rows_used = screen.frame_rows.size();
  screen.rows_above_input = 0;
  screen.cursor_row = height + top - 1;
  screen.cursor_column = 0;
}

}  // namespace vx::tui
