// A one-line text field of a window or form: UTF-8 text, a byte cursor on
// character boundaries and a limit counted in characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tui/term/input.h"

namespace vx::tui {

struct TextField {
  std::string text;
  std::size_t cursor = 0;  // bytes, on a character boundary
  std::size_t limit = 0;   // characters; 0: no limit
};

// A C0 or C1 control or DEL: never typed into a field.
[[nodiscard]] bool text_field_is_control(char32_t c);

// The number of characters (code points) of a UTF-8 text.
[[nodiscard]] std::size_t char_count(std::string_view s);

// The start of the character before byte `i`, and the end of the one at it.
[[nodiscard]] std::size_t char_start_before(std::string_view s, std::size_t i);
[[nodiscard]] std::size_t char_end_after(std::string_view s, std::size_t i);

// Inserts one character at the cursor; control characters and a character
// past the limit are refused (false).
bool form_field_insert_char(TextField& field, char32_t ch);

// The editing keys of a field: characters, Backspace, Delete, Left, Right,
// Home, End, Ctrl+A, Ctrl+E and Ctrl+U. False for any other key.
bool text_field_key(TextField& field, KeyEvent key);

// What a one-line input keeps of a paste: everything before the first line
// break, which a terminal may send as CR, LF or CRLF.
[[nodiscard]] std::string_view first_pasted_line(std::string_view text);

// The first line of a paste, made safe, typed into the field character by
// character.
void paste_into_field(TextField& field, std::string_view text);

}  // namespace vx::tui
