#include "tools/server_blocks.h"

#include <array>

#include "core/server_items.h"

namespace vx::tools {
namespace {

using json::JsonCursor;

void skip_blanks(JsonCursor& c) {
  while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t' ||
                                   c.text[c.pos] == '\r' || c.text[c.pos] == '\n'))
    ++c.pos;
}

bool key_is_one_of(json::JsonStr key, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (json::json_string_equals(key, n)) return true;
  return false;
}

json::JsonResult<void> walk(WebService& web, JsonCursor& c, bool inside_result, int depth) {
  skip_blanks(c);
  if (depth >= 16 || c.pos >= c.text.size() || (c.text[c.pos] != '{' && c.text[c.pos] != '['))
    return json::json_skip_value(c);
  if (c.text[c.pos] == '[') {
    if (auto r = json::json_begin_array(c); !r) return r;
    for (;;) {
      auto more = json::json_next_element(c);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto r = walk(web, c, inside_result, depth + 1); !r) return r;
    }
  }
  // The object's own kind decides how its members count, wherever "type" stands.
  bool is_result = inside_result;
  if (!inside_result) {
    auto type = core::json_string_member(c.text.substr(c.pos), "type");
    is_result = type && (*type == "url_citation" || *type == "web_search_result" ||
                         *type == "web_search_result_location");
  }
  if (auto r = json::json_begin_object(c); !r) return r;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    const json::JsonStr k = **key;
    json::JsonResult<void> r;
    if (key_is_one_of(k, {"url", "uri"}) && is_result) {
      skip_blanks(c);
      if (c.pos < c.text.size() && c.text[c.pos] == '"') {
        auto s = json::read_json_string_token(c);
        if (!s) return std::unexpected(s.error());
        if (auto url = web.normalize_url(*s)) web.remember_url(*url);
      } else {
        r = json::json_skip_value(c);
      }
    } else if (json::json_string_equals(k, "web")) {
      r = is_result ? walk(web, c, true, depth + 1) : json::json_skip_value(c);
    } else if (key_is_one_of(k, {"sources", "citations", "annotations", "groundingChunks"})) {
      r = walk(web, c, true, depth + 1);
    } else if (key_is_one_of(
                   k, {"action", "content", "response", "toolResponse", "groundingMetadata"})) {
      r = walk(web, c, is_result, depth + 1);
    } else {
      r = json::json_skip_value(c);
    }
    if (!r) return r;
  }
}

}  // namespace

json::JsonResult<void> collect_result_urls(WebService& web, std::string_view text,
                                           bool inside_result, int depth) {
  JsonCursor c(text);
  return walk(web, c, inside_result, depth);
}

}  // namespace vx::tools
