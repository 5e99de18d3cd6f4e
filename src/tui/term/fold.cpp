// Display widths, folding and cutting of styled rows.
#include "tui/term/fold.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that take no column: combining marks, zero-width and direction format
// characters, variation selectors.
constexpr std::array<Range, 99> zero_width_ranges{{
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},
    {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x07EB, 0x07F3},   {0x0816, 0x0819},
    {0x081B, 0x0823},   {0x0825, 0x0827},   {0x0829, 0x082D},   {0x0859, 0x085B},
    {0x08D3, 0x08E1},   {0x08E3, 0x0902},   {0x093A, 0x093A},   {0x093C, 0x093C},
    {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0962, 0x0963},
    {0x0981, 0x0981},   {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD},
    {0x0A01, 0x0A02},   {0x0A3C, 0x0A3C},   {0x0A41, 0x0A51},   {0x0A70, 0x0A71},
    {0x0ABC, 0x0ABC},   {0x0AC1, 0x0ACD},   {0x0B01, 0x0B01},   {0x0B3C, 0x0B3C},
    {0x0B3F, 0x0B3F},   {0x0B41, 0x0B44},   {0x0B4D, 0x0B56},   {0x0BCD, 0x0BCD},
    {0x0C00, 0x0C00},   {0x0C3E, 0x0C40},   {0x0C46, 0x0C56},   {0x0CBC, 0x0CBC},
    {0x0CCC, 0x0CCD},   {0x0D41, 0x0D44},   {0x0D4D, 0x0D4D},   {0x0DCA, 0x0DCA},
    {0x0DD2, 0x0DD6},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1},   {0x0EB4, 0x0EBC},   {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},
    {0x0F35, 0x0F39},   {0x0F71, 0x0F7E},   {0x0F80, 0x0F84},   {0x0F86, 0x0F87},
    {0x102D, 0x1030},   {0x1032, 0x1037},   {0x1039, 0x103A},   {0x1058, 0x1059},
    {0x135D, 0x135F},   {0x1712, 0x1714},   {0x17B4, 0x17B5},   {0x17B7, 0x17BD},
    {0x17C6, 0x17C6},   {0x17C9, 0x17D3},   {0x180B, 0x180E},   {0x1AB0, 0x1AFF},
    {0x1B00, 0x1B03},   {0x1B34, 0x1B34},   {0x1B36, 0x1B3A},   {0x1B6B, 0x1B73},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},
    {0x2066, 0x206F},   {0x20D0, 0x20F0},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0x101FD, 0x101FD}, {0x1D167, 0x1D169}, {0x1D17B, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0xE0100, 0xE01EF},
}};

// Characters that take two columns: Hangul Jamo, CJK, kana, fullwidth forms and the emoji
// terminals draw double-wide.
constexpr std::array<Range, 87> wide_ranges{{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6B},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18D08}, {0x1B000, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C},
    {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0},
    {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FA7C},
    {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD}, {0x1FAC0, 0x1FAC5}, {0x1FAD0, 0x1FADB},
    {0x1FAE0, 0x1FAE8}, {0x1FAF0, 0x1FAF8}, {0x20000, 0x3FFFD},
}};

template <std::size_t N>
bool in_ranges(const std::array<Range, N>& table, char32_t c) {
  const auto it = std::upper_bound(table.begin(), table.end(), c,
                                   [](char32_t v, const Range& r) { return v < r.first; });
  return it != table.begin() && c <= std::prev(it)->last;
}

constexpr char kEsc = '\x1b';

bool term_fold_is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The index just past the escape sequence starting at `i` (an ESC), or npos when the text
// ends inside it.
std::size_t escape_end(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (term_fold_is_ascii_letter(s[j])) return j + 1;
  }
  return std::string_view::npos;
}

