// Turn events as `session.progress` notifications, written straight into the
// notifier's reused writer: no JSON tree is built for a message.
#include "rpc/serve/progress.h"

#include "core/event_json.h"
#include "platform/check.h"
#include "tools/labels.h"

namespace vx::rpc {
namespace {

void begin(json::JsonWriter& w, std::string_view kind) {
  json::jsonw_reset(w);
  w.buf += R"({"jsonrpc":"2.0","method":"session.progress","params":{"kind":)";
  json::jsonw_string(w, kind);
}

std::string_view end(json::JsonWriter& w) {
  w.buf += "}}";
  return w.buf;
}

void text_member(json::JsonWriter& w, std::string_view key, std::string_view text) {
  json::jsonw_key(w, key);
  json::jsonw_string_lossy(w, text);
}

void u64_member(json::JsonWriter& w, std::string_view key, uint64_t v) {
  json::jsonw_key(w, key);
  json::jsonw_u64(w, v);
}

void usage_member(json::JsonWriter& w, const ai::Usage& u) {
  json::jsonw_key(w, "usage");
  write_usage_object(w, u);
}

}  // namespace

std::string_view rpc_stop_word(ai::StopReason r) {
  return r == ai::StopReason::None ? std::string_view() : core::stop_reason_name(r);
}

void write_usage_object(json::JsonWriter& w, const ai::Usage& u) {
  json::jsonw_begin_object(w);
  u64_member(w, "input", u.input);
  u64_member(w, "output", u.output);
  u64_member(w, "cache_read", u.cache_read);
  u64_member(w, "cache_write", u.cache_write);
  if (u.web_search_requests != 0) u64_member(w, "web_search_requests", u.web_search_requests);
  if (u.cost) u64_member(w, "cost", *u.cost);
  if (u.cost_partial) {
    json::jsonw_key(w, "cost_partial");
    json::jsonw_bool(w, true);
  }
  json::jsonw_end_object(w);
}

std::optional<std::string_view> write_progress_event(json::JsonWriter& w,
                                                     const core::TurnEvent& e) {
  using K = core::TurnEventKind;
  switch (e.kind) {
    case K::Text:
      begin(w, "text");
      text_member(w, "text", e.text);
      break;
    case K::Thinking:
      begin(w, "thinking");
      text_member(w, "text", e.text);
      break;
    case K::Steered:
      begin(w, "steered");
      text_member(w, "text", e.text);
      break;
    case K::Harness:
      begin(w, "harness");
      text_member(w, "text", e.text);
      break;
    case K::ToolStart:
      // The same guard as the printed event lines: a credential in a web
      // call's address or query is never sent on.
      if (tools::scan_web_call_for_secrets(e.name, e.text)) return std::nullopt;
      begin(w, "tool_start");
      text_member(w, "id", e.id);
      text_member(w, "name", e.name);
      core::write_args_member(w, e.text);
      break;
    case K::ToolDone:
      begin(w, "tool_done");
      text_member(w, "id", e.id);
      text_member(w, "name", e.name);
      json::jsonw_key(w, "is_error");
      json::jsonw_bool(w, e.failed);
      if (!e.text.empty()) text_member(w, "reason", e.text);
      break;
    case K::StepEnd:
      begin(w, "step_end");
      text_member(w, "stop", rpc_stop_word(e.stop));
      usage_member(w, e.usage);
      break;
    case K::Permission:
      begin(w, "permission");
      text_member(w, "id", e.id);
      text_member(w, "name", e.name);
      text_member(w, "summary", e.text);
      text_member(w, "decision", e.failed ? "deny" : "allow");
      break;
    case K::Check:
      begin(w, "check");
      usage_member(w, e.usage);
      break;
    case K::Retry:
      begin(w, "retry");
      u64_member(w, "attempt", e.attempt);
      u64_member(w, "of", e.of);
      u64_member(w, "wait_ms", static_cast<uint32_t>(std::min<uint64_t>(e.wait_ms, UINT32_MAX)));
      text_member(w, "why", e.text);
      break;
    default:
      return std::nullopt;
  }
  return end(w);
}

std::string_view rpc_progress_note(json::JsonWriter& w, std::string_view text) {
  begin(w, "note");
  text_member(w, "text", text);
  return end(w);
}

std::string_view rpc_progress_goal(json::JsonWriter& w,
                                   const std::function<void(json::JsonWriter&)>& fields) {
  begin(w, "goal");
  fields(w);
  return end(w);
}

std::string_view rpc_progress_fold(json::JsonWriter& w, const core::session::Signature& s) {
  begin(w, "fold");
  json::jsonw_key(w, "signature");
  json::jsonw_begin_object(w);
  core::session::write_signature_fields(s, w);
  json::jsonw_end_object(w);
  return end(w);
}

template <class Build>
void Notifier::send(Build&& build) {
  VX_ASSERT(!busy_);
  if (failed_) return;
  busy_ = true;
  std::optional<std::string_view> text = build(w_);
  if (text) {
    auto written = streams_->write_line_locked(*text);
    if (!written) failed_ = written.error();
  }
  busy_ = false;
}

void Notifier::event(const core::TurnEvent& e) {
  send([&](json::JsonWriter& w) { return write_progress_event(w, e); });
}

void Notifier::note(std::string_view text) {
  send([&](json::JsonWriter& w) { return std::optional(rpc_progress_note(w, text)); });
}

void Notifier::goal(const std::function<void(json::JsonWriter&)>& fields) {
  send([&](json::JsonWriter& w) { return std::optional(rpc_progress_goal(w, fields)); });
}

void Notifier::fold(const core::session::Signature& s) {
  send([&](json::JsonWriter& w) { return std::optional(rpc_progress_fold(w, s)); });
}

core::TurnEventSink Notifier::sink() {
  return [this](const core::TurnEvent& e) { event(e); };
}

}  // namespace vx::rpc
