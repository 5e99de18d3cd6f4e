// Parameter values are read from their raw text, so a value of the wrong type
// is told apart from broken JSON.
#include "rpc/serve/params.h"

#include <limits>

#include "json/json.h"

namespace vx::rpc {

bool each_member(std::string_view object,
                 const std::function<bool(std::string_view, std::string_view)>& visit) {
  json::JsonCursor c(object);
  while (c.pos < object.size() && (object[c.pos] == ' ' || object[c.pos] == '\t' ||
                                   object[c.pos] == '\n' || object[c.pos] == '\r'))
    ++c.pos;
  if (c.pos >= object.size() || object[c.pos] != '{' || !json::json_begin_object(c)) return false;
  std::string key_text;
  while (true) {
    auto key = json::json_next_key(c);
    if (!key) return false;
    if (!*key) return true;
    key_text.clear();
    if ((*key)->has_escapes) {
      if (!json::json_decode_string((*key)->text, key_text)) return false;
    } else {
      key_text = (*key)->text;
    }
    auto raw = json::json_raw_value(c);
    if (!raw) return false;
    if (!visit(key_text, *raw)) return false;
  }
}

std::optional<std::string> string_value(std::string_view raw) {
  if (raw.empty() || raw.front() != '"') return std::nullopt;
  json::JsonCursor c(raw);
  auto s = json::read_json_string_token(c);
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::optional<uint32_t> count_value(std::string_view raw) {
  json::JsonCursor c(raw);
  auto n = json::json_read_i64(c);
  if (!n || c.pos != raw.size() || *n < 0 || *n > std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<bool> bool_value(std::string_view raw) {
  if (raw == "true") return true;
  if (raw == "false") return false;
  return std::nullopt;
}

}  // namespace vx::rpc
