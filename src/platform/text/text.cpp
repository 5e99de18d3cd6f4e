// Terminal safety is decided per code point; the ASCII fast paths keep the common case (a
// plain printable line) free of decoding and allocation.
#include "platform/text/text.h"

#include <cstdint>
#include <cstring>

#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::platform {
namespace {

// One character of the text: its code point (U+FFFD for an ill-formed byte run) and its
// length in bytes.
struct Char {
  char32_t cp;
  std::size_t len;
  bool ill_formed;
};

Char next_char(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, false};
  std::string_view rest = s.substr(i);
  if (utf8_valid_prefix(rest.substr(0, std::min<std::size_t>(4, rest.size()))) == 0) {
    return {0xFFFD, utf8_invalid_run(rest), true};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
  if (b < 0xE0) return {(char32_t{b & 0x1Fu} << 6) | (p[1] & 0x3Fu), 2, false};
  if (b < 0xF0)
    return {(char32_t{b & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu), 3, false};
  return {(char32_t{b & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
              (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu),
          4, false};
}

bool is_mark(char32_t cp) {
  return cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

inline bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

inline bool plain_ascii(unsigned char b) {
  return b >= 0x20 && b < 0x7F;
}

// Non-zero when some byte of the word is outside printable ASCII (below 0x20, 0x7F, or 0x80
// and above).
inline std::uint64_t word_not_plain(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const std::uint64_t below = (w - kOnes * 0x20) & ~w & kHighs;
  const std::uint64_t del = w ^ (kOnes * 0x7F);
  return below | ((del - kOnes) & ~del & kHighs) | (w & kHighs);
}

// Offset of the first byte that is not printable ASCII, or the size.
std::size_t plain_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (word_not_plain(w)) break;
    i += 8;
  }
  while (i < s.size() && plain_ascii(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// ASCII upper-case letters of eight bytes taken to lower case; other bytes unchanged.
inline std::uint64_t fold_word(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const std::uint64_t heptets = x & ~kHighs;
  const std::uint64_t at_least_a = heptets + kOnes * (0x80 - 'A');
  const std::uint64_t above_z = heptets + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t upper = at_least_a & ~above_z & ~x & kHighs;
  return x | (upper >> 2);
}

inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline bool eq16(const char* a, const char* b) {
  return fold_word(load(a)) == fold_word(load(b)) &&
         fold_word(load(a + 8)) == fold_word(load(b + 8));
}

inline unsigned char fold_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace

bool is_terminal_safe(std::string_view text) {
  std::size_t i = 0;
  while ((i += plain_prefix(text.substr(i))) < text.size()) {
    const Char c = next_char(text, i);
    if (c.ill_formed || is_control(c.cp) || is_mark(c.cp)) return false;
    i += c.len;
  }
  return true;
}

namespace {

// The one walk over a text from outside: plain runs and safe characters are copied, an
// ill-formed byte run becomes U+FFFD, and each control character or invisible mark is
// written by `escape` in the caller's visible form.
template <class Escape>
void push_with_escapes(std::string_view text, std::string& out, Escape escape) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t plain = plain_prefix(text.substr(i));
    out.append(text.data() + i, plain);
    i += plain;
    if (i >= text.size()) break;
    const Char c = next_char(text, i);
    if (c.ill_formed) {
      out.append(kReplacementChar);
    } else if (is_control(c.cp) || is_mark(c.cp)) {
      escape(c.cp, out);
    } else {
      out.append(text.data() + i, c.len);
    }
    i += c.len;
  }
}

}  // namespace

void push_terminal_safe(std::string_view text, std::string& out) {
  push_with_escapes(text, out, [](char32_t cp, std::string& o) {
    if (cp >= 0x80 && cp <= 0x9F) {
      o.append(kReplacementChar);
    } else if (cp == '\t') {
      o.append("    ");
    } else if (cp < 0x20) {
      o.push_back('^');
      o.push_back(static_cast<char>('@' + cp));
    } else if (cp == 0x7F) {
      o.append("^?");
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      const char m[8] = {'<',
                         'U',
                         '+',
                         kHex[(cp >> 12) & 0xF],
                         kHex[(cp >> 8) & 0xF],
                         kHex[(cp >> 4) & 0xF],
                         kHex[cp & 0xF],
                         '>'};
      o.append(m, 8);
    }
  });
}

std::string escape_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  push_with_escapes(text, out, [](char32_t cp, std::string& o) {
    if (cp == '\t') {
      o.append("\\t");
    } else if (cp == '\n') {
      o.append("\\n");
    } else if (cp == '\r') {
      o.append("\\r");
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      o.append("\\u{");
      bool digits = false;
      for (int shift = 20; shift >= 0; shift -= 4) {
        const auto d = (cp >> shift) & 0xF;
        if (d == 0 && !digits && shift > 0) continue;
        digits = true;
        o.push_back(kHex[d]);
      }
      o.push_back('}');
    }
  });
  return out;
}

std::string outside_text_line(std::string_view text, std::size_t most) {
  const std::string_view trimmed = trim_unicode_space(text);
  std::size_t end = 0;
  std::size_t taken = 0;
  while (end < trimmed.size() && taken < most) {
    end += next_char(trimmed, end).len;
    ++taken;
  }
  std::string out = escape_control_chars(trimmed.substr(0, end));
  if (end < trimmed.size()) out += "…";
  return out;
}

std::string terminal_safe_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t from = 0;;) {
    const std::size_t nl = text.find('\n', from);
    push_terminal_safe(text.substr(from, nl == std::string_view::npos ? nl : nl - from), out);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    from = nl + 1;
  }
  return out;
}

TerminalSafeText terminal_safe_text(std::string_view text) {
  if (is_terminal_safe(text)) return TerminalSafeText(text);
  std::string out;
  out.reserve(text.size() + 8);
  push_terminal_safe(text, out);
  return TerminalSafeText(std::move(out));
}

void single_line_prefix(std::string& dest, std::string_view text, std::size_t n) {
  dest.reserve(dest.size() + std::min(n, (text.size() + 3) / 4));
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < n && i < text.size(); ++taken) {
    const Char c = next_char(text, i);
    if (is_control(c.cp)) {
      dest.push_back(' ');
    } else if (c.ill_formed) {
      dest.append(kReplacementChar);
    } else {
      dest.append(text.data() + i, c.len);
    }
    i += c.len;
  }
}

std::string age_text(std::int64_t now_ms, std::int64_t then_ms) {
  const std::uint64_t d =
      then_ms > now_ms ? 0
                       : static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(then_ms);
  constexpr std::uint64_t kMinute = 60'000, kHour = 3'600'000, kDay = 86'400'000;
  if (d < kMinute) return std::to_string(d / 1000) + "s";
  if (d < kHour) return std::to_string(d / kMinute) + "m";
  if (d < kDay) return std::to_string(d / kHour) + "h";
  return std::to_string(d / kDay) + "d";
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (!eq16(a.data() + i, b.data() + i)) return false;
    // The last block overlaps the one before so that no byte is left over.
    return i == n || eq16(a.data() + n - 16, b.data() + n - 16);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (fold_byte(static_cast<unsigned char>(a[i])) != fold_byte(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace vx::platform
