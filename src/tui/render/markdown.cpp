// Streaming Markdown: one source line in, one styled line out. Constructs never span lines
// (only fences, callouts and tables carry state), so a line is final once its line feed has
// arrived, and the inline scan does work proportional to the line however its delimiters pair.
#include "tui/render/markdown.h"

#include <array>
#include <cstring>
#include <optional>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/render/math.h"

namespace vx::tui {
namespace {

constexpr std::string_view kRenderMarkdownBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kUnderline = "\x1b[4m";
constexpr std::size_t kLineRoom = 256;

// The program's own bold, italic and underline are written only when the theme has colours:
// under NO_COLOR a row carries no escape at all.
std::string_view own_escape(const Theme& t, std::string_view escape) {
  return t.colours() ? escape : std::string_view();
}

void render_markdown_styled(const Theme& t, std::string_view style, std::string_view text,
                            std::string& out) {
  out.append(style);
  platform::push_terminal_safe(text, out);
  out.append(t.reset);
}

std::size_t leading_space(std::string_view s) {
  return s.size() - platform::trim_unicode_space_start(s).size();
}

bool space_at(std::string_view s, std::size_t i) {
  return i < s.size() && platform::unicode_space_at(s.substr(i)) > 0;
}

bool render_markdown_space_before(std::string_view s, std::size_t end) {
  return platform::unicode_space_before_end(s.substr(0, end)) > 0;
}

// The bytes at which the inline scan may start a construct; everything else is copied in runs.
constexpr std::array<bool, 256> kInlineSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("*`$![")) t[c] = true;
  return t;
}();

// An emphasis or code span at `i`: returns the bytes consumed, or 0.
std::size_t emphasis_at(std::string_view text, std::size_t i, const Theme& theme,
                        std::string& out) {
  std::string_view delim, style;
  if (text.substr(i, 2) == "**") {
    delim = "**";
    style = own_escape(theme, kRenderMarkdownBold);
  } else if (text[i] == '`') {
    delim = "`";
    style = theme.style(StyleSlot::code);
  } else if (text[i] == '*') {
    delim = "*";
    style = own_escape(theme, kItalic);
  } else {
    return 0;
  }
  const std::size_t open_end = i + delim.size();
  if (open_end >= text.size() || space_at(text, open_end)) return 0;
  const std::size_t close = text.find(delim, open_end);
  if (close == std::string_view::npos || close == open_end ||
      render_markdown_space_before(text, close))
    return 0;
  render_markdown_styled(theme, style, text.substr(open_end, close - open_end), out);
  return close + delim.size() - i;
}

bool is_address_stop(std::string_view text, std::size_t j) {
  const char c = text[j];
  return c == ')' || c == '[' || c == ' ' || space_at(text, j);
}

// A link or image at `i` ("[" or "!["): returns the bytes consumed, or 0.
std::size_t link_at(std::string_view text, std::size_t i, const Theme& theme, std::string& out) {
  std::size_t open = i;
  if (text[open] == '!') ++open;
  if (open >= text.size() || text[open] != '[') return 0;
  const std::size_t label_start = open + 1;
  std::size_t seg_end = text.find('[', label_start);
  if (seg_end == std::string_view::npos) seg_end = text.size();
  const std::string_view seg = text.substr(label_start, seg_end - label_start);
  const std::size_t mid = seg.find("](");
  if (mid == std::string_view::npos || mid == 0) return 0;
  const std::string_view label = seg.substr(0, mid);
  const std::size_t addr_start = label_start + mid + 2;
  std::size_t j = addr_start;
  while (j < text.size() && !is_address_stop(text, j)) ++j;
  if (j >= text.size() || text[j] != ')' || j == addr_start) return 0;
  const std::string_view address = text.substr(addr_start, j - addr_start);

  const std::string_view underline = own_escape(theme, kUnderline);
  if (address.size() >= 7 && address.starts_with("file://")) {
    // A link to a file whose label is a code span shows the file's name as code.
    if (label.size() >= 3 && label.front() == '`' && label.back() == '`' &&
        label.substr(1, label.size() - 2).find('`') == std::string_view::npos) {
      push_styled(label.substr(1, label.size() - 2), StyleSlot::code, theme, out);
    } else {
      render_markdown_styled(theme, underline, label, out);
    }
  } else {
    render_markdown_styled(theme, underline, label, out);
    if (label != address) {
      out.append(theme.style(StyleSlot::dim));
      out.append(" (");
      platform::push_terminal_safe(address, out);
      out.push_back(')');
      out.append(theme.reset);
    }
  }
  return j + 1 - i;
}

