// Turn events as `session.progress` notifications, written straight into the
// notifier's reused writer: no JSON tree is built for a message.
#include "rpc/serve/progress.h"

#include "core/event_json.h"
#include "platform/check.h"
#include "tools/labels.h"

namespace vx::rpc {
namespace {

constexpr std::string_view kHead =
    R"({"jsonrpc":"2.0","method":"session.progress","params":{"kind":)";

void begin(json::JsonWriter& w, std::string_view kind) {
  json::jsonw_reset(w);
  w.buf += kHead;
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

}  // namespace

std::string_view rpc_stop_word(ai::StopReason r) {
  return ai::stop_reason_word(r);
}

std::optional<std::string_view> write_progress_event(json::JsonWriter& w,
                                                     const core::TurnEvent& e) {
  using K = core::TurnEventKind;
  switch (e.kind) {
    case K::ToolStart:
      // The same guard as the printed event lines: a credential in a web
      // call's address or query is never sent on.
      if (tools::scan_web_call_for_secrets(e.name, e.text)) return std::nullopt;
      break;
    case K::StepEnd:
      begin(w, "step_end");
      json::jsonw_key(w, "stop");
      json::jsonw_string(w, rpc_stop_word(e.stop));
      core::encode_usage(w, e.usage);
      return end(w);
    case K::Nested: {
      // Of a subagent's events only its folds reach the client.
      const core::TurnEvent* inner = &e;
      while (inner->kind == K::Nested && inner->inner) inner = inner->inner.get();
      if (inner == &e || (inner->kind != K::Signature && inner->kind != K::FoldRecord) ||
          !inner->signature || inner->signature->of != core::session::SignatureOfKind::Fold)
        return std::nullopt;
      return rpc_progress_fold(w, *inner->signature);
    }
    case K::Signature:
      if (!e.signature || e.signature->of != core::session::SignatureOfKind::Fold)
        return std::nullopt;
      return rpc_progress_fold(w, *e.signature);
    case K::Meta:
    case K::Wait:
    case K::Peer:
    case K::LogRecord:
      return std::nullopt;
    default:
      break;
  }
  // The print mode's event object, with its "type" member become the
  // notification's "kind": one writer serves both front ends.
  json::jsonw_reset(w);
  if (!core::encode_event(w, e)) return std::nullopt;
  constexpr std::string_view kType = R"({"type":)";
  VX_ASSERT(w.buf.starts_with(kType));
  w.buf.replace(0, kType.size(), kHead);
  w.buf += '}';
  return std::string_view(w.buf);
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

core::TurnEventSink rpc_fold_sink(Notifier& notifier) {
  return [&notifier](const core::TurnEvent& e) {
    if (e.kind != core::TurnEventKind::FoldRecord || !e.signature || notifier.failed()) return;
    core::TurnEvent signature;
    signature.kind = core::TurnEventKind::Signature;
    signature.signature = e.signature;
    notifier.event(signature);
  };
}

}  // namespace vx::rpc
