// Shared rules of the request builders.
#include "ai/dialects/request.h"

#include "ai/dialects/json_walk.h"
#include "ai/reply/reply_items.h"
#include "ai/traits.h"
#include "platform/text/strings.h"

namespace vx::ai {

using json::JsonCursor;
using json::JsonResult;
using json::JsonStr;

EffortLevel effective_effort(const RequestParams& p) {
  return p.effort_marks.empty() ? p.asked_effort : p.effort_marks.back().level;
}

namespace {
uint32_t uncapped_max_tokens(const RequestParams& p) {
  return anthropic_max_tokens(p.model, p.base_allowance, effective_effort(p), p.flags);
}
}  // namespace

uint32_t anthropic_max_tokens_for(const RequestParams& p) {
  uint32_t limit = uncapped_max_tokens(p);
  return p.output_cap != 0 && limit > p.output_cap ? p.output_cap : limit;
}

uint32_t anthropic_thinking_budget(const RequestParams& p, EffortLevel effort) {
  constexpr uint32_t kLeast = 1024;
  uint32_t budget = effort_extra_tokens(effort);
  const uint32_t max_tokens = anthropic_max_tokens_for(p);
  if (max_tokens == uncapped_max_tokens(p)) return budget;
  // The provider refuses a budget that is not below max_tokens.
  if (max_tokens >= kLeast && budget > max_tokens - kLeast) budget = max_tokens - kLeast;
  return budget < kLeast ? kLeast : budget;
}

bool is_own(const ContentItem& item, std::string_view provider) {
  return !item.by.empty() && item.by == provider;
}

JsonResult<bool> json_array_has_items(JsonCursor& c) {
  VX_TRY_VOID(json::json_begin_array(c));
  bool any = false;
  while (VX_TRY(json::json_next_element(c))) {
    any = true;
    VX_TRY_VOID(json::json_skip_value(c));
  }
  return any;
}

namespace {

bool nothing_after(JsonCursor& c) {
  return c.text.find_first_not_of(" \t\r\n", c.pos) == std::string_view::npos;
}

bool replayable_typed(std::string_view raw, std::string_view dialect) {
  JsonCursor c(raw);
  std::optional<JsonStr> type, role, name;
  bool citations = false;
  bool ok = true;
  auto r = walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      if (type) ok = false;
      type = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "role")) {
      role = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "name")) {
      name = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "citations")) {
      citations = VX_TRY(json_array_has_items(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  });
  if (!r || !ok || !nothing_after(c) || !type) return false;
  auto is = [](const std::optional<JsonStr>& s, std::string_view w) { return s && key_is(*s, w); };
  if (dialect == "anthropic")
    return (is(type, "server_tool_use") && is(name, "web_search")) ||
           is(type, "web_search_tool_result") || is(type, "redacted_thinking") ||
           (is(type, "text") && citations);
  return is(type, "reasoning") || is(type, "web_search_call") ||
         (is(type, "message") && is(role, "assistant"));
}

bool is_search_tool_object(JsonCursor& c, bool& ok) {
  bool search = false;
  auto r = walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "toolType")) return json::json_skip_value(c);
    auto s = json::json_read_string(c);
    if (!s) return std::unexpected(s.error());
    search = key_is(*s, "GOOGLE_SEARCH_WEB");
    return {};
  });
  if (!r) ok = false;
  return search;
}

bool replayable_gemini_part(std::string_view raw) {
  JsonCursor c(raw);
  bool ok = true, content = false;
  auto r = walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "text")) {
      VX_TRY(json::json_read_string(c));
      content = true;
    } else if (key_is(k, "thoughtSignature")) {
      if (!VX_TRY(json::json_read_string(c)).text.empty()) content = true;
    } else if (key_is(k, "thought") || key_is(k, "partMetadata")) {
      return json::json_skip_value(c);
    } else if (key_is(k, "toolCall") || key_is(k, "toolResponse")) {
      if (!is_search_tool_object(c, ok)) ok = false;
      content = true;
    } else {
      ok = false;
      return json::json_skip_value(c);
    }
    return {};
  });
  return r && ok && content && nothing_after(c);
}

}  // namespace

bool can_replay_raw_block(std::string_view raw, std::string_view dialect) {
  if (!starts_as_object(raw)) return false;
  if (dialect == "anthropic" || dialect == "responses") return replayable_typed(raw, dialect);
  if (dialect == "google") return replayable_gemini_part(raw);
  return false;
}

bool is_carried(const ContentItem& item, Dialect dialect) {
  if ((item.kind != ItemKind::Image && item.kind != ItemKind::Document) || !item.data) return false;
  switch (item.media()) {
    case MediaKind::Png:
    case MediaKind::Jpeg:
    case MediaKind::Webp:
    case MediaKind::Pdf:
      return true;
    case MediaKind::Gif:
      return dialect != Dialect::Gemini;
    case MediaKind::Heic:
    case MediaKind::Heif:
      return dialect == Dialect::Gemini;
    case MediaKind::Unknown:
      break;
  }
  return false;
}

std::string attachment_label(const ContentItem& item) {
  return "[attachment " + (item.path.empty() ? item.name : item.path) + "]";
}

std::string attachment_description(const ContentItem& item) {
  std::optional<std::string> d = describe_attachment_block(item);
  if (!d) return {};
  return "[attachment " + item.name + " \u2014 " + *d + "; contents not sent]";
}

std::string_view tool_arguments_text(std::string_view arguments) {
  if (platform::is_blank(arguments)) return "{}";
  return arguments;
}

void write_tool_arguments_raw(json::JsonWriter& w, std::string_view arguments) {
  std::string_view args = tool_arguments_text(arguments);
  JsonCursor c(args);
  bool whole = json::json_skip_value(c).has_value() && nothing_after(c);
  json::jsonw_raw(w, whole ? args : std::string_view("{}"));
}

void write_tool_members(json::JsonWriter& w, const ToolSpec& tool, std::string_view schema_key) {
  json::jsonw_key(w, "name");
  json::jsonw_string_lossy(w, tool.name);
  json::jsonw_key(w, "description");
  json::jsonw_string_lossy(w, tool.description);
  json::jsonw_key(w, schema_key);
  json::jsonw_raw(w, tool.schema);
}

void set_splice_mark(json::JsonWriter& w) {
  w.mark = w.buf.size();
}

}  // namespace vx::ai
