// Turn events as JSON objects for the machine-facing front ends.
#include "core/event_json.h"

#include "ai/reply/reply.h"
#include "core/compact_json.h"
#include "json/json.h"

namespace vx::core {
namespace {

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

void write_args_member(json::JsonWriter& w, std::string_view args) {
  json::jsonw_key(w, "args");
  if (auto compact = compact_json_object(args)) {
    // As the model sent them, blanks and all; only line breaks between tokens are taken
    // out (re-serialised on one line), since they would break a stream of one object per
    // line. A JSON text holds line breaks nowhere else.
    const bool one_line = args.find_first_of("\r\n") == std::string_view::npos;
    json::jsonw_raw(w, one_line ? args : std::string_view(*compact));
    return;
  }
  json::jsonw_string_lossy(w, args);
}

void encode_usage(json::JsonWriter& w, const ai::Usage& u) {
  json::jsonw_key(w, "usage");
  encode_usage_object(w, u);
}

void encode_usage_object(json::JsonWriter& w, const ai::Usage& u) {
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "input");
  json::jsonw_u64(w, u.input);
  json::jsonw_key(w, "output");
  json::jsonw_u64(w, u.output);
  json::jsonw_key(w, "cache_read");
  json::jsonw_u64(w, u.cache_read);
  json::jsonw_key(w, "cache_write");
  json::jsonw_u64(w, u.cache_write);
  if (u.web_search_requests != 0) {
    json::jsonw_key(w, "web_search_requests");
    json::jsonw_u64(w, u.web_search_requests);
  }
  if (u.cost) {
    json::jsonw_key(w, "cost");
    json::jsonw_u64(w, *u.cost);
  }
  if (u.cost_partial || (u.web_search_requests > 0 && !u.cost)) {
    json::jsonw_key(w, "cost_partial");
    json::jsonw_bool(w, true);
  }
  json::jsonw_end_object(w);
}

namespace {

void u64_member(json::JsonWriter& w, std::string_view key, std::optional<uint64_t> v) {
  if (!v) return;
  json::jsonw_key(w, key);
  json::jsonw_u64(w, *v);
}

void write_budget(json::JsonWriter& w, const ai::RateLimitHeaders& b) {
  u64_member(w, "requests_left", b.requests_remaining);
  u64_member(w, "requests_limit", b.requests_limit);
  u64_member(w, "tokens_left", b.tokens_remaining);
  u64_member(w, "tokens_limit", b.tokens_limit);
  if (b.reset_kind == ai::ResetKind::After) u64_member(w, "reset_in", b.reset_after_seconds);
  if (b.reset_kind == ai::ResetKind::At) u64_member(w, "reset_at", b.reset_at);
  if (b.window_based) u64_member(w, "window", b.window_seconds);
}

// The todo list as the event carries it: one JSON array, written as it is.
bool write_todo_items(json::JsonWriter& w, std::string_view items) {
  size_t i = items.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || items[i] != '[') return false;
  auto compact = compact_json_value(items);
  if (!compact) return false;
  json::jsonw_key(w, "items");
  json::jsonw_raw(w, *compact);
  return true;
}

}  // namespace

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
      u64_member(w, "cost", e.cost);
      if (e.cost_partial) {
        json::jsonw_key(w, "cost_partial");
        json::jsonw_bool(w, true);
      }
      if (!e.text.empty()) text_member(w, "reason", e.text);
      break;
    case TurnEventKind::StepEnd:
      begin(w, "step_end");
      json::jsonw_key(w, "stop");
      if (e.stop == ai::StopReason::None)
        json::jsonw_null(w);
      else
        json::jsonw_string(w, ai::stop_reason_word(e.stop));
      encode_usage(w, e.usage);
      break;
    case TurnEventKind::Budget:
      begin(w, "budget");
      write_budget(w, e.budget);
      break;
    case TurnEventKind::Nested:
      begin(w, "nested");
      text_member(w, "id", e.id);
      json::jsonw_key(w, "inner");
      // An inner event without a line of its own is written as null.
      if (!e.inner || !encode_event(w, *e.inner)) json::jsonw_null(w);
      break;
    case TurnEventKind::Permission:
      begin(w, "permission");
      text_member(w, "id", e.id);
      text_member(w, "name", e.name);
      if (!e.text.empty()) text_member(w, "summary", e.text);
      json::jsonw_key(w, "decision");
      json::jsonw_string(w, e.failed ? "deny" : "allow");
      text_member(w, "by", e.decided_by);
      if (e.wait_ms != 0) u64_member(w, "took_ms", e.wait_ms);
      text_member(w, "reason", e.reason);
      if (e.checker) text_member(w, "checker", *e.checker);
      break;
    case TurnEventKind::Check:
      begin(w, "check");
      encode_usage(w, e.usage);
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
    case TurnEventKind::Todo:
      begin(w, "todo");
      if (!write_todo_items(w, e.text)) {
        json::jsonw_key(w, "items");
        json::jsonw_raw(w, "[]");
      }
      break;
    case TurnEventKind::Signature:
      if (!e.signature) return false;
      encode_signature_event(w, *e.signature);
      return true;
    default:
      return false;
  }
  json::jsonw_end_object(w);
  return true;
}

bool encode_attachment_event(json::JsonWriter& w, const ai::ContentItem& item) {
  bool image = item.kind == ai::ItemKind::Image;
  if (!image && item.kind != ai::ItemKind::Document) return false;
  begin(w, "attachment");
  text_member(w, "name", item.name);
  json::jsonw_key(w, "media");
  json::jsonw_string(w, ai::media_type_text(static_cast<ai::MediaKind>(item.flag)));
  json::jsonw_key(w, "size");
  json::jsonw_u64(w, item.size);
  if (image && item.width != 0 && item.height != 0) {
    json::jsonw_key(w, "width");
    json::jsonw_u64(w, item.width);
    json::jsonw_key(w, "height");
    json::jsonw_u64(w, item.height);
  }
  if (!image && item.pages != 0) {
    json::jsonw_key(w, "pages");
    json::jsonw_u64(w, item.pages);
  }
  if (!item.path.empty()) text_member(w, "path", item.path);
  json::jsonw_end_object(w);
  return true;
}

ai::StopReason stop_reason_from_word(std::string_view word) {
  if (word.empty()) return ai::StopReason::None;
  if (word == "blocked") return ai::StopReason::Blocked;
  if (word == "cancelled") return ai::StopReason::Cancelled;
  return ai::parse_stop_reason(word);
}

void encode_signature_event(json::JsonWriter& w, const session::Signature& s) {
  begin(w, "signature");
  session::write_signature_fields(s, w);
  json::jsonw_end_object(w);
}

}  // namespace vx::core
