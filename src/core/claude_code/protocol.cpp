// Decoding and composing the stream-json lines of a `claude` child.
#include "core/claude_code/protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "ai/money/balance_readers.h"
#include "platform/check.h"
#include "platform/text/utf8.h"

namespace vx::core::claude_code {

using json::JsonCursor;
using json::JsonStr;

ClaudeTurnError claude_error(ai::ProviderFailureKind kind, std::string text) {
  return ClaudeTurnError{kind, std::move(text)};
}

ClaudeTurnError not_json(const json::JsonError& e) {
  return claude_error(ClaudeFailure::Program,
                      fmt::format("claude: a line that does not read as JSON ({} at byte {})",
                                  json::json_error_kind_name(e.kind), e.pos));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<ai::ProviderFailureKind> classify_claude_text(std::string_view lower) {
  using namespace ClaudeFailure;
  static constexpr std::pair<std::string_view, ai::ProviderFailureKind> kPhrases[] = {
      {"invalid api key", Credential},
      {"fix external api key", Credential},
      {"another claude code process is refreshing", Busy},
      {"disabled claude subscription access", Refused},
      {"organization has been disabled", Refused},
      {"account is on hold", Refused},
      {"request not allowed", Refused},
      {"claude_code_version_too_old", Program},
      {"not logged in", SignIn},
      {"authentication required \xC2\xB7 sign in", SignIn},
      {"login expired", SignIn},
      {"oauth session expired", SignIn},
      {"oauth token revoked", SignIn},
      {"invalid authentication credentials", SignIn},
      {"please run /login", SignIn},
      {"api error: 401", SignIn},
      {"api error: 403", Refused},
      {"you've hit your", UsageLimit},
      {"usage limit reached", UsageLimit},
      {"api error: 429", Busy},
      {"api error: 5", Busy},
      {"overloaded", Busy},
  };
  for (const auto& [phrase, kind] : kPhrases)
    if (lower.find(phrase) != std::string_view::npos) return kind;
  return std::nullopt;
}

std::string decode_token(JsonStr s) {
  if (!s.has_escapes) return platform::utf8_lossy(s.text);
  std::string out;
  (void)json::json_decode_string(s.text, out);
  return out;
}

namespace {

constexpr std::string_view kEventPrefix = R"({"type":"stream_event","event":)";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::optional<uint16_t> read_status(std::string_view raw) {
  JsonCursor c(raw);
  auto v = json::json_read_i64(c);
  if (!v || *v < 0 || *v > 65535) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

// A string token, or an empty one for a value of another kind.
json::JsonResult<JsonStr> string_or_empty(JsonCursor& c) {
  size_t at = c.pos;
  while (at < c.text.size() && is_blank(c.text[at])) ++at;
  if (at < c.text.size() && c.text[at] == '"') return json::json_read_string(c);
  auto skipped = json::json_skip_value(c);
  if (!skipped) return std::unexpected(skipped.error());
  return JsonStr{};
}

}  // namespace

ClaudeResult<ClaudeLine> decode_claude_line(std::string_view line) {
  ClaudeLine out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with(kEventPrefix)) {
    JsonCursor c(line);
    c.pos = kEventPrefix.size();
    out.kind = LineKind::StreamEvent;
    out.raw = CC_JSON(json::json_raw_value(c));
    out.has_raw = true;
    return out;
  }
  if (line.empty() || line.front() != '{') return out;
  JsonCursor c(line);
  CC_JSON_VOID(json::json_begin_object(c));
  JsonStr subtype;
  std::optional<std::string_view> event;
  bool is_error = false;
  bool has_type = false;
  while (true) {
    auto key = CC_JSON(json::json_next_key(c));
    if (!key) break;
    std::string_view k = key->text;
    if (k == "type") {
      out.type = CC_JSON(json::json_read_string(c));
      has_type = true;
    } else if (k == "subtype") {
      subtype = CC_JSON(string_or_empty(c));
    } else if (k == "event") {
      event = CC_JSON(json::json_raw_value(c));
    } else if (k == "result" || k == "request" || k == "response" || k == "rate_limit_info") {
      out.raw = CC_JSON(json::json_raw_value(c));
      out.has_raw = true;
    } else if (k == "is_error") {
      is_error = CC_JSON(json::json_read_bool(c));
    } else if (k == "error") {
      out.error = CC_JSON(string_or_empty(c));
    } else if (k == "api_error") {
      out.api_error = CC_JSON(string_or_empty(c));
    } else if (k == "claude_code_version") {
      out.version = CC_JSON(string_or_empty(c));
    } else if (k == "modelUsage") {
      out.model_usage = CC_JSON(json::json_raw_value(c));
    } else if (k == "request_id") {
      out.request_id = CC_JSON(json::json_read_string(c));
    } else if (k == "api_error_status") {
      out.status = read_status(CC_JSON(json::json_raw_value(c)));
    } else {
      CC_JSON_VOID(json::json_skip_value(c));
    }
  }
  if (!has_type) return out;
  std::string_view type = out.type.text;
  if (type == "stream_event" && event) {
    out.kind = LineKind::StreamEvent;
    out.raw = *event;
  } else if (type == "control_request" && out.has_raw) {
    out.kind = LineKind::ControlRequest;
  } else if (type == "control_response" && out.has_raw) {
    out.kind = LineKind::ControlResponse;
    std::string_view response = out.raw;
    out.request_id = VX_TRY(claude_member_string(response, "request_id"));
    JsonStr sub = VX_TRY(claude_member_string(response, "subtype"));
    if (sub.text == "error") out.error_text = VX_TRY(claude_member_string(response, "error")).text;
    auto body = VX_TRY(claude_member_raw(response, "response"));
    out.has_raw = body.has_value();
    out.raw = body.value_or(std::string_view());
  } else if (type == "result") {
    out.kind = LineKind::Result;
    if (is_error) out.error_text = out.has_raw ? out.raw : std::string_view(R"("claude failed")");
  } else if (type == "rate_limit_event" && out.has_raw) {
    out.kind = LineKind::RateLimit;
  } else if (type == "assistant" && !out.error.text.empty()) {
    out.kind = LineKind::AssistantError;
  } else if (type == "system" && subtype.text == "init" && !subtype.has_escapes) {
    out.kind = LineKind::SystemInit;
  }
  return out;
}

ClaudeResult<std::optional<std::string_view>> claude_member_raw(std::string_view object,
                                                                std::string_view name) {
  JsonCursor c(object);
  CC_JSON_VOID(json::json_begin_object(c));
  while (true) {
    auto key = CC_JSON(json::json_next_key(c));
    if (!key) return std::optional<std::string_view>();
    if (key->text == name) return std::optional<std::string_view>(CC_JSON(json::json_raw_value(c)));
    CC_JSON_VOID(json::json_skip_value(c));
  }
}

ClaudeResult<JsonStr> claude_member_string(std::string_view object, std::string_view name) {
  auto raw = VX_TRY(claude_member_raw(object, name));
  if (!raw) return JsonStr{};
  JsonCursor c(*raw);
  return CC_JSON(json::json_read_string(c));
}

namespace {

// The raw text of a block that is itself a string, or of its member.
ClaudeResult<std::optional<std::string_view>> text_of_block(std::string_view block) {
  size_t at = 0;
  while (at < block.size() && is_blank(block[at])) ++at;
  if (at < block.size() && block[at] == '"') return std::optional<std::string_view>(block);
  return claude_member_raw(block, "text");
}

// Calls f(type, raw element) for each element of a content array; a string content is one
// text element.
template <class F>
ClaudeResult<void> each_block(std::string_view content, F&& f) {
  JsonCursor c(content);
  size_t at = 0;
  while (at < content.size() && is_blank(content[at])) ++at;
  if (at < content.size() && content[at] == '"') return f(std::string_view("text"), content);
  CC_JSON_VOID(json::json_begin_array(c));
  while (CC_JSON(json::json_next_element(c))) {
    std::string_view element = CC_JSON(json::json_raw_value(c));
    JsonStr type = VX_TRY(claude_member_string(element, "type"));
    VX_TRY_VOID(f(type.text, element));
  }
  return {};
}

}  // namespace

ClaudeResult<void> content_for_child(std::string_view content, json::JsonWriter& w) {
  return each_block(content,
                    [&](std::string_view type, std::string_view block) -> ClaudeResult<void> {
                      // A text block reads the same for the child as for its tool server.
                      if (type == "text") return write_mcp_content_item(w, type, block);
                      if (type == "image" || type == "document") {
                        auto source = VX_TRY(claude_member_raw(block, "source"));
                        if (!source) return {};
                        jsonw_begin_object(w);
                        jsonw_key(w, "type");
                        jsonw_string(w, type);
                        jsonw_key(w, "source");
                        jsonw_raw(w, *source);
                        jsonw_end_object(w);
                      }
                      return {};
                    });
}

ClaudeResult<bool> content_has_tool_result(std::string_view content) {
  bool found = false;
  VX_TRY_VOID(
      each_block(content, [&](std::string_view type, std::string_view) -> ClaudeResult<void> {
        if (type == "tool_result") found = true;
        return {};
      }));
  return found;
}

ClaudeResult<void> write_mcp_tool_list(json::JsonWriter& w, std::string_view tools) {
  jsonw_begin_array(w);
  if (!tools.empty()) {
    JsonCursor c(tools);
    CC_JSON_VOID(json::json_begin_array(c));
    while (CC_JSON(json::json_next_element(c))) {
      std::string_view tool = CC_JSON(json::json_raw_value(c));
      auto name = VX_TRY(claude_member_raw(tool, "name"));
      auto description = VX_TRY(claude_member_raw(tool, "description"));
      auto schema = VX_TRY(claude_member_raw(tool, "input_schema"));
      jsonw_begin_object(w);
      jsonw_key(w, "name");
      jsonw_raw(w, name.value_or(R"("")"));
      jsonw_key(w, "description");
      jsonw_raw(w, description.value_or(R"("")"));
      jsonw_key(w, "inputSchema");
      jsonw_raw(w, schema.value_or(R"({"type":"object"})"));
      jsonw_end_object(w);
    }
  }
  jsonw_end_array(w);
  return {};
}

bool tool_list_has(std::string_view tools, std::string_view name) {
  if (tools.empty()) return false;
  JsonCursor c(tools);
  if (!json::json_begin_array(c)) return false;
  while (true) {
    auto more = json::json_next_element(c);
    if (!more || !*more) return false;
    auto tool = json::json_raw_value(c);
    if (!tool) return false;
    auto tool_name = claude_member_string(*tool, "name");
    if (tool_name && json::json_string_equals(*tool_name, name) && !tool_name->text.empty())
      return true;
  }
}

ClaudeResult<void> write_mcp_content_item(json::JsonWriter& w, std::string_view type,
                                          std::string_view block) {
  if (type == "text") {
    auto text = VX_TRY(text_of_block(block));
    if (!text) return {};
    jsonw_begin_object(w);
    jsonw_key(w, "type");
    jsonw_string(w, "text");
    jsonw_key(w, "text");
    jsonw_raw(w, *text);
    jsonw_end_object(w);
  } else if (type == "image") {
    auto source = VX_TRY(claude_member_raw(block, "source"));
    std::string_view s = source.value_or("{}");
    auto data = VX_TRY(claude_member_raw(s, "data"));
    auto media = VX_TRY(claude_member_raw(s, "media_type"));
    if (!data || !media) return {};
    jsonw_begin_object(w);
    jsonw_key(w, "type");
    jsonw_string(w, "image");
    jsonw_key(w, "data");
    jsonw_raw(w, *data);
    jsonw_key(w, "mimeType");
    jsonw_raw(w, *media);
    jsonw_end_object(w);
  }
  return {};
}

std::optional<ClaudeVersion> parse_claude_version(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  std::array<uint32_t, 3> parts{};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
    uint64_t v = 0;
    for (char ch : piece) {
      if (ch < '0' || ch > '9') break;
      v = v * 10 + static_cast<uint64_t>(ch - '0');
      if (v > UINT32_MAX) return std::nullopt;
    }
    parts[i] = static_cast<uint32_t>(v);
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      text.remove_prefix(dot + 1);
    }
  }
  return ClaudeVersion{.major = parts[0], .minor = parts[1], .patch = parts[2]};
}

