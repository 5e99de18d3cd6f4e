// Small text helpers every layer shares: making text safe to draw on a terminal, one-line
// prefixes for displays, and ASCII case-insensitive comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::platform {

// False when the text holds a C0 control, DEL, a C1 control, an ill-formed UTF-8 byte, or an
// invisible or direction mark (U+061C, U+180E, U+200B, U+200E, U+200F, U+202A..U+202E,
// U+2060..U+206F, U+FEFF). The zero-width joiner and non-joiner pass.
[[nodiscard]] bool is_terminal_safe(std::string_view text);

// Appends the text with every unsafe character in a visible form: a tab as four blanks, a C0
// control as "^@".."^_", DEL as "^?", a C1 control or an ill-formed byte as U+FFFD, a mark
// as "<U+XXXX>".
void push_terminal_safe(std::string_view text, std::string& out);

// A text from outside on one line of a message: each control character as an escape ("\\t",
// "\\n", "\\r", any other as "\\u{1b}"), an invisible or direction mark the same way, an
// ill-formed byte as U+FFFD; everything else is copied.
[[nodiscard]] std::string escape_control_chars(std::string_view text);

// What a message says of a text it quotes from outside (an answer's body, a server's words):
// trimmed of white space, at most `most` characters with "…" after a cut, escaped as above.
[[nodiscard]] std::string outside_text_line(std::string_view text, std::size_t most = 200);

// Each line of the text made terminal-safe on its own, the line feeds kept.
[[nodiscard]] std::string terminal_safe_lines(std::string_view text);

// The terminal-safe form of a text. Safe text (the common case) is borrowed, not copied: the
// input must then outlive this value. Copies and moves stay valid.
class TerminalSafeText {
 public:
  explicit TerminalSafeText(std::string_view borrowed) : borrowed_(borrowed) {}
  explicit TerminalSafeText(std::string owned) : owned_(std::move(owned)), copied_(true) {}

  std::string_view view() const { return copied_ ? std::string_view(owned_) : borrowed_; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool copied() const { return copied_; }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool copied_ = false;
};

[[nodiscard]] TerminalSafeText terminal_safe_text(std::string_view text);

// Appends at most n characters of the UTF-8 text, each control character (below U+0020 and
// U+007F..U+009F) replaced by a blank; an ill-formed byte counts as one U+FFFD.
void single_line_prefix(std::string& dest, std::string_view text, std::size_t n);

// The short age of a moment: "59s", "1m", "23h", "2d" (rounded down; 0s when `then_ms` is
// later than `now_ms`). Both in milliseconds since 1970.
[[nodiscard]] std::string age_text(std::int64_t now_ms, std::int64_t then_ms);

// Same length and equal once A-Z are taken as a-z; every other byte must match exactly.
[[nodiscard]] bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace vx::platform
