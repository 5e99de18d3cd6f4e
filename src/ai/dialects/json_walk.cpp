// Shared JSON walking helpers.
#include "ai/dialects/json_walk.h"

#include "platform/text/utf8.h"

namespace vx::ai {

bool key_is(json::JsonStr key, std::string_view name) {
  return key.has_escapes ? json::json_string_equals(key, name) : key.text == name;
}

bool take_null(json::JsonCursor& c) {
  return json::json_read_null(c).has_value();
}

json::JsonResult<std::string> decode_json_str(json::JsonStr s) {
  if (!s.has_escapes) return platform::utf8_lossy(s.text);
  std::string out;
  VX_TRY_VOID(json::json_decode_string(s.text, out));
  return platform::utf8_lossy(out);
}

bool starts_as_object(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  return i < text.size() && text[i] == '{';
}

}  // namespace vx::ai
