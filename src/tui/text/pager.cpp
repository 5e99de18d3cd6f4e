// The pager's record, its filling, its hint and its search. Drawing and keys live with the
// screen composition and the key handler; the wrapped rows are shared with them through
// pager_line_rows so that the search lands where the drawing shows the text.
#include "tui/text/pager.h"

#include <array>
#include <charconv>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

constexpr std::array<std::string_view, kPagerKinds> kDefaultTitles{
    "commands of the session",
    "keys",
    "what the model may call",
    "subagents",
    "MCP servers",
    "context",
    "usage",
    "permissions",
    "transcript",
    "session",
    "goal",
    "changes",
    "file",
    "subagent",
    "job",
    "git",
    "memory",
    "schedule",
    "skills",
};

// A hang indent is looked for among the first characters of a line only: a double space
// further right is part of the text, not a column.
constexpr std::size_t kHangWindow = 20;

// Calls `line` with each line of `text`: split at line feeds, a carriage return before a line
// feed dropped, no empty line after a final line feed.
template <typename LineFn>
void each_line(std::string_view text, LineFn&& line) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    const bool last = nl == std::string_view::npos;
    std::string_view l = text.substr(0, last ? text.size() : nl);
    if (!last && l.ends_with('\r')) l.remove_suffix(1);
    line(l);
    if (last) break;
    text.remove_prefix(nl + 1);
  }
}

std::size_t indent_bytes(std::string_view line) {
  return line.size() - platform::trim_unicode_space_start(line).size();
}

// The style of a `/context` gauge line ("  ▕████░░ 85%"): by its percentage, or none.
std::optional<StyleSlot> gauge_style(std::string_view line) {
  if (line.size() <= 4 || !line.starts_with("  ▕")) return std::nullopt;
  const std::size_t sp = line.rfind(' ');
  std::string_view word = line.substr(sp + 1);
  if (!word.ends_with('%')) return std::nullopt;
  word.remove_suffix(1);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  if (n >= 80) return StyleSlot::error;
  if (n >= 60) return StyleSlot::warn;
  return StyleSlot::added;
}

bool pager_contains_folded(std::string_view row, std::string_view query) {
  if (query.size() > row.size()) return false;
  for (std::size_t i = 0; i + query.size() <= row.size(); ++i) {
    if (platform::eq_ignore_ascii_case(row.substr(i, query.size()), query)) return true;
  }
  return false;
}

}  // namespace

std::string_view pager_default_title(std::uint8_t kind) {
  return kind < kDefaultTitles.size() ? kDefaultTitles[kind] : std::string_view();
}

std::size_t hang_indent_width(std::string_view line) {
  std::size_t i = indent_bytes(line);
  std::size_t chars = 0;
  for (std::size_t k = 0; k < i;) {
    (void)platform::decode_utf8_lenient(line, k);
    ++chars;
  }
  while (i + 1 < line.size() && chars < kHangWindow) {
    if (line[i] == ' ' && line[i + 1] == ' ') {
      std::size_t j = i;
      while (j < line.size() && line[j] == ' ') ++j;
      return j < line.size() ? styled_width(line.substr(0, j)) : 0;
    }
    (void)platform::decode_utf8_lenient(line, i);
    ++chars;
  }
  return 0;
}

bool pager_at_end(const Pager& p) {
  return p.scroll_to_end || p.total_rows <= p.page_rows || p.scroll + p.page_rows >= p.total_rows;
}

