// Sending one model request.
#include "core/turn/request/model_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "ai/dialects/decode.h"
#include "ai/dialects/request_body.h"
#include "ai/reply/assembler.h"
#include "ai/reply/reply_items.h"
#include "ai/reply/reply_reader.h"
#include "ai/traits.h"
#include "core/claude_code/turn.h"
#include "core/providers/extra.h"
#include "core/providers/server_items.h"
#include "core/turn/reply_markers.h"
#include "core/turn/request/request_build.h"
#include "core/turn/side_question.h"
#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"

namespace vx::core {
namespace {

std::optional<uint64_t> web_search_price(std::string_view provider, ai::Wire wire,
                                         std::string_view model) {
  if (provider == "xai" && wire == ai::Wire::Responses) return 5'000'000'000ull;
  if (provider == "openai" && wire == ai::Wire::Responses) return 10'000'000'000ull;
  if (provider == "google" && wire == ai::Wire::Gemini && model.starts_with("gemini-3"))
    return 14'000'000'000ull;
  return std::nullopt;
}

uint64_t mul_or_max(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

ai::HttpApiBackend* http_variant(ai::ModelBackend& backend) {
  auto* record = dynamic_cast<ai::BackendRecord*>(&backend);
  return record ? std::get_if<ai::HttpApiBackend>(&record->variant()) : nullptr;
}

void set_beta_header(ai::ModelBackend& backend, std::string_view value) {
  ai::HttpApiBackend* http = http_variant(backend);
  if (!http || !http->session) return;
  for (ai::HttpHeader& h : http->session->headers()) {
    if (h.name == "anthropic-beta") {
      if (h.value != value) h.value.assign(value);
      return;
    }
  }
}

// An answer that ended without its stop: cut by the connection, unless what
// came could not be read as the wire's events, which is then what is said.
std::string unfinished_answer_text(const ai::ReplyDecodeState& state) {
  if (!state.unread) return std::string(kDroppedStream);
  const std::string seen(platform::terminal_safe_text(*state.unread).view());
  if (state.events_read == 0) return fmt::format("{}`{}`", kNotAnEventStream, seen);
  return fmt::format("{}(`{}`); the answer stopped before its end", kUnreadableEventLine, seen);
}

}  // namespace

void interrupt_unanswered_server_items(std::vector<ai::ContentItem>& items) {
  std::vector<std::string> answered = server_result_ids(items);
  auto is_answered = [&](const std::optional<std::string>& id) {
    return id && std::find(answered.begin(), answered.end(), *id) != answered.end();
  };
  for (ai::ContentItem& it : items) {
    if (it.kind != ai::ItemKind::Server) continue;
    std::optional<std::string> type = json_string_member(it.server, "type");
    bool unanswered = false;
    if (type == "server_tool_use") {
      unanswered = !is_answered(json_string_member(it.server, "id"));
    } else if (type == "web_search_call") {
      unanswered = json_string_member(it.server, "status") != "completed";
    } else if (auto ref = server_call_ref(it.server); ref && !ref->first) {
      unanswered = !is_answered(ref->second);
    }
    if (unanswered) it = ai::ContentItem::make_text("[Server search interrupted]\n" + it.text);
  }
}

std::string_view anthropic_beta_value(bool fast, bool mid) {
  if (fast && mid)
    return "context-management-2025-06-27,mid-conversation-output-config-2026-07-01,"
           "fast-mode-2026-02-01";
  if (mid) return "context-management-2025-06-27,mid-conversation-output-config-2026-07-01";
  if (fast) return "context-management-2025-06-27,fast-mode-2026-02-01";
  return "context-management-2025-06-27";
}

bool is_looping_text(std::string_view text) {
  if (text.size() < 4096) return false;
  std::string_view tail = text.substr(text.size() - 4096);
  for (size_t period = 1; period <= 64; ++period) {
    bool repeats = true;
    for (size_t i = 0; i + period < tail.size(); ++i) {
      if (tail[i] != tail[i + period]) {
        repeats = false;
        break;
      }
    }
    if (repeats) return true;
  }
  return false;
}

namespace {

// The reply as it streams in: its decoding and assembly, and what reaches the person as
// it comes. With follow-ups on, answer text reaches the person through the marker watch
// of its block, which holds the follow-ups block back.
class ReplyReader {
 public:
  ReplyReader(AgentSession& s, NoticeTarget& target, ai::Wire wire)
      : read_wire(wire), s_(s), target_(target) {}