// The length of the run at the start of [p, p + n) of ASCII bytes other than ESC: each is
// one column, so long plain text is measured sixteen bytes at a time.
std::size_t plain_ascii_prefix(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i esc = _mm_set1_epi8(kEsc);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int special = _mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, esc)));
    if (special != 0) return i + static_cast<std::size_t>(__builtin_ctz(special));
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b >= 0x80 || b == 0x1b) return i;
  }
  return n;
}

struct Walk {
  std::size_t columns = 0;
  std::size_t kept = 0;  // bytes that fit
  bool escape_seen = false;
  bool cut = false;
};

// The walk shared by `cut_styled_row` and `styled_width`: ASCII and box drawing counted
// without decoding, every other character decoded and measured.
Walk walk_styled(std::string_view row, std::size_t max) {
  Walk w;
  std::size_t i = 0;
  std::size_t last_fit = 0;  // end of the last character that fitted
  while (i < row.size()) {
    const auto b = static_cast<unsigned char>(row[i]);
    if (b < 0x80 && b != 0x1b) {
      // One byte past the room is enough to see the row must be cut.
      const std::size_t room = max - w.columns;
      const std::size_t scan = room < row.size() - i ? room + 1 : row.size() - i;
      const std::size_t run = plain_ascii_prefix(row.data() + i, scan);
      const std::size_t take = std::min(run, room);
      w.columns += take;
      i += take;
      if (take > 0) last_fit = i;
      if (take < run) {
        w.kept = last_fit;
        w.cut = true;
        return w;
      }
      continue;
    }
    if (b == 0x1b) {
      const std::size_t end = escape_end(row, i);
      if (end == std::string_view::npos || end == row.size()) {
        w.kept = row.size();
        w.escape_seen = false;
        return w;
      }
      w.escape_seen = true;
      i = end;
      continue;
    }
    std::size_t next = i;
    std::size_t cw = 1;
    if (b < 0x80) {
      next = i + 1;
    } else if (b == 0xE2 && i + 2 < row.size() &&
               (static_cast<unsigned char>(row[i + 1]) == 0x94 ||
                static_cast<unsigned char>(row[i + 1]) == 0x95)) {
      next = i + 3;
    } else {
      const char32_t c = platform::decode_utf8_lenient(row, next);
      cw = static_cast<std::size_t>(char_width(c));
    }
    if (w.columns + cw > max) {
      w.kept = last_fit;
      w.cut = true;
      return w;
    }
    w.columns += cw;
    i = next;
    last_fit = i;
  }
  w.kept = row.size();
  w.escape_seen = false;
  return w;
}

}  // namespace

int char_width(char32_t c) {
  if (c < 0x300) return 1;
  if (c >= 0x2500 && c <= 0x259F) return 1;
  if (in_ranges(zero_width_ranges, c)) return 0;
  if (in_ranges(wide_ranges, c)) return 2;
  return 1;
}

FitResult fit_width(std::string_view text, std::size_t start, std::size_t width) {
  const std::size_t len = text.size();
  if (start >= len || len - start <= width) return {len, len};
  std::size_t cols = 0;
  std::size_t break_space = std::string_view::npos;
  std::size_t i = start;
  while (i < len) {
    if (text[i] == kEsc) {
      const std::size_t end = escape_end(text, i);
      if (end == std::string_view::npos || end == len) return {len, len};
      i = end;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // A run of plain ASCII, one column a byte: take what fits at once and find its break
      // space from the end. A space that starts the row is no break point.
      const std::size_t room = width > cols ? width - cols : (cols == 0 ? 1 : 0);
      const std::size_t run =
          plain_ascii_prefix(text.data() + i, room < len - i ? room + 1 : len - i);
      const std::size_t take = std::min(run, room);
      const std::size_t from = cols == 0 ? i + 1 : i;
      const std::size_t stop = i + take;
      if (stop > from) {
        const void* sp = ::memrchr(text.data() + from, ' ', stop - from);
        if (sp != nullptr)
          break_space = static_cast<std::size_t>(static_cast<const char*>(sp) - text.data());
      }
      cols += take;
      i = stop;
      if (take == run) continue;
      if (text[i] == ' ') return {i, i + 1};
      if (break_space != std::string_view::npos) return {break_space, break_space + 1};
      return {i, i};
    }
    std::size_t next = i;
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t w = 1;
    if (b < 0x80) {
      next = i + 1;
    } else {
      w = static_cast<std::size_t>(char_width(platform::decode_utf8_lenient(text, next)));
    }
    if (cols + w > width && cols > 0) {
      if (text[i] == ' ') return {i, i + 1};
      if (break_space != std::string_view::npos) return {break_space, break_space + 1};
      return {i, i};
    }
    if (text[i] == ' ' && cols > 0) break_space = i;
    cols += w;
    i = next;
  }
  return {len, len};
}