std::size_t rule_or_zero(std::string_view body) {
  const std::string_view t = platform::trim_unicode_space(body);
  if (t.empty() || (t[0] != '*' && t[0] != '-' && t[0] != '_')) return 0;
  std::size_t marks = 0;
  for (char c : t) {
    if (c == t[0]) {
      ++marks;
    } else if (c != ' ') {
      return 0;
    }
  }
  return marks >= 3 ? marks : 0;
}

// The number of "#" marks of a heading, or 0.
std::size_t heading_marks(std::string_view body) {
  std::size_t n = 0;
  while (n < body.size() && body[n] == '#') ++n;
  if (n == 0 || n > 6) return 0;
  if (n == body.size() || body[n] == ' ' || body[n] == '\t') return n;
  return 0;
}

struct Label {
  std::string_view label;
  StyleSlot label_style;
  StyleSlot rest_style;
};

// A labelled line ("GOAL: done", "CHECK: make test", ...), recognised by its upper-case label.
std::optional<Label> labelled(std::string_view body) {
  if (body.starts_with("HYPOTHESIS:")) {
    return Label{"HYPOTHESIS:", StyleSlot::warn, StyleSlot::heading};
  }
  if (body.starts_with("RESULT:")) return Label{"RESULT:", StyleSlot::added, StyleSlot::heading};
  if (body.starts_with("CHECK:")) return Label{"CHECK:", StyleSlot::heading, StyleSlot::code};
  const bool goal = body.starts_with("GOAL:");
  if (!goal && !body.starts_with("ULTRA:")) return std::nullopt;
  const std::string_view label = body.substr(0, goal ? 5 : 6);
  const std::string_view rest =
      body.substr(label.size() + leading_space(body.substr(label.size())));
  StyleSlot style = StyleSlot::heading;
  if (starts_with_word(rest, "done")) {
    style = StyleSlot::added;
  } else if (goal && starts_with_word(rest, "blocked")) {
    style = StyleSlot::error;
  }
  return Label{label, style, goal ? StyleSlot::heading : style};
}

void push_indent(std::string_view indent, std::string& out) {
  platform::push_terminal_safe(indent, out);
}

bool eq_ascii_prefix(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() &&
         platform::eq_ignore_ascii_case(text.substr(0, lower.size()), lower);
}

void quote_line(std::string_view indent, std::string_view body, std::uint8_t& block_state,
                const Theme& theme, std::string& out) {
  std::size_t depth = 0, i = 0;
  while (i < body.size() && body[i] == '>') {
    ++depth;
    ++i;
    if (i < body.size() && body[i] == ' ') ++i;
  }
  const std::string_view text = body.substr(i);
  const std::string_view head = text.substr(leading_space(text));
  struct Callout {
    std::string_view marker, word;
    std::uint8_t state;
  };
  static constexpr Callout kCallouts[] = {{"[!recap]", "Recap", kInRecap},
                                          {"[!context]", "Context", kInContext}};
  for (const auto& [marker, word, state] : kCallouts) {
    if (!eq_ascii_prefix(head, marker)) continue;
    if (head.size() > marker.size() && !space_at(head, marker.size())) continue;
    push_indent(indent, out);
    out.append(theme.style(StyleSlot::heading));
    for (std::size_t d = 0; d < depth; ++d) out.append("│ ");
    out.append(own_escape(theme, kRenderMarkdownBold));
    out.append(core::translate(word));
    out.append(theme.reset);
    const std::string_view title = platform::trim_unicode_space(head.substr(marker.size()));
    if (!title.empty()) {
      out.append(" · ");
      render_inline(title, theme, out);
    }
    block_state = state;
    return;
  }
  push_indent(indent, out);
  out.append(theme.style(block_state == kNoCallout ? StyleSlot::dim : StyleSlot::heading));
  for (std::size_t d = 0; d < depth; ++d) out.append("│ ");
  out.append(theme.reset);
  render_inline(text, theme, out);
}

