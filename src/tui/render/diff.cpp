// Lines are compared as whole strings and only at the ends of the texts: an edit call
// replaces one region, so the changed region is all a reader needs, and the cost stays
// linear in the texts.
#include "tui/render/diff.h"

#include <algorithm>

#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/term/fold.h"
#include "tui/render/math.h"

namespace vx::tui {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

bool word_char(char32_t c) {
  return c == '_' || is_unicode_alnum(c);
}

// A line as code points with the byte offset of each; offsets has one more entry, the end.
struct Chars {
  std::vector<char32_t> cps;
  std::vector<std::size_t> offsets;
};

Chars decode(std::string_view s) {
  Chars c;
  std::size_t i = 0;
  while (i < s.size()) {
    c.offsets.push_back(i);
    c.cps.push_back(platform::decode_utf8_lenient(s, i));
  }
  c.offsets.push_back(s.size());
  return c;
}

// The differing middle of two lines when they are similar enough to stand as one changed
// line: the ranges of old and new.
std::optional<std::pair<HighlightRange, HighlightRange>> similar(std::string_view a,
                                                                 std::string_view b) {
  const Chars ca = decode(a), cb = decode(b);
  const std::size_t na = ca.cps.size(), nb = cb.cps.size();
  std::size_t p = 0;
  while (p < na && p < nb && ca.cps[p] == cb.cps[p]) ++p;
  // Never end the prefix inside a word.
  while (p > 0 && word_char(ca.cps[p - 1]) &&
         ((p < na && word_char(ca.cps[p])) || (p < nb && word_char(cb.cps[p])))) {
    --p;
  }
  std::size_t s = 0;
  while (s < na - p && s < nb - p && ca.cps[na - 1 - s] == cb.cps[nb - 1 - s]) ++s;
  // Never start the suffix inside a word.
  while (s > 0 && word_char(ca.cps[na - s]) &&
         ((na - s > 0 && word_char(ca.cps[na - s - 1])) ||
          (nb - s > 0 && word_char(cb.cps[nb - s - 1])))) {
    --s;
  }
  const std::size_t prefix_end_a = ca.offsets[p], prefix_end_b = cb.offsets[p];
  const std::size_t suffix_start_a = ca.offsets[na - s], suffix_start_b = cb.offsets[nb - s];
  const std::string_view prefix = platform::trim_unicode_space(a.substr(0, prefix_end_a));
  const std::string_view suffix = platform::trim_unicode_space(a.substr(suffix_start_a));
  if (prefix.empty() && suffix.empty()) return std::nullopt;
  const std::size_t longer =
      std::max(platform::trim_unicode_space(a).size(), platform::trim_unicode_space(b).size());
  if (2 * (prefix.size() + suffix.size()) < longer) return std::nullopt;
  return std::pair{HighlightRange{prefix_end_a, suffix_start_a},
                   HighlightRange{prefix_end_b, suffix_start_b}};
}

std::size_t saturating_sub(std::size_t a, std::size_t b) {
  return a > b ? a - b : 0;
}

// A context line, made terminal-safe into `storage` (which must outlive the line).
DiffLine context_line(std::string_view text, std::uint64_t index, std::string& storage) {
  storage.clear();
  platform::push_terminal_safe(text, storage);
  return {StyleSlot::dim, "  ", storage, index, std::nullopt};
}

// Up to two context lines after the change, from the new text: their new indices. The last is
// dropped when it is the new text's final line and empty (the text ended with a line feed).
std::vector<std::size_t> context_after(const DiffRegion& region) {
  std::vector<std::size_t> out;
  const std::size_t first = region.new_lines.size() - region.tail;
  for (std::size_t k = 0; k < std::min<std::size_t>(2, region.tail); ++k) out.push_back(first + k);
  if (!out.empty() && out.back() + 1 == region.new_lines.size() &&
      region.new_lines[out.back()].empty()) {
    out.pop_back();
  }
  return out;
}

std::size_t context_before_start(const DiffRegion& region) {
  return region.head - std::min<std::size_t>(2, region.head);
}

std::vector<std::string> render_side_by_side(const DiffRegion& region, const DiffStyle& style) {
  std::vector<std::string> rows;
  std::string left_text, right_text;
  for (std::size_t i = context_before_start(region); i < region.head; ++i) {
    const DiffLine line = context_line(region.new_lines[i], i, left_text);
    rows.push_back(side_by_side_row(&line, &line, style));
  }
  const LinePairing pairing = pair_changed_lines(region);
  const std::vector<PlanRow> plan = side_by_side_plan(pairing);
  constexpr std::size_t kShownRows = 10;
  const auto changed = [&](bool old_side, std::size_t k) {
    return DiffLine{old_side ? StyleSlot::removed : StyleSlot::added, old_side ? "- " : "+ ",
                    old_side ? pairing.old_lines[k] : pairing.new_lines[k], region.head + k,
                    old_side ? pairing.old_highlight[k] : pairing.new_highlight[k]};
  };
  for (std::size_t r = 0; r < std::min(kShownRows, plan.size()); ++r) {
    std::optional<DiffLine> left, right;
    if (plan[r].old_index) left = changed(true, *plan[r].old_index);
    if (plan[r].new_index) right = changed(false, *plan[r].new_index);
    rows.push_back(side_by_side_row(left ? &*left : nullptr, right ? &*right : nullptr, style));
  }
  if (plan.size() > kShownRows) {
    std::uint64_t hidden = 0;
    for (std::size_t r = kShownRows; r < plan.size(); ++r) {
      hidden += (plan[r].old_index ? 1 : 0) + (plan[r].new_index ? 1 : 0);
    }
    rows.push_back(more_lines_row(hidden, style).text);
    return rows;
  }
  const std::size_t old_tail = region.old_lines.size() - region.tail;
  const std::size_t new_tail = region.new_lines.size() - region.tail;
  for (std::size_t n : context_after(region)) {
    const DiffLine left = context_line(region.new_lines[n], old_tail + (n - new_tail), left_text);
    DiffLine right = left;
    right.index = n;
    rows.push_back(side_by_side_row(&left, &right, style));
  }
  return rows;
}

}  // namespace

