// Anthropic stream events. The "type" of the event decides; the event's name
// in the stream is not used.
#include "ai/dialects/anthropic_stream.h"

#include "ai/dialects/json_walk.h"

namespace vx::ai {

using json::JsonCursor;
using json::JsonResult;
using json::JsonStr;

namespace {

struct AnthropicDelta {
  std::optional<JsonStr> type, text, thinking, signature, partial_json;
  std::optional<std::string_view> citation;
};

JsonResult<AnthropicDelta> decode_anthropic_delta(JsonCursor& c) {
  AnthropicDelta d;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      d.type = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "text")) {
      d.text = VX_TRY(json::json_scan_string(c));
    } else if (key_is(k, "thinking")) {
      d.thinking = VX_TRY(json::json_scan_string(c));
    } else if (key_is(k, "signature")) {
      d.signature = VX_TRY(json::json_scan_string(c));
    } else if (key_is(k, "partial_json")) {
      d.partial_json = VX_TRY(json::json_scan_string(c));
    } else if (key_is(k, "citation")) {
      d.citation = VX_TRY(json::json_raw_value(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return d;
}

bool str_is(const std::optional<JsonStr>& s, std::string_view word) {
  return s && key_is(*s, word);
}

JsonResult<std::optional<ReplyDelta>> delta_outcome(const AnthropicDelta& d, uint32_t index) {
  if (str_is(d.type, "text_delta")) {
    if (d.text) return ReplyDelta::text(index, *d.text);
  } else if (str_is(d.type, "thinking_delta")) {
    if (d.thinking) return ReplyDelta::thinking(index, *d.thinking);
  } else if (str_is(d.type, "signature_delta")) {
    if (d.signature) return ReplyDelta::signature(index, *d.signature);
  } else if (str_is(d.type, "input_json_delta")) {
    if (d.partial_json) return ReplyDelta::args(index, *d.partial_json);
  } else if (str_is(d.type, "citations_delta")) {
    if (d.citation) {
      JsonCursor c(*d.citation);
      if (VX_TRY(is_web_search_citation(c))) return ReplyDelta::citation(index, *d.citation);
    }
  }
  return std::nullopt;
}

JsonResult<ReplyDelta> content_block_start(std::string_view raw, uint32_t index) {
  JsonCursor c(raw);
  std::optional<JsonStr> type, name, id;
  bool web_citation = false;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      type = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "name")) {
      name = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "id")) {
      id = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "citations")) {
      return walk_array(c, [&]() -> JsonResult<void> {
        if (VX_TRY(is_web_search_citation(c))) web_citation = true;
        return {};
      });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  BlockKind kind = BlockKind::Other;
  if (str_is(type, "text")) kind = BlockKind::Text;
  if (str_is(type, "thinking")) kind = BlockKind::Thinking;
  if (str_is(type, "tool_use")) kind = BlockKind::ToolCall;
  bool whole = str_is(type, "web_search_tool_result") || str_is(type, "redacted_thinking") ||
               (str_is(type, "text") && web_citation) ||
               (str_is(type, "server_tool_use") && str_is(name, "web_search"));
  if (whole) return ReplyDelta::whole_block(kind, index, raw);
  return ReplyDelta::block_start(kind, index, id.value_or(JsonStr{}), name.value_or(JsonStr{}));
}

JsonResult<ReplyDelta> message_start(std::string_view raw) {
  JsonCursor c(raw);
  JsonStr model;
  Usage usage;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "model")) {
      model = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "usage")) {
      usage = VX_TRY(decode_anthropic_usage(VX_TRY(json::json_raw_value(c))));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return ReplyDelta::meta(model, usage);
}

JsonResult<StopReason> message_delta_stop(std::string_view raw) {
  JsonCursor c(raw);
  StopReason stop = StopReason::None;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "stop_reason")) return json::json_skip_value(c);
    std::optional<JsonStr> s = VX_TRY(read_string_or_null(c));
    stop = s ? parse_stop_reason(s->text) : StopReason::None;
    return {};
  }));
  return stop;
}