std::size_t folded_rows(std::string_view text, std::size_t width) {
  std::size_t rows = 0;
  fold_line(text, width, [&](std::size_t, std::size_t, std::size_t) { ++rows; });
  return rows;
}

CutResult cut_styled_row(std::string_view row, std::size_t max_columns) {
  const Walk w = walk_styled(row, max_columns);
  if (!w.cut) return {row, false, w.columns};
  return {row.substr(0, w.kept), w.escape_seen, w.columns};
}

std::size_t styled_width(std::string_view row) {
  return walk_styled(row, static_cast<std::size_t>(-1)).columns;
}

void carry_escapes(std::string_view prefix, std::string& out) {
  std::size_t i = prefix.find(kEsc);
  while (i != std::string_view::npos) {
    std::size_t end = escape_end(prefix, i);
    if (end == std::string_view::npos) end = prefix.size();
    out.append(prefix.substr(i, end - i));
    i = prefix.find(kEsc, end);
  }
}

void push_folded_row(std::string_view line, bool styled, std::size_t start, std::size_t end,
                     std::size_t next, std::string& out) {
  if (styled && start > 0) carry_escapes(line.substr(0, start), out);
  out.append(line.substr(start, end - start));
  if (styled && next < line.size() && !out.ends_with("\x1b[0m")) out.append("\x1b[0m");
}

namespace fold_detail {

bool only_white_space(std::string_view line) {
  return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

void styled_tail_row(std::string_view slice, std::size_t width, std::string_view dim,
                     std::string_view reset, std::string& out) {
  out.append(dim);
  if (!reset.empty()) out.append("\x1b[3m");
  push_fitted(slice, width, out);
  out.append(reset);
}

}  // namespace fold_detail

TailStart wrap_rows(std::string_view text, std::size_t width) {
  std::size_t end = text.size();
  std::size_t total = 0;
  for (;;) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = text.substr(line_start, end - line_start);
    if (!fold_detail::only_white_space(line)) total += folded_rows(line, width);
    if (total >= 5) return {line_start, total - 5, 5};
    if (line_start == 0) return {0, 0, total};
    end = nl;
  }
}

void push_decimal(std::uint64_t value, std::string& out) {
  char buf[20];
  std::size_t n = sizeof buf;
  do {
    buf[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(buf + n, sizeof buf - n);
}

std::size_t decimal_width(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

WidthCut cut_to_width(std::string_view text, std::size_t columns) {
  std::size_t cols = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = platform::decode_utf8_lenient(text, next);
    const auto w = static_cast<std::size_t>(char_width(c));
    if (cols + w > columns) break;
    cols += w;
    i = next;
  }
  return {text.substr(0, i), cols};
}

std::size_t push_fitted(std::string_view text, std::size_t columns, std::string& out) {
  if (columns == 0) return 0;
  const WidthCut whole = cut_to_width(text, columns);
  if (whole.prefix.size() == text.size()) {
    out.append(text);
    return whole.columns;
  }
  const WidthCut shorter = cut_to_width(text, columns - 1);
  out.append(shorter.prefix);
  out.append("\u2026");
  return shorter.columns + 1;
}

}  // namespace vx::tui