DiffRegion diff_changed_region(std::string_view old_text, std::string_view new_text) {
  DiffRegion region;
  if (old_text.empty()) {
    std::size_t start = 0;
    while (start < new_text.size()) {
      std::size_t lf = new_text.find('\n', start);
      const std::size_t next = lf == std::string_view::npos ? new_text.size() : lf + 1;
      if (lf == std::string_view::npos) lf = new_text.size();
      std::string_view line = new_text.substr(start, lf - start);
      if (lf < new_text.size() && line.ends_with('\r')) line.remove_suffix(1);
      region.new_lines.push_back(line);
      start = next;
    }
    return region;
  }
  region.old_lines = split_lines(old_text);
  region.new_lines = split_lines(new_text);
  const std::size_t n_old = region.old_lines.size(), n_new = region.new_lines.size();
  while (region.head < std::min(n_old, n_new) &&
         region.old_lines[region.head] == region.new_lines[region.head]) {
    ++region.head;
  }
  while (region.tail < n_old - region.head && region.tail < n_new - region.head &&
         region.old_lines[n_old - 1 - region.tail] == region.new_lines[n_new - 1 - region.tail]) {
    ++region.tail;
  }
  return region;
}

LinePairing pair_changed_lines(const DiffRegion& region) {
  LinePairing p;
  const std::size_t r = region.old_changed(), a = region.new_changed();
  for (std::size_t i = 0; i < r; ++i) {
    p.old_lines.push_back(platform::terminal_safe_text(region.old_lines[region.head + i]).str());
  }
  for (std::size_t j = 0; j < a; ++j) {
    p.new_lines.push_back(platform::terminal_safe_text(region.new_lines[region.head + j]).str());
  }
  p.old_highlight.assign(r, std::nullopt);
  p.new_highlight.assign(a, std::nullopt);
  std::size_t s = 0;
  for (std::size_t i = 0; i < r && s < a; ++i) {
    if (const auto ranges = similar(p.old_lines[i], p.new_lines[s])) {
      p.old_highlight[i] = ranges->first;
      p.new_highlight[s] = ranges->second;
      p.pairs.emplace_back(i, s);
      ++s;
    }
  }
  return p;
}

std::vector<PlanRow> side_by_side_plan(const LinePairing& pairing) {
  std::vector<PlanRow> plan;
  std::size_t old_next = 0, new_next = 0;
  const auto lay = [&](std::size_t old_end, std::size_t new_end) {
    const std::size_t rows = std::max(old_end - old_next, new_end - new_next);
    for (std::size_t k = 0; k < rows; ++k) {
      PlanRow row;
      if (old_next + k < old_end) row.old_index = old_next + k;
      if (new_next + k < new_end) row.new_index = new_next + k;
      plan.push_back(row);
    }
  };
  for (const auto& [i, j] : pairing.pairs) {
    lay(i, j);
    plan.push_back({i, j});
    old_next = i + 1;
    new_next = j + 1;
  }
  lay(pairing.old_lines.size(), pairing.new_lines.size());
  return plan;
}

