// Reply deltas: the stop words and the records' constructors.
#include "ai/reply/reply.h"

namespace vx::ai {

std::string_view stop_reason_word(StopReason r) {
  switch (r) {
    case StopReason::EndTurn:
      return "end_turn";
    case StopReason::ToolUse:
      return "tool_use";
    case StopReason::PauseTurn:
      return "pause_turn";
    case StopReason::MaxTokens:
      return "max_tokens";
    case StopReason::StopSequence:
      return "stop_sequence";
    case StopReason::Refusal:
      return "refusal";
    case StopReason::Cancelled:
      return "cancelled";
    case StopReason::Blocked:
      return "blocked";
    case StopReason::Other:
      return "other";
    case StopReason::None:
      break;
  }
  return {};
}

StopReason parse_stop_reason(std::string_view w) {
  if (w == "end_turn" || w == "stop" || w == "stop_sequence_end") return StopReason::EndTurn;
  if (w == "tool_use" || w == "tool_calls" || w == "function_call") return StopReason::ToolUse;
  if (w == "pause_turn") return StopReason::PauseTurn;
  if (w == "max_tokens" || w == "length") return StopReason::MaxTokens;
  if (w == "stop_sequence") return StopReason::StopSequence;
  if (w == "refusal" || w == "content_filter") return StopReason::Refusal;
  return StopReason::Other;
}

ReplyDelta ReplyDelta::meta(json::JsonStr model, const Usage& usage) {
  ReplyDelta d;
  d.tag = DeltaTag::Meta;
  d.a = model;
  d.usage = usage;
  return d;
}

ReplyDelta ReplyDelta::block_start(BlockKind kind, uint32_t index, json::JsonStr id,
                                   json::JsonStr name) {
  ReplyDelta d;
  d.tag = DeltaTag::BlockStart;
  d.kind = kind;
  d.index = index;
  d.a = id;
  d.b = name;
  return d;
}

namespace {
ReplyDelta indexed(DeltaTag tag, uint32_t index, json::JsonStr a) {
  ReplyDelta d;
  d.tag = tag;
  d.index = index;
  d.a = a;
  return d;
}
}  // namespace

ReplyDelta ReplyDelta::text(uint32_t index, json::JsonStr t) {
  return indexed(DeltaTag::Text, index, t);
}
ReplyDelta ReplyDelta::thinking(uint32_t index, json::JsonStr t) {
  return indexed(DeltaTag::Thinking, index, t);
}
ReplyDelta ReplyDelta::args(uint32_t index, json::JsonStr f) {
  return indexed(DeltaTag::ArgsFragment, index, f);
}
ReplyDelta ReplyDelta::signature(uint32_t index, json::JsonStr f) {
  return indexed(DeltaTag::SignatureFragment, index, f);
}
ReplyDelta ReplyDelta::block_stop(uint32_t index) {
  return indexed(DeltaTag::BlockStop, index, {});
}

ReplyDelta ReplyDelta::whole_block(BlockKind kind, uint32_t index, std::string_view raw) {
  ReplyDelta d = indexed(DeltaTag::WholeBlock, index, {});
  d.kind = kind;
  d.raw = raw;
  return d;
}

ReplyDelta ReplyDelta::citation(uint32_t index, std::string_view raw) {
  ReplyDelta d = indexed(DeltaTag::Citation, index, {});
  d.raw = raw;
  return d;
}

ReplyDelta ReplyDelta::message_end(StopReason stop, const Usage& usage, uint64_t cleared_tool_uses,
                                   uint64_t cleared_input_tokens) {
  ReplyDelta d;
  d.tag = DeltaTag::MessageEnd;
  d.stop = stop;
  d.usage = usage;
  d.cleared_tool_uses = cleared_tool_uses;
  d.cleared_input_tokens = cleared_input_tokens;
  return d;
}

ReplyDelta ReplyDelta::error(json::JsonStr kind, json::JsonStr message) {
  ReplyDelta d;
  d.tag = DeltaTag::Error;
  d.a = kind;
  d.b = message;
  return d;
}

}  // namespace vx::ai