void list_item(std::string_view indent, std::string_view body, const Theme& theme,
               std::string& out) {
  push_indent(indent, out);
  out.append(indent.size() < 2 ? "• " : indent.size() < 4 ? "◦ " : "▪ ");
  std::string_view rest = body.substr(2);
  if (rest.size() > 3) {
    if (rest.starts_with("[ ] ")) {
      out.append("○ ");
      rest.remove_prefix(4);
    } else if (rest.starts_with("[x] ") || rest.starts_with("[X] ")) {
      out.append("● ");
      rest.remove_prefix(4);
    }
  }
  render_inline(rest, theme, out);
}

void fence_line(MarkdownStream& s, std::string_view line, std::string& out) {
  std::string_view info = platform::trim_unicode_space(line);
  while (!info.empty() && info[0] == '`') info.remove_prefix(1);
  info = platform::trim_unicode_space(info);
  out.append(s.theme.style(StyleSlot::dim));
  if (info.empty()) {
    out.append("───");
  } else {
    platform::push_terminal_safe(info, out);
  }
  out.append(s.theme.reset);
  s.in_code = !s.in_code;
  s.code_lang = s.in_code ? highlight_language(info) : nullptr;
  s.code_state = HighlightState{};
  s.block_state = kNoCallout;
}

bool is_table_row(std::string_view line) {
  const std::string_view t = platform::trim_unicode_space(line);
  return t.size() >= 2 && t[0] == '|' && t.find('|', 1) != std::string_view::npos;
}

