// Pipe tables: recognised by their alignment row, measured once, shrunk to the width with the
// narrow columns kept whole, and drawn with box-drawing borders. Malformed tables fall back to
// plain lines; cells are cut, never wrapped or dropped.
#include "tui/render/table.h"

#include <algorithm>
#include <optional>

#include "platform/text/unicode_space.h"
#include "tui/term/fold.h"
#include "tui/render/markdown.h"

namespace vx::tui {
namespace {

constexpr std::string_view kRenderTableBold = "\x1b[1m";
constexpr std::size_t kMinColumn = 3;

enum class Align { left, centre, right };

// The alignment of one cell of the second row, or none when it is no alignment cell.
std::optional<Align> alignment_of(std::string_view cell) {
  const std::string_view t = platform::trim_unicode_space(cell);
  std::size_t first = 0, last = t.size();
  while (first < last && t[first] == ':') ++first;
  while (last > first && t[last - 1] == ':') --last;
  if (first == last) return std::nullopt;
  for (std::size_t i = first; i < last; ++i) {
    if (t[i] != '-') return std::nullopt;
  }
  const bool left = t.front() == ':', right = t.back() == ':';
  if (left && right) return Align::centre;
  return right ? Align::right : Align::left;
}

struct RenderTableCell {
  std::string text;
  std::size_t columns = 0;
};

void push_cell(const RenderTableCell& cell, std::size_t w, Align align, std::string_view reset,
               std::string& out) {
  std::size_t shown = cell.columns;
  std::string_view text = cell.text;
  bool cut = false;
  if (shown > w) {
    const CutResult c = cut_styled_row(text, w == 0 ? 0 : w - 1);
    text = c.kept;
    shown = c.columns + 1;
    cut = true;
  }
  const std::size_t spare = w > shown ? w - shown : 0;
  const std::size_t before = align == Align::centre ? spare / 2 : align == Align::right ? spare : 0;
  out.append(before, ' ');
  out.append(text);
  if (cut) {
    out.append(reset);
    out.append("…");
  }
  out.append(spare - before, ' ');
}

std::string table_row_line(const std::vector<RenderTableCell>& cells,
                           const std::vector<std::size_t>& widths, const std::vector<Align>& aligns,
                           const Theme& theme) {
  const std::string_view dim = theme.style(StyleSlot::dim);
  std::string line;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    line.append(dim);
    line.append("│ ");
    line.append(theme.reset);
    static const RenderTableCell kEmpty;
    push_cell(c < cells.size() ? cells[c] : kEmpty, widths[c], aligns[c], theme.reset, line);
    line.push_back(' ');
  }
  line.append(dim);
  line.append("│");
  line.append(theme.reset);
  return line;
}

std::vector<RenderTableCell> render_cells(std::string_view row, std::size_t columns, bool header,
                                          const Theme& theme) {
  std::vector<std::string_view> raw = split_table_cells(row);
  if (raw.size() > columns) raw.resize(columns);
  std::vector<RenderTableCell> cells(raw.size());
  const std::string_view bold = theme.colours() ? kRenderTableBold : std::string_view();
  for (std::size_t c = 0; c < raw.size(); ++c) {
    std::string& text = cells[c].text;
    if (header) text.append(bold);
    render_inline(platform::trim_unicode_space(raw[c]), theme, text);
    if (header) text.append(theme.reset);
    cells[c].columns = styled_width(text);
  }
  return cells;
}

}  // namespace

std::vector<std::string_view> split_table_cells(std::string_view row) {
  std::string_view t = platform::trim_unicode_space(row);
  if (t.starts_with('|')) t.remove_prefix(1);
  if (t.ends_with('|')) t.remove_suffix(1);
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  bool in_code = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;  // the next character is taken literally, its backslash kept in the cell
    } else if (t[i] == '`') {
      in_code = !in_code;
    } else if (t[i] == '|' && !in_code) {
      cells.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  cells.push_back(t.substr(std::min(start, t.size())));
  return cells;
}

std::string table_border_line(const std::vector<std::size_t>& widths, std::string_view left,
                              std::string_view junction, std::string_view right,
                              std::string_view dim, std::string_view reset) {
  std::string line(dim);
  line.append(left);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) line.append(junction);
    for (std::size_t k = 0; k < widths[c] + 2; ++k) line.append("─");
  }
  line.append(right);
  line.append(reset);
  return line;
}

std::vector<std::size_t> table_column_widths(const std::vector<std::size_t>& natural,
                                             std::size_t width) {
  const std::size_t n = natural.size();
  std::size_t room = width >= 3 * n + 1 ? width - 3 * n - 1 : 0;
  std::size_t sum = 0;
  for (std::size_t w : natural) sum += w;
  if (sum <= room) return natural;
  std::vector<std::size_t> order(n);
  for (std::size_t c = 0; c < n; ++c) order[c] = c;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return natural[a] < natural[b]; });
  std::vector<std::size_t> widths(n);
  std::size_t left = n;
  for (std::size_t c : order) {
    const std::size_t got = std::min(std::max(room / left, kMinColumn), natural[c]);
    widths[c] = got;
    room -= std::min(room, got);
    --left;
  }
  return widths;
}

void render_table(MarkdownStream& s) {
  if (s.table_rows.empty()) return;
  std::vector<std::string> rows = std::move(s.table_rows);
  s.table_rows.clear();
  s.block_state = kNoCallout;

  std::vector<Align> aligns;
  bool table = rows.size() >= 2;
  if (table) {
    for (std::string_view cell : split_table_cells(rows[1])) {
      const auto a = alignment_of(cell);
      if (!a) {
        table = false;
        break;
      }
      aligns.push_back(*a);
    }
  }
  if (!table) {
    for (const std::string& row : rows) {
      std::string out;
      markdown_block_line(row, s.block_state, s.theme, s.width, out);
      s.lines.push_back(std::move(out));
    }
    return;
  }

  const std::size_t columns = std::max(split_table_cells(rows[0]).size(), aligns.size());
  aligns.resize(columns, Align::left);
  std::vector<std::vector<RenderTableCell>> cells;
  cells.reserve(rows.size() - 1);
  cells.push_back(render_cells(rows[0], columns, true, s.theme));
  for (std::size_t r = 2; r < rows.size(); ++r) {
    cells.push_back(render_cells(rows[r], columns, false, s.theme));
  }
  std::vector<std::size_t> natural(columns, 0);
  for (const auto& row : cells) {
    for (std::size_t c = 0; c < row.size(); ++c) natural[c] = std::max(natural[c], row[c].columns);
  }
  const std::vector<std::size_t> widths = table_column_widths(natural, s.width);
  const std::string_view dim = s.theme.style(StyleSlot::dim);
  s.lines.push_back(table_border_line(widths, "┌", "┬", "┐", dim, s.theme.reset));
  for (std::size_t r = 0; r < cells.size(); ++r) {
    s.lines.push_back(table_row_line(cells[r], widths, aligns, s.theme));
    if (r == 0) s.lines.push_back(table_border_line(widths, "├", "┼", "┤", dim, s.theme.reset));
  }
  s.lines.push_back(table_border_line(widths, "└", "┴", "┘", dim, s.theme.reset));
}

}  // namespace vx::tui
