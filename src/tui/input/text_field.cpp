// The one-line text field of windows and forms.
#include "tui/input/text_field.h"

#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace vx::tui {

namespace {

bool text_field_plain(KeyEvent key, KeyKind kind) {
  return key.kind() == kind && key.mods == 0;
}

bool text_field_ctrl(KeyEvent key, char32_t c) {
  return key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == c;
}

}  // namespace

bool text_field_is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    (void)platform::decode_utf8_lenient(s, i);
    ++n;
  }
  return n;
}

std::size_t char_start_before(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::size_t char_end_after(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  (void)platform::decode_utf8_lenient(s, i);
  return i;
}

bool form_field_insert_char(TextField& field, char32_t ch) {
  if (text_field_is_control(ch)) return false;
  if (field.limit != 0 && char_count(field.text) >= field.limit) return false;
  std::string bytes;
  platform::append_utf8(bytes, ch);
  field.cursor = std::min(field.cursor, field.text.size());
  field.text.insert(field.cursor, bytes);
  field.cursor += bytes.size();
  return true;
}

bool text_field_key(TextField& field, KeyEvent key) {
  std::string& t = field.text;
  field.cursor = std::min(field.cursor, t.size());
  if (key.kind() == KeyKind::Char && (key.mods & ~kShift) == 0) {
    (void)form_field_insert_char(field, key.ch());
    return true;
  }
  if (text_field_plain(key, KeyKind::Backspace)) {
    const std::size_t from = char_start_before(t, field.cursor);
    t.erase(from, field.cursor - from);
    field.cursor = from;
  } else if (text_field_plain(key, KeyKind::Delete)) {
    t.erase(field.cursor, char_end_after(t, field.cursor) - field.cursor);
  } else if (text_field_plain(key, KeyKind::Left)) {
    field.cursor = char_start_before(t, field.cursor);
  } else if (text_field_plain(key, KeyKind::Right)) {
    field.cursor = char_end_after(t, field.cursor);
  } else if (text_field_plain(key, KeyKind::Home) || text_field_ctrl(key, 'a')) {
    field.cursor = 0;
  } else if (text_field_plain(key, KeyKind::End) || text_field_ctrl(key, 'e')) {
    field.cursor = t.size();
  } else if (text_field_ctrl(key, 'u')) {
    t.erase(0, field.cursor);
    field.cursor = 0;
  } else {
    return false;
  }
  return true;
}

std::string_view first_pasted_line(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

void paste_into_field(TextField& field, std::string_view text) {
  const std::string safe = platform::terminal_safe_text(first_pasted_line(text)).str();
  for (std::size_t i = 0; i < safe.size();) {
    (void)form_field_insert_char(field, platform::decode_utf8_lenient(safe, i));
  }
}

}  // namespace vx::tui