  void read(std::string_view piece) {
    ai::decode_reply_event(
        state, read_wire, [this](const ai::ReplyDelta& d) { on_delta(d); }, piece);
  }
  void tell(TurnEventKind kind, std::string_view text);
  void step_end_if_spent();
  std::vector<std::string> take_follow_ups();

  ai::ReplyDecodeState state;
  ai::ReplyAssembler assembler;
  ai::Wire read_wire;  // a continuation is read as Gemini's

 private:
  void tell_answer(std::string_view text) { tell(TurnEventKind::Text, text); }
  void on_notice(const ai::ReplyNotice& n);
  void on_delta(const ai::ReplyDelta& d);

  AgentSession& s_;
  NoticeTarget& target_;
  AnswerWatch watch_;
  uint32_t delta_index_ = 0;
  bool answer_told_ = false;
};

void ReplyReader::tell(TurnEventKind kind, std::string_view text) {
  if (kind == TurnEventKind::Text) target_.answer_text_shown = true;
  TurnEvent e;
  e.kind = kind;
  e.text.assign(text);
  if (target_.sink && *target_.sink) (*target_.sink)(e);
}

void ReplyReader::on_notice(const ai::ReplyNotice& n) {
  if (n.kind == ai::NoticeKind::Answer && s_.request.follow_ups_on) {
    answer_told_ = true;
    watch_.feed(delta_index_, n.text, [this](std::string_view t) { tell_answer(t); });
    return;
  }
  tell(n.kind == ai::NoticeKind::Answer     ? TurnEventKind::Text
       : n.kind == ai::NoticeKind::Thinking ? TurnEventKind::Thinking
                                            : TurnEventKind::Meta,
       n.text);
}

void ReplyReader::on_delta(const ai::ReplyDelta& d) {
  delta_index_ = d.index;
  answer_told_ = false;
  ai::collect_turn_answer(
      assembler, [this](const ai::ReplyNotice& n) { on_notice(n); }, d);
  // A piece that could not be appended as it came ends its block's watch.
  if (s_.request.follow_ups_on && d.tag == ai::DeltaTag::Text && !d.a.text.empty() && !answer_told_)
    watch_.close(d.index, [this](std::string_view t) { tell_answer(t); });
}

void ReplyReader::step_end_if_spent() {
  if ((assembler.usage.web_search_requests > 0 || assembler.usage.cost) && target_.sink &&
      *target_.sink)
    (*target_.sink)(TurnEvent::step_end(assembler.stop, assembler.usage));
}

// The follow-ups cut from the last answer text, the rest of which the watch now tells.
std::vector<std::string> ReplyReader::take_follow_ups() {
  ai::FollowUps cut;
  std::vector<ai::ContentItem> items;
  // The last answer text is the one examined: convert from the last block.
  for (size_t i = assembler.drafts.size(); i-- > 0;)
    if (auto item = ai::draft_to_content_item(std::move(assembler.drafts[i]), &cut))
      items.push_back(std::move(*item));
  std::reverse(items.begin(), items.end());
  assembler.items = std::move(items);
  assembler.converted = true;
  watch_.finish(cut.cut, [this](std::string_view t) { tell_answer(t); });
  return std::move(cut.prompts);
}

// The session's stop flag and a connection for a backend that keeps one.
std::optional<TurnFailure> ready_backend(AgentSession& s, ai::ModelBackend& backend,
                                         ai::AuxModelBackend* aux) {
  if (s.services.cancel) {
    backend.set_cancel_flag(*s.services.cancel);
    claude_code::set_bridge_cancel_flag(backend, *s.services.cancel);
  }
  if (aux)
    if (auto connected = aux->ensure_connected(); !connected)
      return TurnFailure::provider(connected.error());
  return std::nullopt;
}

// Continuation of an answer the provider cut and offered to continue: the body again
// with the provider's token, until it offers no more or the answer goes round in a loop.
std::expected<void, std::string> continue_cut_answer(AgentSession& s, ai::ModelBackend& backend,
                                                     const ai::BodyView& body,
                                                     ReplyReader& reader) {
  std::expected<void, std::string> outcome;
  std::string continuation;
  while (outcome && !s.cancelled()) {
    bool offered = reader.state.continuing;
    reader.state.continuing = false;
    if (!offered || reader.state.continuation_token.empty()) break;
    if (!reader.assembler.drafts.empty()) {
      ai::join_draft_text(reader.assembler.drafts.back());
      if (is_looping_text(reader.assembler.drafts.back().text)) break;
    }
    continuation.clear();
    ai::append_body(continuation, body);
    if (continuation.ends_with('}')) continuation.pop_back();
    continuation += ",\"continuationToken\":\"";
    json::json_escape_append(continuation, reader.state.continuation_token);
    continuation += "\"}";
    reader.read_wire = ai::Wire::Gemini;
    outcome = backend.send_turn(continuation, kAnswerSilenceLimit,
                                [&](std::string_view piece) { reader.read(piece); });
  }
  return outcome;
}

// The request built, sent and read to its end. On return nothing reads the body again,
// and what it alone holds (the literal bytes; for a side question its slot keeps its own
// hold) goes now rather than at the reply's end.
std::expected<void, std::string> send_request(AgentSession& s, ai::ModelBackend& backend,
                                              ai::Wire wire, ai::AuxModelBackend* aux,
                                              ReplyReader& reader) {
  ensure_session_id(s);
  claude_code::set_bridge_session(backend, s.request.session_id);
  // The Devin conversation lasts as long as the backend record; over any other
  // backend each request is a conversation of its own.
  ai::DevinConversation own_conversation;
  auto* record = dynamic_cast<ai::BackendRecord*>(&backend);
  ai::SplicedBody built = build_model_request_pieces(
      s, wire, record ? &record->devin_conversation() : &own_conversation);

  if (wire == ai::Wire::Anthropic) {
    bool fast = !s.request.fast_tier_at_limit && !s.request.speed_tier.empty() &&
                ai::is_claude_opus_4_8_or_later(s.choice.model);
    set_beta_header(backend, anthropic_beta_value(fast, !s.conversation.effort_changes.empty()));
  }
  if (aux && !s.request.session_id.empty()) aux->set_session_id(s.request.session_id);

  // The body a side question may read while this request runs is sent from
  // its shared holder.
  std::shared_ptr<const SharedRequest> shared = publish_side_request(s, wire, built);
  const ai::BodyView body = shared ? shared->pieces.view() : built.view();

  std::expected<void, std::string> outcome = backend.send_turn_pieces(
      body, kAnswerSilenceLimit, [&](std::string_view piece) { reader.read(piece); });
  // A Claude Code backend may have noticed a new `claude` release after an earlier turn.
  if (auto note = claude_code::take_upkeep_notice(backend))
    reader.tell(TurnEventKind::Harness, *note);
  if (outcome) outcome = continue_cut_answer(s, backend, body, reader);
  return outcome;
}

// A search the provider charges for but did not price is priced here where its price is
// known, else the cost is marked partial.
void price_web_searches(ModelReply& reply, std::string_view provider, ai::Wire wire,
                        std::string_view model) {
  if (reply.usage.cost || reply.usage.web_search_requests == 0) return;
  if (auto price = web_search_price(provider, wire, model))
    reply.usage.cost = mul_or_max(reply.usage.web_search_requests, *price);
  else
    reply.usage.cost_partial = true;
}

// The tool results the server cleared out of the request, told once when it starts.
void note_server_clearing(AgentSession& s, const ai::ReplyAssembler& assembler) {
  auto [cleared, cleared_tokens] = assembler.cleared.value_or(std::pair<uint64_t, uint64_t>{0, 0});
  if (cleared > 0 && s.conversation.server_cleared_count == 0)
    s.conversation.notices.push_back(fmt::format(
        "the server cleared {} old tool results (≈{}k tokens) out of the request: the model sees "
        "a placeholder in their place and reads a file again should it need it — `/context` "
        "shows the rest, `/context clear off` stops it",
        cleared, (cleared_tokens + 999) / 1000));
  s.conversation.server_cleared_count = cleared;
  s.conversation.server_cleared_tokens = cleared_tokens;
}

// Every tool call has an id, and a malformed one is recorded and sent back as {}; its
// reading keeps the text as received for the report to the model.
void settle_tool_calls(AgentSession& s, std::vector<ai::ContentItem>& items) {
  size_t call = 0;
  for (ai::ContentItem& it : items) {
    if (it.kind != ai::ItemKind::ToolUse) continue;
    if (it.id.empty()) it.id = fmt::format("call_{}_{}", s.conversation.history.size(), call);
    ++call;
    if (ai::tool_call_args(it)->malformed) it.arguments = "{}";
  }
}

ModelReply finish_reply(AgentSession& s, ai::ReplyAssembler& assembler, ai::Wire wire,
                        std::vector<std::string> follow_ups) {
  const std::string_view provider = account_provider(s);
  ModelReply reply;
  reply.usage = assembler.usage;
  reply.stop = assembler.stop;
  reply.model = assembler.model;
  price_web_searches(reply, provider, wire, s.choice.model);
  reply.cost = reply.usage.cost;
  note_server_clearing(s, assembler);
  reply.stream_error = assembler.error;
  reply.items = ai::take_reply_blocks(assembler);
  if (s.cancelled()) interrupt_unanswered_server_items(reply.items);
  for (ai::ContentItem& it : reply.items)
    if (it.kind == ai::ItemKind::Server || it.kind == ai::ItemKind::Thinking)
      it.by.assign(provider);
  note_cited_urls(s, reply.items);
  settle_tool_calls(s, reply.items);
  reply.follow_ups = std::move(follow_ups);
  return reply;
}

}  // namespace

RequestResult send_model_request(AgentSession& s, ai::ModelBackend& backend, ai::Wire wire,
                                 NoticeTarget& target) {
  if (!ai::answers_with_text(wire))
    return std::unexpected(TurnFailure::forbidden(std::string(kNotTurnModel)));
  auto* aux = dynamic_cast<ai::AuxModelBackend*>(&backend);
  if (auto failure = ready_backend(s, backend, aux)) return std::unexpected(std::move(*failure));
  ReplyReader reader(s, target, wire);
  const std::expected<void, std::string> outcome = send_request(s, backend, wire, aux, reader);
  std::vector<std::string> follow_ups;
  if (s.request.follow_ups_on) follow_ups = reader.take_follow_ups();
  if (!outcome) {
    reader.step_end_if_spent();
    TurnFailure failure = TurnFailure::provider(outcome.error());
    failure.own_words = ai::is_outside_program(backend);
    return std::unexpected(std::move(failure));
  }
  if (reader.assembler.stop == ai::StopReason::None && !reader.assembler.error && !s.cancelled()) {
    reader.step_end_if_spent();
    return std::unexpected(TurnFailure::provider(unfinished_answer_text(reader.state)));
  }
  return finish_reply(s, reader.assembler, wire, std::move(follow_ups));
}

}  // namespace vx::core
