// Chat Completions and Responses decoders.
#include "ai/dialects/openai_stream.h"

#include "ai/dialects/json_walk.h"

namespace vx::ai {

using json::JsonCursor;
using json::JsonResult;
using json::JsonStr;

namespace {

// ---- Chat Completions ----

// Text and thinking alternate in two blocks of fixed index, each switch closing
// the other; the last one is left open.
uint32_t open_chat_block(ReplyDecodeState& st, DeltaSink sink, BlockKind kind) {
  auto index_of = [](uint8_t k) -> uint32_t { return k == uint8_t(BlockKind::Text) ? 1 : 0; };
  if (st.chat_open_kind == uint8_t(kind)) return index_of(st.chat_open_kind);
  if (st.chat_open_kind != kNoBlock) sink(ReplyDelta::block_stop(index_of(st.chat_open_kind)));
  st.chat_open_kind = uint8_t(kind);
  sink(ReplyDelta::block_start(kind, index_of(uint8_t(kind))));
  return index_of(uint8_t(kind));
}

JsonResult<ReplyDelta> decode_chat_error(JsonCursor& c) {
  JsonStr kind, message;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      if (auto s = VX_TRY(read_string_or_null(c))) kind = *s;
    } else if (key_is(k, "message")) {
      if (auto s = VX_TRY(read_string_or_null(c))) message = *s;
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return ReplyDelta::error(kind, message);
}

JsonResult<void> decode_chat_tool_call(ReplyDecodeState& st, DeltaSink sink, JsonCursor& c) {
  int64_t index = 0;
  std::optional<JsonStr> id, name, arguments;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "index")) {
      index = VX_TRY(json::json_read_i64(c));
      if (index < 0) index = 0;
    } else if (key_is(k, "id")) {
      id = VX_TRY(read_string_or_null(c));
    } else if (key_is(k, "function")) {
      return walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
        if (key_is(k2, "name")) {
          name = VX_TRY(read_string_or_null(c));
        } else if (key_is(k2, "arguments")) {
          arguments = VX_TRY(scan_string_or_null(c));
        } else {
          return json::json_skip_value(c);
        }
        return {};
      });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  auto block = static_cast<uint32_t>(index + 2);
  uint64_t bit = uint64_t{1} << (static_cast<uint64_t>(index + 2) % 64);
  if (!(st.chat_calls_opened & bit)) {
    st.chat_calls_opened |= bit;
    sink(ReplyDelta::block_start(BlockKind::ToolCall, block, id.value_or(JsonStr{}),
                                 name.value_or(JsonStr{})));
  }
  if (arguments && !arguments->text.empty()) sink(ReplyDelta::args(block, *arguments));
  return {};
}

JsonResult<void> decode_chat_message(ReplyDecodeState& st, DeltaSink sink, JsonCursor& c) {
  return walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "content")) {
      auto s = VX_TRY(scan_string_or_null(c));
      if (s && !s->text.empty())
        sink(ReplyDelta::text(open_chat_block(st, sink, BlockKind::Text), *s));
    } else if (key_is(k, "reasoning") || key_is(k, "reasoning_content")) {
      auto s = VX_TRY(scan_string_or_null(c));
      if (s && !s->text.empty())
        sink(ReplyDelta::thinking(open_chat_block(st, sink, BlockKind::Thinking), *s));
    } else if (key_is(k, "tool_calls")) {
      if (take_null(c)) return {};
      return walk_array(c, [&]() { return decode_chat_tool_call(st, sink, c); });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  });
}

// ---- Responses ----

struct ResponsesItem {
  JsonStr type;
  std::optional<JsonStr> role, name;
  JsonStr call_id, arguments, encrypted_content;
};

