// The one pull reader for JSON text: no tree, strings handed out as slices of the input,
// values read by type or skipped whole. Lenient in a few fixed places (see each function).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vx::json {

enum class JsonErrorKind : std::uint8_t {
  UnexpectedByte = 0,
  UnexpectedEnd = 1,
  InvalidNumber = 2,
  InvalidEscape = 3,
  DepthLimit = 4,
};

// The kind's name exactly ("UnexpectedByte", ...).
[[nodiscard]] std::string_view json_error_kind_name(JsonErrorKind kind);

struct JsonError {
  // Offset of the offending byte: into the document, or into a string's raw text for the
  // decoding operations.
  std::uint64_t pos = 0;
  JsonErrorKind kind = JsonErrorKind::UnexpectedByte;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// "<kind> at byte <pos>", the form every caller puts into its own message.
[[nodiscard]] std::string json_error_text(const JsonError& e);

template <class T>
using JsonResult = std::expected<T, JsonError>;

// Reader state. The text is borrowed and must outlive the cursor and every slice it hands
// out. Not thread-safe; after an error the cursor is not used further.
struct JsonCursor {
  std::string_view text;
  std::size_t pos = 0;

  JsonCursor() = default;
  explicit JsonCursor(std::string_view t) : text(t) {}
};

// A string token as read: the raw bytes between the quotes. When has_escapes is false the
// slice is the value itself; otherwise decode it or compare with json_string_equals.
// `ascii` is known only from the reader: every byte of the slice is below 0x80, so it is
// well-formed UTF-8 without a look (false when not known).
struct JsonStr {
  std::string_view text;
  bool has_escapes = false;
  bool ascii = false;
};

// Blanks (space, tab, LF, CR) are skipped before every token. Running out of text while
// skipping them is UnexpectedEnd at the text's length.

// Consumes '{' (or '['); another byte is UnexpectedByte at it, the cursor left on it.
[[nodiscard]] JsonResult<void> json_begin_object(JsonCursor& c);
[[nodiscard]] JsonResult<void> json_begin_array(JsonCursor& c);

// Inside an object: the next key with the cursor before its value, or nullopt when the
// closing brace was consumed. A missing comma between members is read; a comma before the
// first key is UnexpectedByte at the comma, one before the closing brace UnexpectedByte at
// the brace.
[[nodiscard]] JsonResult<std::optional<JsonStr>> json_next_key(JsonCursor& c);

// Inside an array: true when another element follows (cursor before it), false when the
// closing bracket was consumed. A trailing comma is accepted; a missing one is not noticed;
// a comma before the first element is UnexpectedByte at the comma.
[[nodiscard]] JsonResult<bool> json_next_element(JsonCursor& c);

// A string token; escapes are not checked here. json_scan_string is the same operation.
[[nodiscard]] JsonResult<JsonStr> json_read_string(JsonCursor& c);
[[nodiscard]] JsonResult<JsonStr> json_scan_string(JsonCursor& c);

// A string token decoded into an owned, valid UTF-8 text (ill-formed bytes become U+FFFD).
// Decoding errors carry offsets relative to the raw text.
[[nodiscard]] JsonResult<std::string> read_json_string_token(JsonCursor& c);

// Strict JSON integer within i64; 01, 1.0, 1e3 and out-of-range are InvalidNumber at the
// number's first byte.
[[nodiscard]] JsonResult<std::int64_t> json_read_i64(JsonCursor& c);
// A number as double; accepts also 007, 1. and -.5.
[[nodiscard]] JsonResult<double> json_read_f64(JsonCursor& c);
// "true" or "false"; the byte after the word is not looked at.
[[nodiscard]] JsonResult<bool> json_read_bool(JsonCursor& c);
// "null". On another token nothing but blanks is consumed, so a caller may test for null
// and then read the value another way.
[[nodiscard]] JsonResult<void> json_read_null(JsonCursor& c);

// Skips one whole value. Brackets are counted, not matched; commas and colons are passed
// over, except a comma that follows no value (first in a container, after another comma or
// a colon, or in place of the value), which is UnexpectedByte; more than 128 nested levels
// is DepthLimit.
[[nodiscard]] JsonResult<void> json_skip_value(JsonCursor& c);
// Checks one value against the whole JSON grammar, with none of the leniencies above:
// brackets matched, commas and colons only where they belong, numbers in JSON form, strings
// free of raw control bytes, of ill-formed UTF-8 and of escapes that do not decode (a lone
// surrogate among them), nesting at most 128 levels. For text that comes from outside and
// must be one sound value before anything of it is believed. Iterative: the depth costs no
// stack. On success the cursor is past the value; on failure the error is at the first
// byte that cannot belong (InvalidEscape at the backslash, InvalidNumber at the number).
[[nodiscard]] JsonResult<void> json_check_value(JsonCursor& c);
// The whole text is one value as json_check_value takes it, with nothing but blanks around.
[[nodiscard]] JsonResult<void> json_check_text(std::string_view text);

// Skips one value and returns its raw text (a slice of the cursor's text).
[[nodiscard]] JsonResult<std::string_view> json_raw_value(JsonCursor& c);

// Lenient decoding of a raw string text, appended to `out` (unpaired surrogates become
// U+FFFD). The first error stops it; what was appended so far stays.
[[nodiscard]] JsonResult<void> json_decode_string(std::string_view raw, std::string& out);
// The same with unpaired surrogates refused.
[[nodiscard]] JsonResult<void> json_decode_string_strict(std::string_view raw, std::string& out);
// The lenient decoding written to `dest`, which may be where the raw text itself lies or
// before it: the decoded text is never longer than the raw one. The bytes written.
[[nodiscard]] JsonResult<std::size_t> json_decode_string_to(std::string_view raw, char* dest);

// Compares a string token with a plain text without making a decoded copy. A token with a
// bad escape equals nothing.
[[nodiscard]] bool json_string_equals(JsonStr s, std::string_view plain);

// One decoded escape: its code point and the offset just past it.
struct JsonEscape {
  char32_t code_point = 0;
  std::size_t next = 0;
};
// Decodes the escape whose backslash is at raw[at].
[[nodiscard]] JsonResult<JsonEscape> json_decode_escape(std::string_view raw, std::size_t at,
                                                        bool strict);
// The four hex digits at raw[at]; too few or a non-hex byte is InvalidEscape at `at`.
[[nodiscard]] JsonResult<std::uint16_t> json_parse_hex4(std::string_view raw, std::size_t at);

}  // namespace vx::json
