// Decoding works in place on the buffer: a token is framed first (so an
// incomplete one can wait for the next chunk), then read. Nothing is
// allocated except the repaired copy of a paste that is not valid UTF-8.
#include "tui/term/input.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

constexpr char kTermInputEsc = '\x1b';
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::string_view kBackgroundPrefix = "\x1b]11;";
// An OSC 11 reply without a terminator this far in is not a reply.
constexpr std::size_t kOscLimit = 64;

// A non-empty run of decimal digits that fits 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The SS3 and CSI final letters, which share one table.
std::optional<KeyEvent> letter_key(char c, std::uint8_t mods) {
  switch (c) {
    case 'A':
      return make_key(KeyKind::Up, mods);
    case 'B':
      return make_key(KeyKind::Down, mods);
    case 'C':
      return make_key(KeyKind::Right, mods);
    case 'D':
      return make_key(KeyKind::Left, mods);
    case 'F':
      return make_key(KeyKind::End, mods);
    case 'H':
      return make_key(KeyKind::Home, mods);
    case 'P':
      return function_key(1, mods);
    case 'Q':
      return function_key(2, mods);
    case 'R':
      return function_key(3, mods);
    case 'S':
      return function_key(4, mods);
    default:
      return std::nullopt;
  }
}

std::size_t utf8_length_of_lead(unsigned char b) {
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 1;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned term_input_hex_value(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// k hex digits scaled to 0-255, rounding halves away from zero.
int channel_value(std::string_view digits) {
  double h = 0;
  for (char c : digits) h = h * 16 + term_input_hex_value(c);
  double top = std::pow(16.0, static_cast<double>(digits.size())) - 1;
  double v = std::round(h * 255.0 / top);
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

double linear(int channel) {
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The reply to the background-colour query, after ESC ] 1 1 ; and with its
// terminator still on: "#rrggbb" in 1 to 4 digits a channel, or
// "rgb:r/g/b" ("rgba:" too) in 1 to 4 digits a channel.
std::optional<BackgroundEvent> background_reply(std::string_view content) {
  if (!platform::utf8_is_valid(content)) return std::nullopt;
  int rgb[3];
  if (std::size_t hash = content.find('#'); hash != std::string_view::npos) {
    std::size_t n = 0;
    while (hash + 1 + n < content.size() && is_hex(content[hash + 1 + n])) ++n;
    if (n < 3 || n > 14 || n % 3 != 0) return std::nullopt;
    std::size_t k = n / 3;
    for (std::size_t i = 0; i < 3; ++i) rgb[i] = channel_value(content.substr(hash + 1 + i * k, k));
  } else {
    if (!content.starts_with("rgb")) return std::nullopt;
    std::string_view rest = content.substr(3);
    if (rest.starts_with('a')) rest.remove_prefix(1);
    if (!rest.starts_with(':')) return std::nullopt;
    rest.remove_prefix(1);
    for (int i = 0; i < 3; ++i) {
      std::size_t slash = rest.find('/');
      if (i < 2 && slash == std::string_view::npos) return std::nullopt;
      std::string_view piece = rest.substr(0, slash);
      std::size_t k = 0;
      while (k < piece.size() && k < 4 && is_hex(piece[k])) ++k;
      if (k == 0) return std::nullopt;
      rgb[i] = channel_value(piece.substr(0, k));
      if (slash != std::string_view::npos) rest.remove_prefix(slash + 1);
    }
  }
  double lum = 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
  return BackgroundEvent{lum > 0.179};
}

// An in-band size report "48;rows;cols[;...]".
std::optional<TermEvent> resize_report(std::string_view p) {
  if (!p.starts_with("48;")) return std::nullopt;
  p.remove_prefix(3);
  std::size_t semi = p.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  auto rows = parse_u32(p.substr(0, semi));
  std::string_view rest = p.substr(semi + 1);
  auto cols = parse_u32(rest.substr(0, rest.find(';')));
  if (!rows || !cols || *rows > 0xFFFF || *cols > 0xFFFF) return std::nullopt;
  return ResizeEvent{static_cast<std::uint16_t>(*cols), static_cast<std::uint16_t>(*rows)};
}

// An SGR mouse report "<button;x;y[;...]" with its final byte.
std::optional<TermEvent> mouse_report(std::string_view p, char final) {
  p.remove_prefix(1);
  std::size_t a = p.find(';');
  if (a == std::string_view::npos) return std::nullopt;
  std::size_t b = p.find(';', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto button = parse_u32(p.substr(0, a));
  auto x = parse_u32(p.substr(a + 1, b - a - 1));
  std::string_view rest = p.substr(b + 1);
  auto y = parse_u32(rest.substr(0, rest.find(';')));
  if (!button || !x || !y) return std::nullopt;
  auto coord = [](std::uint32_t v) {
    return static_cast<std::uint16_t>(v == 0 ? 0 : v - 1 > 0xFFFF ? 0xFFFF : v - 1);
  };
  std::uint16_t col = coord(*x), row = coord(*y);
  if (*button == 0) {
    return mouse_key(final == 'M' ? KeyKind::Press : KeyKind::Release, col, row);
  }
  if (final != 'M') return std::nullopt;
  if (*button == 32) return mouse_key(KeyKind::Drag, col, row);
  if (*button == 64) return mouse_key(KeyKind::Wheel, col, row, 1);
  if (*button == 65) return mouse_key(KeyKind::Wheel, col, row, 0);
  return std::nullopt;
}

// The parameters P and final byte F of ESC [ P F.
std::optional<TermEvent> csi_event(std::string_view p, char final) {
  if (final == 't') return resize_report(p);
  if (final == 'I') return FocusEvent{true};
  if (final == 'O') return FocusEvent{false};
  if (p.starts_with('<')) {
    if (final != 'M' && final != 'm') return std::nullopt;
    return mouse_report(p, final);
  }
  if (p.starts_with('=') || p.starts_with('>') || p.starts_with('?')) return std::nullopt;

  std::size_t semi = p.find(';');
  auto first = parse_u32(p.substr(0, semi));
  std::uint8_t mods = 0;
  bool release = false;
  if (semi != std::string_view::npos) {
    std::string_view second = p.substr(semi + 1);
    second = second.substr(0, second.find(';'));
    std::size_t colon = second.find(':');
    if (auto m = parse_u32(second.substr(0, colon)))
      mods = static_cast<std::uint8_t>((*m == 0 ? 0 : *m - 1) & 7);
    release = colon != std::string_view::npos && second.substr(colon + 1) == "3";
  }
  std::optional<KeyEvent> key;
  switch (final) {
    case 'u':
      if (first && !release) key = kitty_key_code(*first);
      break;
    case '~':
      if (first) key = csi_tilde_key(*first);
      break;
    case 'Z':
      return make_key(KeyKind::Tab, kShift);
    default:
      return letter_key(final, mods);
  }
  if (!key) return std::nullopt;
  key->mods = mods;
  return *key;
}

// Frames the token at the start of `rest`: its length, or 0 when it is not
// complete yet. Reads the paste scan position and updates it.
std::size_t frame_token(std::string_view rest, std::size_t& paste_scan) {
  const std::size_t r = rest.size();
  const auto b = static_cast<unsigned char>(rest[0]);
  if (b != static_cast<unsigned char>(kTermInputEsc)) {
    std::size_t len = utf8_length_of_lead(b);
    return r < len ? 0 : len;
  }
  if (r < 2) return 0;
  const char second = rest[1];
  if (second == 'O') return r < 3 ? 0 : 3;
  if (second == ']') {
    std::size_t n = r < 5 ? r : 5;
    if (rest.substr(0, n) != kBackgroundPrefix.substr(0, n)) return 2;
    if (r < 6) return 0;
    std::size_t end = r < kOscLimit + 1 ? r : kOscLimit + 1;
    for (std::size_t i = 5; i < end; ++i) {
      if (rest[i] == '\x07') return i + 1;
      if (rest[i] == '\\' && rest[i - 1] == kTermInputEsc) return i + 1;
    }
    return r > kOscLimit ? kOscLimit : 0;
  }
  if (second == '[') {
    if (r >= 6 && rest.starts_with(kPasteStart)) {
      if (r < 12) return 0;
      std::size_t from = paste_scan > 6 ? paste_scan : 6;
      // memchr for the ESC, then a compare: faster than a general substring
      // search over a paste that holds no ESC at all.
      const char* base = rest.data();
      const char* p = base + from;
      const char* end = base + r;
      while (p < end) {
        const void* hit = std::memchr(p, kTermInputEsc, static_cast<std::size_t>(end - p));
        if (!hit) break;
        p = static_cast<const char*>(hit);
        if (static_cast<std::size_t>(end - p) < kPasteEnd.size()) break;
        if (std::memcmp(p, kPasteEnd.data(), kPasteEnd.size()) == 0) {
          paste_scan = 0;
          return static_cast<std::size_t>(p - base) + kPasteEnd.size();
        }
        ++p;
      }
      // An end marker cut by the chunk boundary is looked at again.
      std::size_t next = r - (kPasteEnd.size() - 1);
      paste_scan = next > 6 ? next : 6;
      return 0;
    }
    if (r == 2) return 0;
    std::size_t i = 2;
    while (i < r && rest[i] >= 0x20 && rest[i] <= 0x3F) ++i;
    if (i == r) return 0;
    if (rest[i] < 0x40 || rest[i] > 0x7E) return 1;
    return i + 1;
  }
  std::size_t len = 1 + utf8_length_of_lead(static_cast<unsigned char>(second));
  return r < len ? 0 : len;
}

// Reads one framed token; none drops it.
std::optional<TermEvent> decode_token(std::string_view token, InputBuffer& buffer) {
  if (token[0] != kTermInputEsc) {
    if (auto key = decode_single_byte_key(token)) return *key;
    return std::nullopt;
  }
  if (token.size() == 1) return std::nullopt;  // an ESC before a byte no CSI may hold
  if (token[1] == 'O' && token.size() == 3) return letter_key(token[2], 0);
  if (token.starts_with(kBackgroundPrefix)) {
    if (auto bg = background_reply(token.substr(kBackgroundPrefix.size()))) return *bg;
    return std::nullopt;
  }
  if (token.starts_with(kPasteStart) && token.ends_with(kPasteEnd) &&
      token.size() >= kPasteStart.size() + kPasteEnd.size()) {
    std::string_view text =
        token.substr(kPasteStart.size(), token.size() - kPasteStart.size() - kPasteEnd.size());
    if (platform::utf8_is_valid(text)) return PasteEvent{text};
    buffer.repaired.clear();
    platform::append_utf8_lossy(buffer.repaired, text);
    return PasteEvent{buffer.repaired};
  }
  if (token[1] == '[') {
    return csi_event(token.substr(2, token.size() - 3), token.back());
  }
  auto key = decode_single_byte_key(token.substr(1));
  if (!key) return std::nullopt;
  key->mods |= kAlt;
  return *key;
}

// The rest of a mouse report: "[<" then digits and ";" up to an M or m, or
// up to the end of the chunk.
bool looks_like_mouse_rest(std::string_view chunk) {
  if (chunk.size() < 2 || !chunk.starts_with("[<")) return false;
  for (std::size_t i = 2; i < chunk.size(); ++i) {
    char c = chunk[i];
    if (c == 'M' || c == 'm') return true;
    if (!((c >= '0' && c <= '9') || c == ';')) return false;
  }
  return true;
}

}  // namespace

void consume_input(InputBuffer& buffer, std::string_view chunk) {
  if (buffer.consumed > 0) {
    buffer.bytes.erase(0, buffer.consumed);
    buffer.consumed = 0;
  }
  const bool hint = std::exchange(buffer.esc_flushed_hint, false);
  const bool flushed = std::exchange(buffer.esc_flushed, false);
  // The ESC that was taken for a lone Esc key was the start of a mouse
  // report whose rest came late: put it back.
  if (flushed && (looks_like_mouse_rest(chunk) || (chunk == "[" && hint)))
    buffer.bytes += kTermInputEsc;
  buffer.bytes.append(chunk);
  if (chunk.empty() || chunk.back() != kTermInputEsc) {
    buffer.trailing_esc = false;
  } else if (chunk.size() >= 2) {
    buffer.trailing_esc = true;
  } else {
    buffer.trailing_esc = buffer.mouse_prefix_seen;
  }
}

std::optional<TermEvent> decode_terminal_input(InputBuffer& buffer) {
  for (;;) {
    if (buffer.consumed >= buffer.bytes.size()) return std::nullopt;
    std::string_view rest = std::string_view(buffer.bytes).substr(buffer.consumed);
    std::size_t len = frame_token(rest, buffer.paste_scan);
    if (len == 0) return std::nullopt;
    std::string_view token = rest.substr(0, len);
    buffer.paste_scan = 0;
    buffer.consumed += len;
    buffer.mouse_prefix_seen = rest.size() >= 3 && rest.starts_with("\x1b[<");
    if (auto event = decode_token(token, buffer)) return event;
  }
}

std::optional<KeyEvent> decode_single_byte_key(std::string_view token) {
  if (token.size() == 1) {
    const auto b = static_cast<unsigned char>(token[0]);
    switch (b) {
      case 0x09:
        return make_key(KeyKind::Tab);
      case 0x0D:
        return make_key(KeyKind::Enter);
      case 0x1B:
        return make_key(KeyKind::Esc);
      case 0x7F:
        return make_key(KeyKind::Backspace);
      default:
        break;
    }
    if (b >= 0x01 && b <= 0x1A) return char_key(static_cast<char32_t>(b | 0x60), kCtrl);
  }
  if (token.empty() || !platform::utf8_is_valid(token)) return std::nullopt;
  std::size_t i = 0;
  return char_key(platform::decode_utf8_lenient(token, i));
}

std::optional<KeyEvent> kitty_key_code(std::uint32_t n) {
  switch (n) {
    case 9:
      return make_key(KeyKind::Tab);
    case 13:
      return make_key(KeyKind::Enter);
    case 27:
      return make_key(KeyKind::Esc);
    case 127:
      return make_key(KeyKind::Backspace);
    default:
      break;
  }
  if (n >= 57364 && n <= 57398) return function_key(static_cast<std::uint8_t>(n - 57363));
  if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
  return char_key(static_cast<char32_t>(n));
}

std::optional<KeyEvent> csi_tilde_key(std::uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return make_key(KeyKind::Home);
    case 2:
      return make_key(KeyKind::Insert);
    case 3:
      return make_key(KeyKind::Delete);
    case 4:
    case 8:
      return make_key(KeyKind::End);
    case 5:
      return make_key(KeyKind::PageUp);
    case 6:
      return make_key(KeyKind::PageDown);
    default:
      break;
  }
  if (n >= 11 && n <= 15) return function_key(static_cast<std::uint8_t>(n - 10));
  if (n >= 17 && n <= 21) return function_key(static_cast<std::uint8_t>(n - 11));
  if (n >= 23 && n <= 26) return function_key(static_cast<std::uint8_t>(n - 12));
  return std::nullopt;
}

}  // namespace vx::tui