JsonResult<ResponsesItem> decode_responses_item(std::string_view raw) {
  JsonCursor c(raw);
  ResponsesItem it;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      it.type = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "role")) {
      it.role = VX_TRY(read_string_or_null(c));
    } else if (key_is(k, "name")) {
      it.name = VX_TRY(read_string_or_null(c));
    } else if (key_is(k, "call_id")) {
      it.call_id = VX_TRY(read_string_or_empty(c));
    } else if (key_is(k, "arguments")) {
      it.arguments = VX_TRY(read_string_or_empty(c));
    } else if (key_is(k, "encrypted_content")) {
      it.encrypted_content = VX_TRY(read_string_or_empty(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return it;
}

BlockKind responses_item_kind(JsonStr type) {
  if (key_is(type, "message")) return BlockKind::Text;
  if (key_is(type, "reasoning")) return BlockKind::Thinking;
  if (key_is(type, "function_call") || key_is(type, "local_shell_call") ||
      key_is(type, "custom_tool_call"))
    return BlockKind::ToolCall;
  if (key_is(type, "web_search_call")) return BlockKind::ServerBlock;
  return BlockKind::Other;
}

bool is_kept_responses_item(const ResponsesItem& it) {
  return key_is(it.type, "web_search_call") || key_is(it.type, "reasoning") ||
         (key_is(it.type, "message") && it.role && key_is(*it.role, "assistant"));
}

bool bit_set(uint64_t set, uint64_t index) {
  return index < 64 && (set >> index) & 1;
}

void responses_item_added(ReplyDecodeState& st, DeltaSink sink, std::string_view raw,
                          uint32_t index) {
  auto it = decode_responses_item(raw);
  if (!it) return;
  BlockKind kind = responses_item_kind(it->type);
  if (kind == BlockKind::Thinking) st.reasoning_seen = true;
  if (kind == BlockKind::ToolCall) st.function_call_seen = true;
  sink(ReplyDelta::block_start(kind, index, it->call_id, it->name.value_or(JsonStr{})));
}

void responses_item_done(ReplyDecodeState& st, DeltaSink sink, std::string_view raw,
                         uint64_t output_index) {
  auto it = decode_responses_item(raw);
  if (!it) return;
  auto index = static_cast<uint32_t>(output_index);
  BlockKind kind = responses_item_kind(it->type);
  if (kind == BlockKind::Thinking) st.reasoning_seen = true;
  if (!it->encrypted_content.text.empty())
    sink(ReplyDelta::signature(index, it->encrypted_content));
  if (kind == BlockKind::ToolCall && !bit_set(st.args_streamed, output_index) &&
      !it->arguments.text.empty())
    sink(ReplyDelta::args(index, it->arguments));
  if (key_is(it->type, "web_search_call")) {
    ++st.web_search_calls;
    Usage u;
    u.web_search_requests = st.web_search_calls;
    sink(ReplyDelta::message_end(StopReason::None, u));
  }
  if (is_kept_responses_item(*it)) sink(ReplyDelta::whole_block(kind, index, raw));
  sink(ReplyDelta::block_stop(index));
}

void responses_finish(ReplyDecodeState& st, DeltaSink sink,
                      std::optional<std::string_view> response) {
  ResponsesResponse r;
  if (response) {
    auto got = decode_responses_response(*response);
    if (!got) return;
    r = *got;
  }
  if (r.incomplete) st.incomplete = true;
  StopReason stop = st.function_call_seen ? StopReason::ToolUse
                    : st.incomplete       ? StopReason::MaxTokens
                                          : StopReason::EndTurn;
  if (st.web_search_calls > r.usage.web_search_requests)
    r.usage.web_search_requests = st.web_search_calls;
  if (st.reasoning_seen) r.usage.output_unmetered = true;
  sink(ReplyDelta::message_end(stop, r.usage));
}

// The error event, and the "error" object of a failed response.
JsonResult<ReplyDelta> decode_responses_error(JsonCursor& c) {
  JsonStr kind, message;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "code")) {
      auto s = VX_TRY(read_string_or_null(c));
      kind = s.value_or(JsonStr{});
    } else if (key_is(k, "type")) {
      auto s = VX_TRY(read_string_or_null(c));
      if (!s) {
        kind = {};
      } else if (kind.text.empty()) {
        kind = *s;
      }
    } else if (key_is(k, "message")) {
      message = VX_TRY(read_string_or_null(c)).value_or(JsonStr{});
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return ReplyDelta::error(kind, message);
}

JsonResult<ReplyDelta> decode_responses_failure(std::string_view response) {
  JsonCursor c(response);
  ReplyDelta err = ReplyDelta::error({}, {});
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "error")) return json::json_skip_value(c);
    if (take_null(c)) return {};
    err = VX_TRY(decode_responses_error(c));
    return {};
  }));
  return err;
}

JsonResult<JsonStr> decode_responses_model(std::string_view response) {
  JsonCursor c(response);
  JsonStr model;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "model")) return json::json_skip_value(c);
    model = VX_TRY(read_string_or_empty(c));
    return {};
  }));
  return model;
}

}  // namespace

