// Provider-side tool items of a reply: which calls their results answer.
#include "core/providers/server_items.h"

#include "core/agent_session.h"
#include "json/json.h"

namespace vx::core {

using json::JsonCursor;

namespace {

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

}  // namespace

std::optional<std::string> json_string_member(std::string_view text, std::string_view name) {
  JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::nullopt;
    if (json::json_string_equals(**key, name)) {
      skip_blanks(c);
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

namespace {

json::JsonResult<void> walk(UrlSink found, JsonCursor& c, bool inside_result, int depth) {
  skip_blanks(c);
  if (depth >= 16 || c.pos >= c.text.size() || (c.text[c.pos] != '{' && c.text[c.pos] != '['))
    return json::json_skip_value(c);
  if (c.text[c.pos] == '[') {
    if (auto r = json::json_begin_array(c); !r) return r;
    for (;;) {
      auto more = json::json_next_element(c);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto r = walk(found, c, inside_result, depth + 1); !r) return r;
    }
  }
  // The object's own kind decides how its members count, wherever "type" stands.
  bool is_result = inside_result;
  if (!inside_result) {
    auto type = json_string_member(c.text.substr(c.pos), "type");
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
        found(*s);
      } else {
        r = json::json_skip_value(c);
      }
    } else if (json::json_string_equals(k, "web")) {
      r = is_result ? walk(found, c, true, depth + 1) : json::json_skip_value(c);
    } else if (key_is_one_of(k, {"sources", "citations", "annotations", "groundingChunks"})) {
      r = walk(found, c, true, depth + 1);
    } else if (key_is_one_of(
                   k, {"action", "content", "response", "toolResponse", "groundingMetadata"})) {
      r = walk(found, c, is_result, depth + 1);
    } else {
      r = json::json_skip_value(c);
    }
    if (!r) return r;
  }
}

}  // namespace

json::JsonResult<void> collect_cited_urls(std::string_view text, UrlSink found, bool inside_result,
                                          int depth) {
  JsonCursor c(text);
  return walk(found, c, inside_result, depth);
}

void note_cited_urls(AgentSession& s, const std::vector<ai::ContentItem>& items) {
  if (!s.services.remember_web_url) return;
  auto found = [&](std::string_view url) { s.services.remember_web_url(url); };
  for (const ai::ContentItem& it : items)
    if (it.kind == ai::ItemKind::Server) (void)collect_cited_urls(it.server, found);
}

}  // namespace vx::core