bool is_fence(std::string_view line) {
  return line.substr(leading_space(line)).starts_with("```");
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool starts_with_word(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  if (text.size() == word.size()) return true;
  if (text[word.size()] == '_') return false;
  std::size_t at = word.size();
  return !is_unicode_alnum(platform::decode_utf8_lenient(text, at));
}

void render_inline(std::string_view text, const Theme& theme, std::string& out) {
  std::size_t run = 0, i = 0;
  while (i < text.size()) {
    if (!kInlineSpecial[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    std::size_t used = 0;
    // Each construct is tried on a scratch end of `out`, after the pending run is written.
    platform::push_terminal_safe(text.substr(run, i - run), out);
    run = i;
    const char c = text[i];
    if (c == '*' || c == '`') {
      used = emphasis_at(text, i, theme, out);
    }
    if (used == 0 && c == '$') {
      if (const auto span = maths_span(text.substr(i))) {
        latex_to_unicode(span->content, theme.reset, out);
        used = span->length;
      }
    }
    if (used == 0 && (c == '[' || c == '!')) used = link_at(text, i, theme, out);
    if (used == 0) {
      ++i;
    } else {
      i += used;
      run = i;
    }
  }
  platform::push_terminal_safe(text.substr(run), out);
}

bool markdown_labelled_line(std::string_view line, const Theme& theme, std::string& out) {
  const std::size_t lead = leading_space(line);
  const std::string_view body = line.substr(lead);
  const auto l = labelled(body);
  if (!l) return false;
  push_indent(line.substr(0, lead), out);
  out.append(own_escape(theme, kRenderMarkdownBold));
  push_styled(l->label, l->label_style, theme, out);
  const std::string_view rest =
      body.substr(l->label.size() + leading_space(body.substr(l->label.size())));
  if (!rest.empty()) {
    out.push_back(' ');
    push_styled(rest, l->rest_style, theme, out);
  }
  return true;
}

void markdown_block_line(std::string_view line, std::uint8_t& block_state, const Theme& theme,
                         std::size_t width, std::string& out) {
  const std::size_t lead = leading_space(line);
  const std::string_view indent = line.substr(0, lead);
  const std::string_view body = line.substr(lead);
  if (body.empty()) {
    block_state = kNoCallout;
    push_indent(indent, out);
    return;
  }
  if (body[0] == '>') {
    quote_line(indent, body, block_state, theme, out);
    return;
  }
  block_state = kNoCallout;
  if (markdown_labelled_line(line, theme, out)) return;
  if (const std::size_t marks = heading_marks(body)) {
    const std::string_view text = body.substr(marks);
    push_indent(indent, out);
    out.append(theme.style(StyleSlot::heading));
    render_inline(text.substr(leading_space(text)), theme, out);
    out.append(theme.reset);
    return;
  }
  if (rule_or_zero(body) > 0) {
    out.append(theme.style(StyleSlot::dim));
    for (std::size_t k = 0; k < std::min<std::size_t>(width, 80); ++k) out.append("─");
    out.append(theme.reset);
    return;
  }
  if (body.size() >= 2 && (body[0] == '-' || body[0] == '*' || body[0] == '+') && body[1] == ' ') {
    list_item(indent, body, theme, out);
    return;
  }
  push_indent(indent, out);
  render_inline(body, theme, out);
}

void markdown_set_width(MarkdownStream& s, std::size_t width) {
  s.width = std::max<std::size_t>(width, 8);
}

void markdown_feed_line(MarkdownStream& s) {
  const std::string_view line = without_cr(s.pending);
  if (!s.in_code && is_table_row(line)) {
    s.block_state = kNoCallout;
    s.table_rows.emplace_back(line);
    s.pending.clear();
    return;
  }
  if (!s.table_rows.empty()) render_table(s);
  std::string out;
  out.reserve(kLineRoom);
  if (is_fence(line)) {
    fence_line(s, line, out);
  } else if (s.in_code) {
    highlight_code_line(line, s.code_lang, s.code_state, s.theme, out);
  } else {
    markdown_block_line(line, s.block_state, s.theme, s.width, out);
  }
  s.lines.push_back(std::move(out));
  s.pending.clear();
}

void markdown_push_text(MarkdownStream& s, std::string_view text) {
  while (!text.empty()) {
    const void* nl = std::memchr(text.data(), '\n', text.size());
    if (nl == nullptr) {
      s.pending.append(text);
      break;
    }
    const std::size_t n = static_cast<const char*>(nl) - text.data();
    s.pending.append(text.substr(0, n));
    markdown_feed_line(s);
    text.remove_prefix(n + 1);
  }
  s.preview_dirty = true;
}

void markdown_finish(MarkdownStream& s) {
  if (!s.pending.empty()) markdown_feed_line(s);
  if (!s.table_rows.empty()) render_table(s);
  s.in_code = false;
  s.code_state = HighlightState{};
  s.preview.clear();
  s.code_lang = nullptr;
  s.block_state = kNoCallout;
  s.preview_dirty = false;
}

void markdown_refresh_preview(MarkdownStream& s) {
  if (!s.preview_dirty) return;
  s.preview_dirty = false;
  s.preview.clear();
  // The carriage return of a line whose line feed has not come yet is not shown.
  const std::string_view line = without_cr(s.pending);
  if (s.in_code) {
    HighlightState state = s.code_state;
    highlight_code_line(line, s.code_lang, state, s.theme, s.preview);
  } else {
    std::uint8_t block_state = s.block_state;
    markdown_block_line(line, block_state, s.theme, s.width, s.preview);
  }
}

}  // namespace vx::tui
