// Gemini chunk decoder. Text is block 1 and thinking block 0 until a signed
// part, a search part or grounding arrives; from then on blocks are numbered.
#include "ai/dialects/gemini_stream.h"

#include "ai/dialects/json_walk.h"

namespace vx::ai {

using json::JsonCursor;
using json::JsonResult;
using json::JsonStr;

namespace {

uint32_t numbered_index(ReplyDecodeState& st) {
  return st.block_counter++ + 2;
}

void close_open_block(ReplyDecodeState& st, DeltaSink sink) {
  if (st.open_kind == kNoBlock) return;
  sink(ReplyDelta::block_stop(st.open_index));
  st.open_kind = kNoBlock;
}

uint32_t open_gemini_block(ReplyDecodeState& st, DeltaSink sink, BlockKind kind) {
  if (st.open_kind == uint8_t(kind)) return st.open_index;
  close_open_block(st, sink);
  uint32_t index = st.numbered ? numbered_index(st) : kind == BlockKind::Text ? 1 : 0;
  st.open_kind = uint8_t(kind);
  st.open_index = index;
  sink(ReplyDelta::block_start(kind, index));
  return index;
}

void emit_grounding_block(ReplyDecodeState& st, DeltaSink sink, std::string_view raw) {
  if (st.grounding_index) {
    sink(ReplyDelta::whole_block(BlockKind::Other, *st.grounding_index, raw));
    return;
  }
  close_open_block(st, sink);
  st.numbered = true;
  uint32_t index = numbered_index(st);
  sink(ReplyDelta::whole_block(BlockKind::Other, index, raw));
  sink(ReplyDelta::block_stop(index));
  st.grounding_index = index;
}

// Counts the elements of the array under `key` of the object at the cursor.
JsonResult<uint64_t> count_array_under_key(JsonCursor& c, std::string_view key) {
  uint64_t n = 0;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, key)) return json::json_skip_value(c);
    if (take_null(c)) return {};
    return walk_array(c, [&]() -> JsonResult<void> {
      ++n;
      return json::json_skip_value(c);
    });
  }));
  return n;
}

// A "toolCall" or "toolResponse" object: whether its toolType is Google search,
// and the number of queries of its args (tool calls only).
struct ToolPart {
  bool google_search = false;
  uint64_t queries = 0;
};

JsonResult<ToolPart> decode_gemini_tool(std::string_view raw, bool count_queries) {
  JsonCursor c(raw);
  ToolPart t;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "toolType")) {
      auto s = VX_TRY(read_string_or_null(c));
      t.google_search = s && key_is(*s, "GOOGLE_SEARCH_WEB");
    } else if (count_queries && key_is(k, "args")) {
      if (take_null(c)) return {};
      t.queries = VX_TRY(count_array_under_key(c, "queries"));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return t;
}

struct FunctionCall {
  JsonStr name;
  std::string_view args = "{}";
};

JsonResult<FunctionCall> decode_gemini_function_call(JsonCursor& c) {
  FunctionCall f;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "name")) {
      f.name = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "args")) {
      f.args = VX_TRY(json::json_raw_value(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  return f;
}

JsonResult<void> decode_gemini_part(ReplyDecodeState& st, DeltaSink sink, JsonCursor& c) {
  size_t start = c.pos;
  std::optional<JsonStr> text, signature;
  bool thought = false, google = false;
  uint64_t queries = 0;
  std::optional<FunctionCall> call;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "text")) {
      text = VX_TRY(json::json_scan_string(c));
    } else if (key_is(k, "thought")) {
      thought = VX_TRY(json::json_read_bool(c));
    } else if (key_is(k, "toolCall")) {
      ToolPart t = VX_TRY(decode_gemini_tool(VX_TRY(json::json_raw_value(c)), true));
      if (t.google_search) {
        google = true;
        queries = sat_add(queries, t.queries);
      }
    } else if (key_is(k, "toolResponse")) {
      if (VX_TRY(decode_gemini_tool(VX_TRY(json::json_raw_value(c)), false)).google_search)
        google = true;
    } else if (key_is(k, "functionCall")) {
      call = VX_TRY(decode_gemini_function_call(c));
    } else if (key_is(k, "thoughtSignature")) {
      signature = VX_TRY(json::json_read_string(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  st.search_queries_called = sat_add(st.search_queries_called, queries);
  // The raw part, without the blanks before it.
  std::string_view raw = c.text.substr(start, c.pos - start);
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t' || raw.front() == '\n' ||
                          raw.front() == '\r' || raw.front() == ','))
    raw.remove_prefix(1);
  bool signed_part = signature && !signature->text.empty();
  if (google) {
    close_open_block(st, sink);
    st.numbered = true;
    uint32_t index = numbered_index(st);
    sink(ReplyDelta::whole_block(BlockKind::Other, index, raw));
    sink(ReplyDelta::block_stop(index));
  } else if (call) {
    close_open_block(st, sink);
    uint32_t index = numbered_index(st);
    sink(ReplyDelta::block_start(BlockKind::ToolCall, index, {}, call->name));
    sink(ReplyDelta::args(index, JsonStr{call->args, false}));
    if (signed_part) sink(ReplyDelta::signature(index, *signature));
    sink(ReplyDelta::block_stop(index));
  } else if (signed_part) {
    close_open_block(st, sink);
    st.numbered = true;
    uint32_t index = numbered_index(st);
    JsonStr t = text.value_or(JsonStr{});
    sink(thought ? ReplyDelta::thinking(index, t) : ReplyDelta::text(index, t));
    sink(ReplyDelta::whole_block(thought ? BlockKind::Thinking : BlockKind::Text, index, raw));
    sink(ReplyDelta::block_stop(index));
  } else if (text && !text->text.empty()) {
    uint32_t index = open_gemini_block(st, sink, thought ? BlockKind::Thinking : BlockKind::Text);
    sink(thought ? ReplyDelta::thinking(index, *text) : ReplyDelta::text(index, *text));
  }
  return {};
}

JsonResult<void> decode_gemini_parts(ReplyDecodeState& st, DeltaSink sink, JsonCursor& c) {
  return walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key_is(k, "parts")) return json::json_skip_value(c);
    if (take_null(c)) return {};
    return walk_array(c, [&]() { return decode_gemini_part(st, sink, c); });
  });
}