std::optional<std::string> claude_too_old_text(std::string_view version) {
  auto got = parse_claude_version(version);
  auto floor = parse_claude_version(kClaudeVersionFloor);
  if (!got || !floor || !(*got < *floor)) return std::nullopt;
  return fmt::format("claude {} is older than vexmoor needs ({}): `claude update`", version,
                     kClaudeVersionFloor);
}

std::optional<uint64_t> model_usage_window(std::string_view model_usage, std::string_view model) {
  JsonCursor c(model_usage);
  if (!json::json_begin_object(c)) return std::nullopt;
  std::optional<std::string_view> chosen;
  int candidates = 0;
  while (true) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    auto value = json::json_raw_value(c);
    if (!value) return std::nullopt;
    if (json::json_string_equals(**key, model)) {
      chosen = *value;
      candidates = 1;
      break;
    }
    if (!model.empty() && (*key)->text.find(model) != std::string_view::npos) {
      if (++candidates == 1) chosen = *value;
    }
  }
  if (candidates != 1 || !chosen) return std::nullopt;
  auto window = claude_member_raw(*chosen, "contextWindow");
  if (!window || !*window) return std::nullopt;
  JsonCursor w(**window);
  auto n = json::json_read_i64(w);
  if (!n || *n <= 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

namespace {
uint32_t window_length(std::string_view name) {
  if (name == "five_hour") return 18000;
  if (name.starts_with("seven_day")) return 604800;
  return 0;
}
}  // namespace

std::optional<ClaudeRateLimit> read_rate_limit_info(std::string_view info) {
  std::optional<ai::ClaudeWindow> best;
  uint32_t best_length = 0;
  auto offer = [&](std::string_view window, uint32_t length) {
    auto w = ai::read_claude_window(window);
    if (!w || (best && !(w->utilization > best->utilization))) return;
    best = w;
    best_length = length;
  };
  if (auto windows = claude_member_raw(info, "unifiedWindows"); windows && *windows) {
    JsonCursor c(**windows);
    if (json::json_begin_object(c)) {
      while (true) {
        auto key = json::json_next_key(c);
        if (!key || !*key) break;
        auto value = json::json_raw_value(c);
        if (!value) break;
        offer(*value, window_length(decode_token(**key)));
      }
    }
  }
  std::string type;
  // A rateLimitType that is not a string fails to read and names no window.
  if (auto t = claude_member_string(info, "rateLimitType")) type = decode_token(*t);
  offer(info, window_length(type));
  if (!best) {
    auto status = claude_member_string(info, "status");
    if (!status || !json::json_string_equals(*status, "rejected")) return std::nullopt;
    best = ai::ClaudeWindow{1.0, std::nullopt};
    best_length = window_length(type);
  }
  const double used = std::clamp(best->utilization, 0.0, 1.0);
  return ClaudeRateLimit{.left_permille = static_cast<uint16_t>(std::lround((1.0 - used) * 1000.0)),
                         .window_seconds = best_length,
                         .resets_at = best->resets_at};
}

}  // namespace vx::core::claude_code
