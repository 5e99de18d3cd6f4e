// The terminal input decoder: raw bytes from the terminal, delivered in chunks
// of any size, become keys, pastes, mouse reports, focus, size and background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vx::tui {

enum class KeyKind : std::uint8_t {
  Char = 0,
  Enter = 1,
  Tab = 2,
  Backspace = 3,
  Delete = 4,
  Insert = 5,
  Esc = 6,
  Up = 7,
  Down = 8,
  Left = 9,
  Right = 10,
  Home = 11,
  End = 12,
  PageUp = 13,
  PageDown = 14,
  WheelBack = 15,     // made by the mouse handler, never by the decoder
  WheelForward = 16,  // made by the mouse handler, never by the decoder
  Wheel = 17,
  Press = 18,
  Drag = 19,
  Release = 20,
  Click = 21,         // made by the mouse handler, never by the decoder
  SidebarClick = 22,  // made by the mouse handler, never by the decoder
  Function = 23,
};

// Modifier bits; no other bit is ever set.
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kCtrl = 4;

// One key or mouse report packed as the rest of the interface compares it:
// bits 0-7 the kind; 8-15 the function-key number or the wheel direction
// (1 up, 0 down); 16-31 the mouse column; 32-63 the code point of a Char, or
// in bits 32-47 the mouse row. Columns and rows are 0-based.
struct KeyEvent {
  std::uint64_t code = 0;
  std::uint8_t mods = 0;

  KeyKind kind() const { return static_cast<KeyKind>(code & 0xFF); }
  std::uint8_t number() const { return static_cast<std::uint8_t>(code >> 8); }
  std::uint16_t column() const { return static_cast<std::uint16_t>(code >> 16); }
  std::uint16_t row() const { return static_cast<std::uint16_t>(code >> 32); }
  char32_t ch() const { return static_cast<char32_t>(code >> 32); }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

[[nodiscard]] constexpr KeyEvent make_key(KeyKind kind, std::uint8_t mods = 0) {
  return {static_cast<std::uint64_t>(kind), mods};
}
[[nodiscard]] constexpr KeyEvent char_key(char32_t c, std::uint8_t mods = 0) {
  return {static_cast<std::uint64_t>(c) << 32, mods};
}
[[nodiscard]] constexpr KeyEvent function_key(std::uint8_t n, std::uint8_t mods = 0) {
  return {static_cast<std::uint64_t>(KeyKind::Function) | std::uint64_t{n} << 8, mods};
}
// `detail` is the wheel direction for Wheel and 0 otherwise.
[[nodiscard]] constexpr KeyEvent mouse_key(KeyKind kind, std::uint16_t column, std::uint16_t row,
                                           std::uint8_t detail = 0) {
  return {static_cast<std::uint64_t>(kind) | std::uint64_t{detail} << 8 |
              std::uint64_t{column} << 16 | std::uint64_t{row} << 32,
          0};
}

// The text between ESC[200~ and ESC[201~. It borrows the input buffer and is
// valid until the next call on that buffer; the caller copies what it keeps.
struct PasteEvent {
  std::string_view text;
};
struct FocusEvent {
  bool in = false;
};
struct ResizeEvent {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};
struct BackgroundEvent {
  bool light = false;
};

using TermEvent = std::variant<KeyEvent, PasteEvent, FocusEvent, ResizeEvent, BackgroundEvent>;

// Bytes read from the terminal and not yet decoded, with the state that
// carries a lone ESC across chunks. One per reader of the terminal; not
// thread-safe.
struct InputBuffer {
  std::string bytes;
  std::size_t consumed = 0;  // the first byte not yet decoded
  // A lone trailing ESC was handed out as the Esc key.
  bool esc_flushed = false;
  // The last chunk ended in ESC and was longer than that ESC, or was that
  // single ESC right after a mouse report: the Esc wait is the long one.
  bool trailing_esc = false;
  // The last token decoded began with ESC [ <.
  bool mouse_prefix_seen = false;
  // `trailing_esc` as it was when the ESC was flushed.
  bool esc_flushed_hint = false;

  // Where the search for the end of an unfinished paste goes on, counted
  // from `consumed`; 0 when no paste is pending. A paste arriving in many
  // chunks is scanned once, not once per chunk.
  std::size_t paste_scan = 0;
  // A paste whose bytes are not valid UTF-8, repaired with U+FFFD; the
  // PasteEvent then borrows this instead of `bytes`.
  std::string repaired;
};

// Appends one chunk the reader delivered.
void consume_input(InputBuffer& buffer, std::string_view chunk);

// The next complete event, or none when the buffer holds no complete one.
// Every unknown, malformed or overlong sequence is dropped and decoding goes
// on after it; an incomplete one stays in the buffer for the next chunk.
[[nodiscard]] std::optional<TermEvent> decode_terminal_input(InputBuffer& buffer);

// The key of one plain token: one byte or one UTF-8 character.
[[nodiscard]] std::optional<KeyEvent> decode_single_byte_key(std::string_view token);
// The key of a keyboard-protocol (CSI ... u) key number.
[[nodiscard]] std::optional<KeyEvent> kitty_key_code(std::uint32_t n);
// The key of a CSI n ~ number.
[[nodiscard]] std::optional<KeyEvent> csi_tilde_key(std::uint32_t n);

}  // namespace vx::tui