JsonResult<StopReason> decode_gemini_candidate(ReplyDecodeState& st, DeltaSink sink,
                                               JsonCursor& c) {
  StopReason stop = StopReason::None;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "content")) {
      if (take_null(c)) return {};
      return decode_gemini_parts(st, sink, c);
    }
    if (key_is(k, "finishReason")) {
      auto s = VX_TRY(read_string_or_null(c));
      if (!s) return {};
      if (s->text.size() == 12) {
        // "CONTINUATION": the reply goes on in another segment.
        st.continuing = s->text == "CONTINUATION";
        if (!st.continuing) stop = StopReason::Other;
      } else {
        st.continuing = false;
        stop = gemini_finish_reason(s->text);
      }
      return {};
    }
    if (key_is(k, "groundingMetadata")) {
      std::string_view raw = VX_TRY(json::json_raw_value(c));
      size_t b = raw.find_first_not_of(" \t\r\n");
      raw = b == std::string_view::npos ? std::string_view{} : raw.substr(b);
      if (raw == "{}" || raw == "null") return {};
      JsonCursor gc(raw);
      uint64_t n = VX_TRY(count_array_under_key(gc, "webSearchQueries"));
      if (n > st.search_queries_grounded) st.search_queries_grounded = n;
      emit_grounding_block(st, sink, raw);
      return {};
    }
    if (key_is(k, "continuationToken")) {
      auto s = VX_TRY(read_string_or_null(c));
      if (s) st.continuation_token = VX_TRY(decode_json_str(*s));
      return {};
    }
    return json::json_skip_value(c);
  }));
  return stop;
}

}  // namespace

StopReason gemini_finish_reason(std::string_view w) {
  if (w == "STOP") return StopReason::EndTurn;
  if (w == "MAX_TOKENS") return StopReason::MaxTokens;
  if (w == "SAFETY" || w == "BLOCKLIST" || w == "RECITATION" || w == "PROHIBITED_CONTENT")
    return StopReason::Refusal;
  return StopReason::Other;
}

JsonResult<void> decode_gemini_chunk(ReplyDecodeState& st, DeltaSink sink, std::string_view text) {
  JsonCursor c(text);
  StopReason stop = StopReason::None;
  JsonStr model;
  std::optional<Usage> usage;
  VX_TRY_VOID(walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key_is(k, "error")) {
      JsonStr status, message;
      VX_TRY_VOID(walk_object(c, [&](JsonStr k2) -> JsonResult<void> {
        if (key_is(k2, "status")) {
          status = VX_TRY(json::json_read_string(c));
        } else if (key_is(k2, "message")) {
          message = VX_TRY(json::json_read_string(c));
        } else {
          return json::json_skip_value(c);
        }
        return {};
      }));
      sink(ReplyDelta::error(status, message));
    } else if (key_is(k, "candidates")) {
      return walk_array(c, [&]() -> JsonResult<void> {
        StopReason r = VX_TRY(decode_gemini_candidate(st, sink, c));
        if (r != StopReason::None) stop = r;
        return {};
      });
    } else if (key_is(k, "modelVersion")) {
      model = VX_TRY(json::json_read_string(c));
    } else if (key_is(k, "usageMetadata")) {
      usage = VX_TRY(decode_gemini_usage(VX_TRY(json::json_raw_value(c))));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  if (!st.meta_sent) {
    st.meta_sent = true;
    sink(ReplyDelta::meta(model, usage.value_or(Usage{})));
  }
  if (st.continuing && usage) {
    st.continued_output = sat_add(st.continued_output, usage->output);
    st.continued_thinking = sat_add(st.continued_thinking, usage->thinking);
    usage.reset();
  }
  uint64_t searches = std::max(st.search_queries_called, st.search_queries_grounded);
  if (stop == StopReason::None) {
    if (searches == 0) return {};
    Usage u = usage.value_or(Usage{});
    u.web_search_requests = searches;
    sink(ReplyDelta::message_end(StopReason::None, u));
    return {};
  }
  close_open_block(st, sink);
  Usage u = usage.value_or(Usage{});
  if (usage) {
    u.output = sat_add(u.output, st.continued_output);
    u.thinking = sat_add(u.thinking, st.continued_thinking);
  }
  u.web_search_requests = searches;
  sink(ReplyDelta::message_end(stop, u));
  return {};
}

}  // namespace vx::ai