std::vector<std::string> render_diff(const DiffRegion& region, const DiffStyle& style) {
  if (style.width > 120 && region.old_changed() > 0 && region.new_changed() > 0) {
    return render_side_by_side(region, style);
  }
  std::vector<std::string> rows;
  for (UnifiedRow& row : render_diff_unified(region, style, 10))
    rows.push_back(std::move(row.text));
  return rows;
}

std::vector<UnifiedRow> render_diff_unified(const DiffRegion& region, const DiffStyle& style,
                                            std::uint64_t budget) {
  std::vector<UnifiedRow> rows;
  const std::uint64_t r = region.old_changed(), a = region.new_changed();
  if (r == 0 && a == 0) return rows;
  const LinePairing pairing = pair_changed_lines(region);
  const std::uint64_t removed_shown = std::min(r, budget - std::min(budget / 2, a));
  const std::uint64_t added_shown = std::min(a, budget - removed_shown);
  std::string storage;
  for (std::size_t i = context_before_start(region); i < region.head; ++i) {
    rows.push_back(
        {StyleSlot::dim, unified_row(context_line(region.new_lines[i], i, storage), style)});
  }
  for (std::size_t k = 0; k < removed_shown; ++k) {
    const DiffLine line{StyleSlot::removed, "- ", pairing.old_lines[k], region.head + k,
                        pairing.old_highlight[k]};
    rows.push_back({StyleSlot::removed, unified_row(line, style)});
  }
  for (std::size_t k = 0; k < added_shown; ++k) {
    const DiffLine line{StyleSlot::added, "+ ", pairing.new_lines[k], region.head + k,
                        pairing.new_highlight[k]};
    rows.push_back({StyleSlot::added, unified_row(line, style)});
  }
  if (removed_shown == r && added_shown == a) {
    for (std::size_t n : context_after(region)) {
      rows.push_back(
          {StyleSlot::dim, unified_row(context_line(region.new_lines[n], n, storage), style)});
    }
  } else {
    rows.push_back(more_lines_row(r - removed_shown + a - added_shown, style));
  }
  return rows;
}

std::size_t diff_cell(const DiffLine& line, const DiffStyle& style, std::size_t max_columns,
                      std::string& out) {
  const Theme& theme = style.theme;
  std::size_t used = 0;
  if (style.line_numbers) {
    std::string number;
    push_decimal(style.start_line + line.index, number);
    out += theme.style(StyleSlot::dim);
    out.append(saturating_sub(style.number_width, number.size()), ' ');
    out += number;
    out += ' ';
    out += theme.reset;
    used += style.number_width + 1;
  }
  out += theme.style(line.kind);
  out += line.prefix;
  used += 2;
  const std::size_t room = saturating_sub(max_columns, used);
  WidthCut cut = cut_to_width(line.text, room);
  const bool whole = cut.prefix.size() == line.text.size();
  if (!whole) cut = cut_to_width(line.text, saturating_sub(room, 1));
  const std::string_view kept = cut.prefix;
  const auto& h = line.highlight;
  if (h && h->start < kept.size() && h->end > h->start && theme.colours()) {
    const std::size_t end = std::min(h->end, kept.size());
    out += kept.substr(0, h->start);
    out += "\x1b[7m";
    out += kept.substr(h->start, end - h->start);
    out += "\x1b[27m";
    out += kept.substr(end);
  } else {
    out += kept;
  }
  used += cut.columns;
  if (!whole && room > 0) {
    out += "…";
    used += 1;
  }
  out += theme.reset;
  return used;
}

std::string unified_row(const DiffLine& line, const DiffStyle& style) {
  std::string row(style.gutter);
  (void)diff_cell(line, style, saturating_sub(style.width, styled_width(style.gutter)), row);
  return row;
}

std::string side_by_side_row(const DiffLine* left, const DiffLine* right, const DiffStyle& style) {
  const std::size_t half = saturating_sub(style.width, styled_width(style.gutter) + 3) / 2;
  std::string row(style.gutter);
  const std::size_t used = left ? diff_cell(*left, style, half, row) : 0;
  row.append(std::max<std::size_t>(saturating_sub(half + 1, used), 1), ' ');
  row += style.theme.style(StyleSlot::dim);
  row += "│";
  row += style.theme.reset;
  row += ' ';
  if (right) (void)diff_cell(*right, style, half, row);
  return row;
}

UnifiedRow more_lines_row(std::uint64_t lines, const DiffStyle& style) {
  UnifiedRow row{StyleSlot::dim, std::string(style.gutter)};
  row.text += style.theme.style(StyleSlot::dim);
  row.text += "… ";
  push_decimal(lines, row.text);
  row.text += lines == 1 ? " more changed line" : " more changed lines";
  row.text += style.tail_hint;
  row.text += style.theme.reset;
  return row;
}

}  // namespace vx::tui