JsonResult<void> decode_chat_chunk(ReplyDecodeState& st, DeltaSink sink, std::string_view text) {
  JsonCursor c(text);
  std::optional<Usage> usage;
  StopReason stop = StopReason::None;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "error")) {
      sink(VX_TRY(decode_chat_error(c)));
    } else if (key_is(k, "usage")) {
      if (take_null(c)) return {};
      usage = VX_TRY(decode_chat_usage(VX_TRY(json::json_raw_value(c))));
    } else if (key_is(k, "choices")) {
      return walk_array(c, [&]() -> JsonResult<void> {
        return walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
          if (key_is(k2, "message") || key_is(k2, "delta")) {
            if (take_null(c)) return {};
            return decode_chat_message(st, sink, c);
          }
          if (key_is(k2, "finish_reason")) {
            auto s = VX_TRY(read_string_or_null(c));
            if (s) {
              StopReason r = parse_stop_reason(s->text);
              if (r != StopReason::None) stop = r;
            }
            return {};
          }
          return json::json_skip_value(c);
        });
      });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  if (usage || stop != StopReason::None)
    sink(ReplyDelta::message_end(stop, usage.value_or(Usage{})));
  return {};
}

JsonResult<ResponsesResponse> decode_responses_response(std::string_view raw) {
  JsonCursor c(raw);
  ResponsesResponse r;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "usage")) {
      if (take_null(c)) return {};
      r.usage = VX_TRY(decode_responses_usage(c));
    } else if (key_is(k, "status")) {
      if (auto s = VX_TRY(read_string_or_null(c)); s && key_is(*s, "incomplete"))
        r.incomplete = true;
    } else if (key_is(k, "incomplete_details")) {
      if (!take_null(c)) {
        VX_TRY_VOID(json::json_skip_value(c));
        r.incomplete = true;
      }
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return r;
}

JsonResult<void> decode_responses_event(ReplyDecodeState& st, DeltaSink sink,
                                        std::string_view text) {
  JsonCursor c(text);
  std::optional<JsonStr> type;
  std::optional<std::string_view> item, response;
  JsonStr delta;
  uint64_t output_index = 0;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "type")) {
      type = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "item")) {
      item = VX_TRY(json::json_raw_value(c));
    } else if (key_is(k, "response")) {
      response = VX_TRY(json::json_raw_value(c));
    } else if (key_is(k, "delta")) {
      delta = VX_TRY(read_string_or_empty(c));
    } else if (key_is(k, "output_index")) {
      output_index = VX_TRY(read_count_or_null(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  if (!type) return {};
  auto index = static_cast<uint32_t>(output_index);
  const JsonStr t = *type;
  if (key_is(t, "error")) {
    JsonCursor ec(text);
    sink(VX_TRY(decode_responses_error(ec)));
  } else if (key_is(t, "response.created")) {
    if (response) sink(ReplyDelta::meta(VX_TRY(decode_responses_model(*response)), Usage{}));
  } else if (key_is(t, "response.output_item.added")) {
    if (item) responses_item_added(st, sink, *item, index);
  } else if (key_is(t, "response.output_item.done")) {
    if (item) responses_item_done(st, sink, *item, output_index);
  } else if (key_is(t, "response.output_text.delta")) {
    sink(ReplyDelta::text(index, delta));
  } else if (key_is(t, "response.reasoning_text.delta") ||
             key_is(t, "response.reasoning_summary_text.delta")) {
    st.reasoning_seen = true;
    sink(ReplyDelta::thinking(index, delta));
  } else if (key_is(t, "response.reasoning_summary_part.added")) {
    st.reasoning_seen = true;
    if (output_index < 64) {
      // A blank line between the summary parts of one reasoning item.
      if (bit_set(st.summary_parts, output_index))
        sink(ReplyDelta::thinking(index, JsonStr{"\n\n", false}));
      st.summary_parts |= uint64_t{1} << output_index;
    }
  } else if (key_is(t, "response.function_call_arguments.delta")) {
    if (output_index < 64) st.args_streamed |= uint64_t{1} << output_index;
    sink(ReplyDelta::args(index, delta));
  } else if (key_is(t, "response.completed") || key_is(t, "response.incomplete")) {
    responses_finish(st, sink, response);
  } else if (key_is(t, "response.failed")) {
    if (response) sink(VX_TRY(decode_responses_failure(*response)));
    responses_finish(st, sink, response);
  }
  return {};
}

}  // namespace vx::ai
