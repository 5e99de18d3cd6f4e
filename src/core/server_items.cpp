// Provider-side tool items of a reply: which calls their results answer.
#include "core/server_items.h"

#include "json/json.h"

namespace vx::core {

using json::JsonCursor;

std::optional<std::string> json_string_member(std::string_view text, std::string_view name) {
  JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::nullopt;
    if (json::json_string_equals(**key, name)) {
      while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t' ||
                                       c.text[c.pos] == '\r' || c.text[c.pos] == '\n'))
        ++c.pos;
      if (c.pos < c.text.size() && c.text[c.pos] == '"') {
        auto s = json::read_json_string_token(c);
        if (s) return std::move(*s);
        return std::nullopt;
      }
    }
    if (!json::json_skip_value(c)) return std::nullopt;
  }
}

std::optional<std::pair<bool, std::string>> server_call_ref(std::string_view text) {
  JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::nullopt;
    const bool response = json::json_string_equals(**key, "toolResponse");
    if (response || json::json_string_equals(**key, "toolCall")) {
      auto value = json::json_raw_value(c);
      if (!value) return std::nullopt;
      auto id = json_string_member(*value, "id");
      if (!id) return std::nullopt;
      return std::pair{response, std::move(*id)};
    }
    if (!json::json_skip_value(c)) return std::nullopt;
  }
}

std::optional<std::string> next_server_result_id(const std::vector<ai::ContentItem>& items,
                                                 std::size_t& at) {
  while (at < items.size()) {
    const ai::ContentItem& item = items[at++];
    if (item.kind != ai::ItemKind::Server) continue;
    if (json_string_member(item.server, "type") == "web_search_tool_result") {
      if (auto id = json_string_member(item.server, "tool_use_id")) return id;
      continue;
    }
    if (auto ref = server_call_ref(item.server); ref && ref->first) return ref->second;
  }
  return std::nullopt;
}

std::vector<std::string> server_result_ids(const std::vector<ai::ContentItem>& items) {
  std::vector<std::string> ids;
  size_t at = 0;
  while (auto id = next_server_result_id(items, at)) ids.push_back(std::move(*id));
  return ids;
}

}  // namespace vx::core
