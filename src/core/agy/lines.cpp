// The lines `agy` writes on its standard output, read in place into records.
#include "core/agy/lines.h"

#include "core/agy/request.h"
#include "json/json.h"
#include "platform/check.h"

namespace vx::core::agy {

namespace {

using json::JsonCursor;
using json::JsonStr;

constexpr std::string_view kAgy = "agy";


bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char first_nonblank(std::string_view text) {
  for (char c : text)
    if (!blank(c)) return c;
  return 0;
}

// An object is required: anything else fails at its first byte.
std::expected<void, std::string> begin_required_object(JsonCursor& c) {
  OUTSIDE_JSON(kAgy, json::json_begin_object(c));
  return {};
}

// A counter: a value beginning with a digit is read (and must be a plain integer);
// anything else counts as 0.
std::expected<uint64_t, std::string> read_counter(JsonCursor& c) {
  const char first = first_nonblank(c.text.substr(c.pos));
  if (first >= '0' && first <= '9') return static_cast<uint64_t>(OUTSIDE_JSON(kAgy, json::json_read_i64(c)));
  OUTSIDE_JSON(kAgy, json::json_skip_value(c));
  return uint64_t{0};
}

// The first `log_uri` of the subagents, with its role.
std::expected<AgyRecord, std::string> subagent_record(std::string_view info) {
  AgyRecord none;
  if (first_nonblank(info) != '{') return none;
  JsonCursor c(info);
  OUTSIDE_JSON(kAgy, json::json_begin_object(c));
  while (auto k = OUTSIDE_JSON(kAgy, json::json_next_key(c))) {
    if (k->text != "subagents" || first_nonblank(info.substr(c.pos)) != '[') {
      OUTSIDE_JSON(kAgy, json::json_skip_value(c));
      continue;
    }
    OUTSIDE_JSON(kAgy, json::json_begin_array(c));
    while (OUTSIDE_JSON(kAgy, json::json_next_element(c))) {
      std::string_view element = OUTSIDE_JSON(kAgy, json::json_raw_value(c));
      JsonStr uri = VX_TRY(json_member_string(kAgy, element, "log_uri"));
      if (uri.text.empty()) continue;
      JsonStr role = VX_TRY(json_member_string(kAgy, element, "role"));
      AgyRecord r;
      r.kind = AgyRecordKind::SubagentLog;
      r.text = uri.text;
      r.has_escapes = uri.has_escapes;
      r.name = role.text;
      return r;
    }
  }
  return none;
}

// One summary candidate of a raw string value.
std::string_view candidate(std::string_view s) {
  if (s.size() >= 4 && s.starts_with("\\\"") && s.ends_with("\\\"")) s = s.substr(2, s.size() - 4);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  size_t at = 0;
  while (at < s.size()) {
    size_t unit = 1;
    const auto b = static_cast<unsigned char>(s[at]);
    if (b == '\\') {
      if (at + 1 >= s.size()) break;
      const char e = s[at + 1];
      if (e == 'n' || e == 'r' || e == 't') break;
      if (e == 'u') {
        if (at + 6 > s.size()) break;
        unit = 6;
      } else {
        unit = 2;
      }
    } else if (b >= 0x80) {
      if (b >= 0xF0 && b <= 0xF4) unit = 4;
      else if (b >= 0xE0) unit = 3;
      else if (b >= 0xC2 && b < 0xE0) unit = 2;
      else break;
      if (at + unit > s.size()) break;
    }
    if (at + unit > 80) break;
    at += unit;
  }
  s = s.substr(0, at);
  while (!s.empty() && s.back() == ' ') {
    size_t slashes = 0;
    for (size_t i = s.size() - 1; i > 0 && s[i - 1] == '\\'; --i) ++slashes;
    if (slashes % 2 == 1) break;
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::expected<AgyRecord, std::string> parse_agy_step_update(std::string_view step) {
  JsonCursor c(step);
  VX_TRY_VOID(begin_required_object(c));
  JsonStr state, type, tool, delta;
  bool has_delta = false;
  std::optional<std::string_view> tool_info, subagent_info;
  while (auto k = OUTSIDE_JSON(kAgy, json::json_next_key(c))) {
    const std::string_view key = k->text;
    if (key == "state") state = OUTSIDE_JSON(kAgy, json::json_read_string(c));
    else if (key == "step_type") type = OUTSIDE_JSON(kAgy, json::json_read_string(c));
    else if (key == "tool_name") tool = OUTSIDE_JSON(kAgy, json::json_read_string(c));
    else if (key == "text_delta") {
      delta = OUTSIDE_JSON(kAgy, json::json_read_string(c));
      has_delta = true;
    } else if (key == "tool_info") tool_info = OUTSIDE_JSON(kAgy, json::json_raw_value(c));
    else if (key == "subagent_info") subagent_info = OUTSIDE_JSON(kAgy, json::json_raw_value(c));
    else OUTSIDE_JSON(kAgy, json::json_skip_value(c));
  }
  if (subagent_info) return subagent_record(*subagent_info);
  AgyRecord r;
  if (type.text == "tool" && state.text == "ACTIVE" && !tool.text.empty()) {
    r.kind = AgyRecordKind::ToolStep;
    r.name = tool.text;
    if (tool_info)
      if (auto d = tool_info_summary(*tool_info)) r.detail = *d;
    return r;
  }
  if (type.text == "agent_response" && has_delta) {
    if (state.text != "ACTIVE" && delta.text == "\\n") return r;
    r.kind = AgyRecordKind::Text;
    r.text = delta.text;
  }
  return r;
}

std::expected<AgyRecord, std::string> parse_agy_result(std::string_view result) {
  JsonCursor c(result);
  VX_TRY_VOID(begin_required_object(c));
  JsonStr status, error;
  AgyRecord r;
  while (auto k = OUTSIDE_JSON(kAgy, json::json_next_key(c))) {
    const std::string_view key = k->text;
    if (key == "status") {
      status = OUTSIDE_JSON(kAgy, json::json_read_string(c));
    } else if (key == "error" && first_nonblank(result.substr(c.pos)) == '"') {
      error = OUTSIDE_JSON(kAgy, json::json_read_string(c));
    } else if (key == "usage") {
      const size_t from = c.pos;
      OUTSIDE_JSON(kAgy, json::json_skip_value(c));
      r.input = r.output = r.cache_read = r.thinking = 0;
      std::string_view usage = result.substr(from, c.pos - from);
      if (first_nonblank(usage) != '{') continue;
      JsonCursor u(usage);
      OUTSIDE_JSON(kAgy, json::json_begin_object(u));
      while (auto n = OUTSIDE_JSON(kAgy, json::json_next_key(u))) {
        uint64_t* slot = n->text == "input_tokens"        ? &r.input
                         : n->text == "output_tokens"     ? &r.output
                         : n->text == "cache_read_tokens" ? &r.cache_read
                         : n->text == "thinking_tokens"   ? &r.thinking
                                                          : nullptr;
        if (slot) {
          *slot = VX_TRY(read_counter(u));
        } else {
          OUTSIDE_JSON(kAgy, json::json_skip_value(u));
        }
      }
    } else {
      OUTSIDE_JSON(kAgy, json::json_skip_value(c));
    }
  }
  if (status.text == "SUCCESS") {
    r.kind = AgyRecordKind::Completed;
  } else {
    r = AgyRecord{};
    r.kind = AgyRecordKind::Failed;
    r.text = error.text;
    r.has_escapes = error.has_escapes;
  }
  return r;
}

std::expected<std::string_view, std::string> tool_info_summary(std::string_view info) {
  if (first_nonblank(info) != '{') return std::string_view{};
  JsonCursor c(info);
  OUTSIDE_JSON(kAgy, json::json_begin_object(c));
  while (auto k = OUTSIDE_JSON(kAgy, json::json_next_key(c))) {
    if (k->text == "parameters") return tool_args_summary(OUTSIDE_JSON(kAgy, json::json_raw_value(c)));
    OUTSIDE_JSON(kAgy, json::json_skip_value(c));
  }
  return std::string_view{};
}

std::expected<std::string_view, std::string> tool_args_summary(std::string_view args) {
  if (first_nonblank(args) != '{') return std::string_view{};
  constexpr std::string_view kPrimary[] = {"Url",         "query",        "Query",     "Pattern",
                                           "TargetFile",  "CommandLine",  "AbsolutePath"};
  constexpr std::string_view kFallback[] = {"SearchPath", "DirectoryPath"};
  std::string_view primary, fallback;
  JsonCursor c(args);
  OUTSIDE_JSON(kAgy, json::json_begin_object(c));
  while (auto k = OUTSIDE_JSON(kAgy, json::json_next_key(c))) {
    if (first_nonblank(args.substr(c.pos)) != '"') {
      OUTSIDE_JSON(kAgy, json::json_skip_value(c));
      continue;
    }
    JsonStr value = OUTSIDE_JSON(kAgy, json::json_read_string(c));
    std::string_view cand = candidate(value.text);
    if (cand.empty()) continue;
    for (std::string_view p : kPrimary)
      if (k->text == p && primary.empty()) primary = cand;
    for (std::string_view f : kFallback)
      if (k->text == f && fallback.empty()) fallback = cand;
  }
  return primary.empty() ? fallback : primary;
}

void agy_thinking_event(std::string& out, std::initializer_list<std::string_view> pieces) {
  out.assign(R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":")");
  for (std::string_view p : pieces) out += p;
  out += "\"}}";
}

}  // namespace vx::core::agy