void pager_set_hint(Pager& p) {
  p.hint.clear();
  if (p.finding) {
    p.hint.append("find: ");
    p.hint.append(p.query);
    p.hint.append("▏ · Enter — find · Esc — cancel");
  } else if (!p.query.empty() && p.no_match) {
    p.hint.append(core::translate("no match for «"));
    p.hint.append(p.query);
    p.hint.append(core::translate("» · Ctrl+F — find · Esc — close"));
  } else if (!p.query.empty()) {
    p.hint.append("n/N — next/previous «");
    p.hint.append(p.query);
    p.hint.append("» · Ctrl+F — find · Esc — close");
  } else if (p.kind == kPagerJob) {
    p.hint = "↑↓ PgUp/PgDn — scroll · End — follow · Ctrl+F — find · k — stop · Esc — back";
  } else if (p.kind == kPagerGit) {
    p.hint = "↑↓ PgUp/PgDn Home/End — scroll · Ctrl+F — find · Esc — back";
  } else {
    p.hint = core::translate(
        "↑↓ PgUp/PgDn Home/End — scroll · a letter or Ctrl+F — find · q, Esc — close");
  }
}

void open_pager(Pager& p, std::uint8_t kind, std::string_view title, std::string_view text) {
  p.open = true;
  p.kind = kind;
  p.title = title.empty() ? pager_default_title(kind) : title;
  p.lines.clear();
  p.scroll = 0;
  p.scroll_to_end = false;
  p.query.clear();
  p.finding = false;
  pager_set_hint(p);
  // Appending invalidates the row cache, which the drawing then rebuilds for the new lines.
  pager_append_text(p, text, StyleSlot::text);
}

void pager_push_lines(Pager& p, std::string_view text, StyleSlot style,
                      std::string_view first_prefix, std::string_view prefix) {
  bool first = true;
  each_line(text, [&](std::string_view line) {
    PagerLine& l = p.lines.emplace_back();
    l.text.append(first ? first_prefix : prefix);
    platform::push_terminal_safe(line, l.text);
    l.style = style;
    first = false;
  });
}

void pager_append_text(Pager& p, std::string_view text, StyleSlot style) {
  std::optional<std::size_t> hang;
  // The key table is laid out by hand at 78 columns, every row alike: its lines stand as
  // written, folded only where the frame is narrower.
  const bool joins = p.kind != kPagerKeys;
  each_line(text, [&](std::string_view line) {
    const std::size_t indent = indent_bytes(line);
    if (joins && !p.lines.empty() && hang && indent == *hang && indent < line.size()) {
      std::string& prev = p.lines.back().text;
      prev.push_back(' ');
      platform::push_terminal_safe(platform::trim_unicode_space(line), prev);
      return;
    }
    PagerLine& l = p.lines.emplace_back();
    platform::push_terminal_safe(line, l.text);
    // A line without a hang indent (0) joins nothing: an indented line followed by an
    // unindented one are two paragraphs, not a row and its continuation.
    const std::size_t h = hang_indent_width(l.text);
    hang = h == indent || h == 0 ? std::nullopt : std::optional<std::size_t>(h);
    l.style = style;
    if (p.kind == kPagerContext) {
      if (const auto g = gauge_style(line)) l.style = *g;
    }
  });
  p.rows_width = 0;
}

namespace {

bool find_in_pager(Pager& p, FindDirection direction) {
  if (p.lines.empty() || p.query.empty()) return false;
  std::optional<std::size_t> first, last, after, before;
  std::size_t row = 0;
  for (const PagerLine& line : p.lines) {
    pager_line_rows(line.text, p.width, [&](std::string_view slice, std::size_t) {
      if (pager_contains_folded(slice, p.query)) {
        if (!first) first = row;
        last = row;
        if (row > p.scroll && !after) after = row;
        if (row < p.scroll) before = row;
      }
      ++row;
    });
  }
  if (!first) return false;
  const std::size_t target =
      direction == FindDirection::forwards ? after.value_or(*first) : before.value_or(*last);
  const std::size_t last_page = row > p.page_rows ? row - p.page_rows : 0;
  p.scroll = std::min(target, last_page);
  return true;
}

}  // namespace

bool find_next_match(Pager& p, FindDirection direction) {
  const bool found = find_in_pager(p, direction);
  // The footer says when nothing holds the query, not the keys that walk the matches.
  p.no_match = !found && !p.query.empty();
  pager_set_hint(p);
  return found;
}

}  // namespace vx::tui
