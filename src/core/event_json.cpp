// Turn events as JSON objects for the machine-facing front ends.
#include "core/event_json.h"

#include "core/compact_json.h"
#include "json/json.h"

namespace vx::core {
namespace {

void write_usage(json::JsonWriter& w, const ai::Usage& u) {
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "input");
  json::jsonw_u64(w, u.input);
  json::jsonw_key(w, "output");
  json::jsonw_u64(w, u.output);
  json::jsonw_key(w, "thinking");
  json::jsonw_u64(w, u.thinking);
  json::jsonw_key(w, "cache_read");
  json::jsonw_u64(w, u.cache_read);
  json::jsonw_key(w, "cache_write");
  json::jsonw_u64(w, u.cache_write);
  if (u.cost) {
    json::jsonw_key(w, "cost");
    json::jsonw_u64(w, *u.cost);
  }
  if (u.cost_partial) {
    json::jsonw_key(w, "cost_partial");
    json::jsonw_bool(w, true);
  }
  json::jsonw_end_object(w);
}

void begin(json::JsonWriter& w, std::string_view type) {
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "type");
  json::jsonw_string(w, type);
}

void text_member(json::JsonWriter& w, std::string_view key, std::string_view text) {
  json::jsonw_key(w, key);
  json::jsonw_string_lossy(w, text);
}

}  // namespace

std::string_view stop_reason_name(ai::StopReason r) {
  switch (r) {
    case ai::StopReason::EndTurn:
      return "end_turn";
    case ai::StopReason::ToolUse:
      return "tool_use";
    case ai::StopReason::PauseTurn:
      return "pause_turn";
    case ai::StopReason::MaxTokens:
      return "max_tokens";
    case ai::StopReason::StopSequence:
      return "stop_sequence";
    case ai::StopReason::Refusal:
      return "refusal";
    case ai::StopReason::Cancelled:
      return "cancelled";
    case ai::StopReason::Blocked:
      return "blocked";
    case ai::StopReason::Other:
      return "other";
    case ai::StopReason::None:
      break;
  }
  return "none";
}

void write_args_member(json::JsonWriter& w, std::string_view args) {
  json::jsonw_key(w, "args");
  // Re-serialised on one line: a model's arguments may hold line feeds between
  // tokens, which would break a stream of one object per line.
  if (auto compact = compact_json_object(args)) {
    json::jsonw_raw(w, *compact);
    return;
  }
  json::jsonw_string_lossy(w, args);
}

bool encode_event(json::JsonWriter& w, const TurnEvent& e) {
  switch (e.kind) {
    case TurnEventKind::Text:
      begin(w, "text");
      text_member(w, "text", e.text);
      break;
    case TurnEventKind::Thinking:
      begin(w, "thinking");
      text_member(w, "text", e.text);
      break;
    case TurnEventKind::Steered:
      begin(w, "steered");
      text_member(w, "text", e.text);
      break;
    case TurnEventKind::Harness:
      begin(w, "harness");
      text_member(w, "text", e.text);
      break;
    case TurnEventKind::ToolStart:
      begin(w, "tool_start");
      text_member(w, "id", e.id);
      text_member(w, "name", e.name);
      write_args_member(w, e.text);
      break;
    case TurnEventKind::ToolDone:
      begin(w, "tool_done");
      text_member(w, "id", e.id);
      text_member(w, "name", e.name);
      json::jsonw_key(w, "is_error");
      json::jsonw_bool(w, e.failed);
      json::jsonw_key(w, "ms");
      json::jsonw_u64(w, e.wait_ms);
      text_member(w, "result", e.detail);
      if (!e.text.empty()) text_member(w, "reason", e.text);
      break;
    case TurnEventKind::StepEnd:
      begin(w, "step_end");
      json::jsonw_key(w, "stop");
      json::jsonw_string(w, stop_reason_name(e.stop));
      json::jsonw_key(w, "usage");
      write_usage(w, e.usage);
      break;
    case TurnEventKind::Check:
      begin(w, "check");
      json::jsonw_key(w, "usage");
      write_usage(w, e.usage);
      break;
    case TurnEventKind::Retry:
      begin(w, "retry");
      json::jsonw_key(w, "attempt");
      json::jsonw_u64(w, e.attempt);
      json::jsonw_key(w, "of");
      json::jsonw_u64(w, e.of);
      json::jsonw_key(w, "wait_ms");
      json::jsonw_u64(w, e.wait_ms);
      text_member(w, "why", e.text);
      break;
    case TurnEventKind::Permission:
      begin(w, "permission");
      text_member(w, "id", e.id);
      text_member(w, "name", e.name);
      text_member(w, "summary", e.text);
      json::jsonw_key(w, "allow");
      json::jsonw_bool(w, !e.failed);
      break;
    default:
      return false;
  }
  json::jsonw_end_object(w);
  return true;
}

void encode_signature_event(json::JsonWriter& w, const session::Signature& s) {
  begin(w, "signature");
  session::write_signature_fields(s, w);
  json::jsonw_end_object(w);
}

}  // namespace vx::core
