// Reading Connect frames of the Devin wire.
#include "ai/dialects/connect_stream.h"

#include "ai/dialects/devin.h"
#include "ai/dialects/protobuf.h"

namespace vx::ai {
namespace {

json::JsonStr plain(std::string_view bytes) {
  return json::JsonStr{bytes, false};
}

uint32_t open_block(ReplyDecodeState& st, std::optional<uint32_t>& slot, BlockKind kind,
                    DeltaSink sink, std::string_view id = {}, std::string_view name = {}) {
  slot = st.devin_next_index++;
  sink(ReplyDelta::block_start(kind, *slot, plain(id), plain(name)));
  return *slot;
}

void end_of_stream(ReplyDecodeState& st, DeltaSink sink, std::string_view json) {
  if (auto err = connect_end_error(json)) sink(ReplyDelta::error(err->first, err->second));
  if (!st.meta_sent) {
    st.meta_sent = true;
    sink(ReplyDelta::meta({}, Usage{}));
  }
  if (st.devin_tool) {
    sink(ReplyDelta::block_stop(*st.devin_tool));
    st.devin_tool.reset();
  }
  StopReason stop = st.devin_tool_seen                  ? StopReason::ToolUse
                    : st.devin_stop != StopReason::None ? st.devin_stop
                                                        : StopReason::EndTurn;
  st.devin_stop = StopReason::None;
  Usage u;
  u.input = sat_add(sat_add(st.devin_input, st.devin_cache_read), st.devin_cache_write);
  u.output = st.devin_output;
  u.cache_read = st.devin_cache_read;
  u.cache_write = st.devin_cache_write;
  sink(ReplyDelta::message_end(stop, u));
}

StopReason stop_of_code(uint64_t code) {
  if (code == 1 || code == 3) return StopReason::MaxTokens;
  if (code == 10) return StopReason::ToolUse;
  if (code == 11) return StopReason::Refusal;
  return StopReason::EndTurn;
}

void data_message(ReplyDecodeState& st, DeltaSink sink, std::string_view msg) {
  if (!st.meta_sent) {
    st.meta_sent = true;
    sink(ReplyDelta::meta(plain(first_nested_string(msg).value_or(std::string_view())), Usage{}));
  }
  std::optional<std::string_view> signature, prefix;
  ProtoReader r{msg};
  for (ProtoField f = next_proto_field(r); f.kind != ProtoKind::End; f = next_proto_field(r)) {
    bool bytes = f.kind == ProtoKind::Bytes;
    if (f.number == 3 && bytes && !f.bytes.empty()) {
      uint32_t i =
          st.devin_text ? *st.devin_text : open_block(st, st.devin_text, BlockKind::Text, sink);
      sink(ReplyDelta::text(i, plain(f.bytes)));
    } else if (f.number == 9 && bytes && !f.bytes.empty()) {
      uint32_t i = st.devin_thinking ? *st.devin_thinking
                                     : open_block(st, st.devin_thinking, BlockKind::Thinking, sink);
      sink(ReplyDelta::thinking(i, plain(f.bytes)));
    } else if (f.number == 5 && f.kind == ProtoKind::Varint) {
      st.devin_stop = stop_of_code(f.value);
    } else if (f.number == 6 && bytes) {
      std::optional<std::string_view> id, name, args;
      ProtoReader call{f.bytes};
      for (ProtoField g = next_proto_field(call); g.kind != ProtoKind::End;
           g = next_proto_field(call)) {
        if (g.kind != ProtoKind::Bytes) continue;
        if (g.number == 1) id = g.bytes;
        if (g.number == 2) name = g.bytes;
        if (g.number == 3) args = g.bytes;
      }
      if (name) {
        if (st.devin_tool) sink(ReplyDelta::block_stop(*st.devin_tool));
        st.devin_tool_seen = true;
        open_block(st, st.devin_tool, BlockKind::ToolCall, sink, id.value_or(std::string_view()),
                   *name);
      }
      if (st.devin_tool && args) sink(ReplyDelta::args(*st.devin_tool, plain(*args)));
    } else if (f.number == 10 && bytes) {
      signature = f.bytes;
    } else if (f.number == 21 && bytes) {
      prefix = f.bytes;
    } else if (f.number == 28 && bytes) {
      ProtoUsageCounters c;
      read_metrics_usage(f.bytes, c);
      st.devin_input = sat_add(st.devin_input, c.input);
      st.devin_output = sat_add(st.devin_output, c.output);
      st.devin_cache_read = sat_add(st.devin_cache_read, c.cache_read);
      st.devin_cache_write = sat_add(st.devin_cache_write, c.cache_write);
    }
  }
  if (!signature) return;
  std::optional<uint32_t> to = st.devin_thinking ? st.devin_thinking : st.devin_tool;
  if (!to) return;
  if (prefix) {
    sink(ReplyDelta::signature(*to, plain(*prefix)));
    sink(ReplyDelta::signature(*to, plain("\x1f")));
  }
  sink(ReplyDelta::signature(*to, plain(*signature)));
}

}  // namespace

void decode_connect_piece(ReplyDecodeState& st, DeltaSink sink, std::string_view piece) {
  if (st.frames_used > 0) {
    st.frames.erase(0, st.frames_used);
    st.frames_used = 0;
  }
  if (st.frames.capacity() < 8192) st.frames.reserve(8192);
  st.frames.append(piece);
  while (st.frames.size() - st.frames_used >= 5) {
    std::string_view rest = std::string_view(st.frames).substr(st.frames_used);
    uint8_t flags = static_cast<uint8_t>(rest[0]);
    uint32_t length = 0;
    for (size_t i = 1; i < 5; ++i) length = (length << 8) | static_cast<uint8_t>(rest[i]);
    if (length > kConnectFrameLimit) {
      st.frames_used = st.frames.size();
      return;
    }
    if (rest.size() < 5 + size_t{length}) return;
    std::string_view message = rest.substr(5, length);
    st.frames_used += 5 + size_t{length};
    if (flags & 0x01) {
      sink(ReplyDelta::error(plain("compressed"),
                             plain("the service sent a compressed frame it was not asked for")));
    } else if (flags & 0x02) {
      end_of_stream(st, sink, message);
    } else {
      data_message(st, sink, message);
    }
  }
}

}  // namespace vx::ai