// Sums the provider's context edits: old tool results it cleared.
JsonResult<std::pair<uint64_t, uint64_t>> cleared_counts(std::string_view raw) {
  JsonCursor c(raw);
  uint64_t uses = 0, tokens = 0;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "applied_edits")) return json::json_skip_value(c);
    return walk_array(c, [&]() -> JsonResult<void> {
      return walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
        if (key_is(k2, "cleared_tool_uses")) {
          uses = sat_add(uses, VX_TRY(read_count_or_null(c)));
        } else if (key_is(k2, "cleared_input_tokens")) {
          tokens = sat_add(tokens, VX_TRY(read_count_or_null(c)));
        } else {
          return json::json_skip_value(c);
        }
        return {};
      });
    });
  }));
  return std::pair{uses, tokens};
}

JsonResult<ReplyDelta> decode_anthropic_error(std::string_view raw) {
  JsonCursor c(raw);
  JsonStr kind, message;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      kind = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "message")) {
      message = VX_TRY(json::json_read_string(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return ReplyDelta::error(kind, message);
}

}  // namespace

JsonResult<bool> is_web_search_citation(JsonCursor& c) {
  bool web = false;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "type")) return json::json_skip_value(c);
    web = key_is(VX_TRY(json::json_read_string(c)), "web_search_result_location");
    return {};
  }));
  return web;
}

JsonResult<std::optional<ReplyDelta>> decode_anthropic_event(std::string_view text) {
  if (!starts_as_object(text)) return std::nullopt;
  JsonCursor c(text);
  std::optional<JsonStr> type;
  uint32_t index = 0;
  std::optional<AnthropicDelta> delta;
  std::optional<std::string_view> delta_raw, error, usage, message, block, context;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      type = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "index")) {
      index = static_cast<uint32_t>(VX_TRY(json::json_read_i64(c)));
    } else if (key_is(k, "delta")) {
      // Parsed at once when the type is already known, else held for later,
      // so the order of "type" and "delta" does not matter.
      if (str_is(type, "content_block_delta")) {
        delta = VX_TRY(decode_anthropic_delta(c));
      } else {
        delta_raw = VX_TRY(json::json_raw_value(c));
      }
    } else if (key_is(k, "error")) {
      error = VX_TRY(json::json_raw_value(c));
    } else if (key_is(k, "usage")) {
      usage = VX_TRY(json::json_raw_value(c));
    } else if (key_is(k, "message")) {
      message = VX_TRY(json::json_raw_value(c));
    } else if (key_is(k, "content_block")) {
      block = VX_TRY(json::json_raw_value(c));
    } else if (key_is(k, "context_management")) {
      context = VX_TRY(json::json_raw_value(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  if (!type) return std::nullopt;
  if (key_is(*type, "content_block_delta")) {
    if (!delta && delta_raw) {
      JsonCursor dc(*delta_raw);
      delta = VX_TRY(decode_anthropic_delta(dc));
    }
    if (!delta) return std::nullopt;
    return delta_outcome(*delta, index);
  }
  if (key_is(*type, "content_block_start")) {
    if (!block) return std::nullopt;
    return VX_TRY(content_block_start(*block, index));
  }
  if (key_is(*type, "content_block_stop")) return ReplyDelta::block_stop(index);
  if (key_is(*type, "message_start")) {
    if (!message) return std::nullopt;
    return VX_TRY(message_start(*message));
  }
  if (key_is(*type, "message_delta")) {
    StopReason stop = delta_raw ? VX_TRY(message_delta_stop(*delta_raw)) : StopReason::None;
    Usage u = usage ? VX_TRY(decode_anthropic_usage(*usage)) : Usage{};
    auto cleared = context ? VX_TRY(cleared_counts(*context)) : std::pair<uint64_t, uint64_t>{};
    return ReplyDelta::message_end(stop, u, cleared.first, cleared.second);
  }
  if (key_is(*type, "error")) {
    if (!error) return std::nullopt;
    return VX_TRY(decode_anthropic_error(*error));
  }
  return std::nullopt;
}

}  // namespace vx::ai
