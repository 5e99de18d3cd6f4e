// Walking helpers over the JSON reader shared by the dialect decoders and
// builders of this library: member-by-member and element-by-element loops.
#pragma once

#include <optional>
#include <string_view>

#include "json/json.h"
#include "platform/check.h"

namespace vx::ai {

// Compares a key with a plain name, decoding escapes only when it has some.
bool key_is(json::JsonStr key, std::string_view name);
// The cursor stands on null: consumes it and answers true; otherwise nothing is consumed.
bool take_null(json::JsonCursor& c);
// Decodes a string token into text (invalid UTF-8 becomes U+FFFD).
[[nodiscard]] json::JsonResult<std::string> decode_json_str(json::JsonStr s);

// Walks the object at the cursor; `on_key(JsonStr)` reads or skips the member's
// value and returns JsonResult<void>.
template <class F>
[[nodiscard]] json::JsonResult<void> walk_object(json::JsonCursor& c, F&& on_key) {
  VX_TRY_VOID(json::json_begin_object(c));
  while (true) {
    std::optional<json::JsonStr> key = VX_TRY(json::json_next_key(c));
    if (!key) return {};
    VX_TRY_VOID(on_key(*key));
  }
}

// Walks the array at the cursor; `on_element()` reads one element.
template <class F>
[[nodiscard]] json::JsonResult<void> walk_array(json::JsonCursor& c, F&& on_element) {
  VX_TRY_VOID(json::json_begin_array(c));
  while (VX_TRY(json::json_next_element(c))) VX_TRY_VOID(on_element());
  return {};
}

// The text after leading blanks begins with '{'.
bool starts_as_object(std::string_view text);

}  // namespace vx::ai
