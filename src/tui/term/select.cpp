// Columns are counted the way the painter folded the rows, so that what is
// copied is exactly what the terminal shows under the selection.
#include "tui/term/select.h"

#include <algorithm>

#include "json/jsonw.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/term/fold.h"
#include "tui/term/fullscreen.h"

namespace vx::tui {
namespace {

// Calls fn(column, character bytes, code point) for each plain character;
// fn answers false to stop.
template <typename Fn>
void each_char(std::string_view row, Fn&& fn) {
  std::uint64_t col = 0;
  bool stop = false;
  plain_runs(row, [&](std::string_view run) {
    std::size_t i = 0;
    while (!stop && i < run.size()) {
      const std::size_t at = i;
      const char32_t c = platform::decode_utf8_lenient(run, i);
      if (!fn(col, run.substr(at, i - at), c)) {
        stop = true;
        return;
      }
      col += static_cast<std::uint64_t>(std::max(char_width(c), 0));
    }
  });
}

void trim_tail_from(std::string& out, std::size_t mark) {
  std::size_t end = out.size();
  while (end > mark) {
    std::size_t start = end - 1;
    while (start > mark && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    const char32_t c = platform::decode_utf8_lenient(out, i);
    if (!platform::is_unicode_space(c)) break;
    end = start;
  }
  out.resize(end);
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool link_tail_char(char32_t c) {
  switch (c) {
    case U',':
    case U'.':
    case U'!':
    case U'?':
    case U')':
    case U']':
    case U'}':
    case U'>':
    case U'"':
    case U'\'':
    case U':':
    case U';':
    case U'`':
    case U'\u00BB':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::uint64_t> read_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void push_columns_text(std::string_view row, std::uint64_t from, std::uint64_t to,
                       std::string& out) {
  const std::size_t mark = out.size();
  each_char(row, [&](std::uint64_t col, std::string_view bytes, char32_t) {
    if (col >= to) return false;
    if (col >= from) out.append(bytes);
    return true;
  });
  trim_tail_from(out, mark);
}

WordAt word_at_column(std::string_view row, std::uint64_t column, std::uint64_t limit,
                      std::string& word) {
  word.clear();
  WordAt at;
  at.starts_row = true;
  bool done = false;
  std::uint64_t end_col = 0;
  each_char(row, [&](std::uint64_t a, std::string_view bytes, char32_t c) {
    end_col = a + static_cast<std::uint64_t>(std::max(char_width(c), 0));
    if (a >= limit) {
      at.reached_limit = true;
      done = true;
      return false;
    }
    if (platform::is_unicode_space(c)) {
      if (a < column) {
        word.clear();
        at.starts_row = false;
        return true;
      }
      if (a == column) word.clear();
      done = true;
      return false;
    }
    word.append(bytes);
    return true;
  });
  if (!done) {
    // A row that fills the width to the limit was broken there by the fold.
    if (end_col >= limit) at.reached_limit = true;
    // The row ended before the column: nothing there.
    if (column >= end_col) word.clear();
  }
  return at;
}

std::string selection_text(std::span<const std::string> rows, std::uint64_t r0, std::uint64_t c0,
                           std::uint64_t r1, std::uint64_t c1, std::uint64_t width) {
  if (std::pair(r1, c1) < std::pair(r0, c0)) {
    std::swap(r0, r1);
    std::swap(c0, c1);
  }
  const std::uint64_t first_from = std::min(c0, width);
  const std::uint64_t last_to = std::min(c1 + 1, width);
  std::string out;
  for (std::uint64_t r = r0; r <= r1; ++r) {
    if (r != r0) out.push_back('\n');
    if (r >= rows.size()) continue;
    push_columns_text(rows[r], r == r0 ? first_from : 0, r == r1 ? last_to : width, out);
  }
  return out;
}

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    (void)platform::decode_utf8_lenient(text, i);
    ++n;
  }
  return n;
}

void push_osc52(std::string_view text, std::string& out) {
  out.append("\x1b]52;c;");
  json::base64_append(out, text);
  out.push_back('\a');
}

std::optional<std::string> link_in_word(std::string_view word) {
  std::size_t at = word.find("https://");
  if (at == std::string_view::npos) at = word.find("http://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view link = word.substr(at);
  for (;;) {
    std::size_t start = link.size();
    if (start == 0) break;
    --start;
    while (start > 0 && (static_cast<unsigned char>(link[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!link_tail_char(platform::decode_utf8_lenient(link, i))) break;
    link = link.substr(0, start);
  }
  const std::size_t sep = link.find("://");
  if (sep == std::string_view::npos || sep + 3 >= link.size()) return std::nullopt;
  return std::string(link);
}

std::optional<FileTarget> file_in_word(std::string_view word) {
  if (word.find("://") != std::string_view::npos) return std::nullopt;
  auto lead_ok = [](char c) {
    return ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
  };
  auto tail_ok = [](char c) {
    return ascii_alnum(c) || c == '-' || c == '/' || c == '_' || c == '~';
  };
  while (!word.empty() && !lead_ok(word.front())) word.remove_prefix(1);
  while (!word.empty() && !tail_ok(word.back())) word.remove_suffix(1);
  std::string_view pieces[3];
  std::size_t n = 0;
  for (std::string_view rest = word;;) {
    const std::size_t colon = rest.find(':');
    if (n == 3) return std::nullopt;
    pieces[n++] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  FileTarget t;
  if (n >= 2) {
    auto line = read_decimal(pieces[1]);
    if (!line || *line == 0) return std::nullopt;
    t.line = *line;
  }
  if (n == 3 && !read_decimal(pieces[2])) return std::nullopt;
  const std::string_view path = pieces[0];
  if (path.empty() || path.back() == '/') return std::nullopt;
  if (std::none_of(path.begin(), path.end(), ascii_alpha)) return std::nullopt;
  if (path.find('/') == std::string_view::npos) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= path.size()) return std::nullopt;
    const std::string_view ext = path.substr(dot + 1);
    if (!std::all_of(ext.begin(), ext.end(), ascii_alnum)) return std::nullopt;
  }
  t.path.assign(path);
  return t;
}

}  // namespace vx::tui
