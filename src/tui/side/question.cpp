// The side question's thread.
#include "tui/side/question.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <variant>

#include "ai/dialects/decode.h"
#include "ai/dialects/request_anthropic.h"
#include "ai/dialects/request_gemini.h"
#include "ai/dialects/request_openai.h"
#include "ai/reply/assembler.h"
#include "ai/reply/reply.h"
#include "ai/reply/reply_items.h"
#include "ai/reply/side_request.h"
#include "core/permit/decide.h"
#include "core/permit/paths.h"
#include "core/permit/state.h"
#include "core/turn/harness_texts.h"
#include "core/turn/reply_markers.h"
#include "core/turn/side_question.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/text/unicode_space.h"
#include "platform/thread.h"
#include "tools/dispatch.h"

namespace vx::tui {
namespace {

constexpr std::string_view kSideTools[] = {"read", "grep", "find", "symbol", "outline"};
constexpr std::chrono::seconds kSideRequestLimit{120};

bool side_wire(ai::Wire wire) {
  return static_cast<std::uint8_t>(wire) < 4;
}

std::string_view messages_member(ai::Wire wire) {
  switch (wire) {
    case ai::Wire::Gemini:
      return "contents";
    case ai::Wire::Responses:
      return "input";
    default:
      return "messages";
  }
}

// The raw text of the top-level member `name`; none when the body does not
// read that far.
std::optional<std::string_view> top_member(std::string_view body, std::string_view name) {
  json::JsonCursor c(body);
  if (!json::json_begin_object(c)) return std::nullopt;
  while (true) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::nullopt;
    if (!(*key)->has_escapes && (*key)->text == name) {
      auto raw = json::json_raw_value(c);
      if (!raw) return std::nullopt;
      return *raw;
    }
    if (!json::json_skip_value(c)) return std::nullopt;
  }
}

// The system part of a built body, where the follow-ups rule sits.
std::optional<std::string_view> system_part(std::string_view body, ai::Wire wire) {
  switch (wire) {
    case ai::Wire::Anthropic:
      return top_member(body, "system");
    case ai::Wire::Gemini:
      return top_member(body, "system_instruction");
    case ai::Wire::Responses:
      return top_member(body, "instructions");
    case ai::Wire::ChatCompletions: {
      auto messages = top_member(body, "messages");
      if (!messages) return std::nullopt;
      json::JsonCursor c(*messages);
      if (!json::json_begin_array(c)) return std::nullopt;
      auto more = json::json_next_element(c);
      if (!more || !*more) return std::nullopt;
      json::JsonCursor first = c;
      auto whole = json::json_raw_value(c);
      if (!whole || !json::json_begin_object(first)) return std::nullopt;
      auto key = json::json_next_key(first);
      if (!key || !*key || (*key)->text != "role") return std::nullopt;
      auto role = json::json_read_string(first);
      if (!role || role->text != "system") return std::nullopt;
      return *whole;
    }
    default:
      return std::nullopt;
  }
}

void write_side_messages(json::JsonWriter& w, ai::Wire wire, std::string_view provider,
                         std::span<const ai::Message> messages) {
  for (const ai::Message& m : messages) {
    switch (wire) {
      case ai::Wire::Anthropic:
        ai::write_anthropic_messages(w, m, provider, false);
        break;
      case ai::Wire::ChatCompletions:
        ai::write_chat_messages(w, m, provider, false);
        break;
      case ai::Wire::Gemini:
        ai::write_gemini_contents(w, m, messages, provider);
        break;
      case ai::Wire::Responses:
        ai::write_responses_input(w, m, provider);
        break;
      default:
        return;
    }
  }
}

bool send(const std::shared_ptr<UiSender>& ui, SideAnswer answer) {
  return ui && ui->send(UiEvent{std::move(answer)});
}

SideAnswer answer_of(SideAnswerKind kind, std::uint32_t number, std::string text = {}) {
  SideAnswer a;
  a.kind = kind;
  a.number = number;
  a.text = std::move(text);
  return a;
}

// The request the question is answered from, or the failure text; none when
// the question was taken back while it waited.
struct Snapshot {
  std::shared_ptr<const core::SharedRequest> request;
  std::string model_choice;
  std::string provider;
  ai::Wire wire = ai::Wire::Anthropic;
};
std::expected<std::optional<Snapshot>, std::string> take_snapshot(const SideThreadState& state,
                                                                  const SideQuestionRequest& q) {
  auto of = [](const core::SideQuestionSlot::Snapshot& s)
      -> std::expected<std::optional<Snapshot>, std::string> {
    if (!s.text.empty()) return std::unexpected(s.text);
    return Snapshot{s.request, s.model_choice, s.provider, s.wire};
  };
  if (!state.slot) return std::unexpected(std::string(core::kNoSideQuestion));
  if (q.turn_running) {
    core::SideQuestionSlot::Snapshot now = state.slot->latest();
    if (now.request && now.text.empty()) return of(now);
  }
  const std::uint64_t seen = state.slot->latest().generation;
  if (!state.request_snapshot || !state.request_snapshot())
    return std::unexpected(std::string("the session is closing"));
  const auto deadline = std::chrono::steady_clock::now() + state.snapshot_wait;
  while (true) {
    if (q.cancel.is_set()) return std::optional<Snapshot>{};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(std::string("the conversation did not come to hand in time"));
    const auto slice = std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(100));
    if (state.slot->wait_for_change(
            seen, std::chrono::duration_cast<std::chrono::milliseconds>(slice)) == seen)
      continue;
    core::SideQuestionSlot::Snapshot got = state.slot->latest();
    // Between turns the snapshot was made for this question alone: the slot need not keep
    // its body.
    if (got.request && !q.turn_running) state.slot->release(got.request.get());
    if (!got.text.empty() || got.request) return of(got);
  }
}

struct Totals {
  ai::Usage usage;
  bool costed = false;
  std::string gathered;
  SideEnd end = SideEnd::Normal;
  std::string tool;
};

// One question, from its snapshot to its last answer event; false when the
// interface is gone.
bool answer_question(SideThreadState& state, const tools::ToolContext* tools,
                     std::unique_ptr<ai::ModelBackend>& backend, std::string& backend_key,
                     SideQuestionRequest q) {
  const auto arrived = std::chrono::steady_clock::now();
  SideSink sink{state.ui, q.number, {}, platform::MonoTime{}, true};
  auto fail = [&](std::string text) {
    side_sink_flush(sink);
    if (!sink.alive) return false;
    return send(state.ui, answer_of(SideAnswerKind::Failed, q.number, std::move(text)));
  };
  auto snap = take_snapshot(state, q);
  if (!snap) return fail(snap.error());
  if (!*snap || q.cancel.is_set()) return true;
  Snapshot s = std::move(**snap);
  if (!backend || backend_key != s.model_choice) {
    backend.reset();
    auto made =
        state.backend_factory
            ? state.backend_factory(s.model_choice)
            : std::expected<std::unique_ptr<ai::ModelBackend>, std::string>(std::unexpected(
                  std::string("there is no way to reach the model for a side question here")));
    if (!made) return fail(made.error());
    backend = std::move(*made);
    backend_key = s.model_choice;
  }
  sink.last_forward = std::chrono::steady_clock::now();

  std::vector<ai::Message> conversation;
  for (const auto& [question, answer] : q.history) {
    conversation.push_back(
        {ai::Role::User, {ai::ContentItem::make_text(core::btw_prompt(question))}});
    const bool blank = platform::trim_unicode_space(answer).empty();
    conversation.push_back(
        {ai::Role::Assistant, {ai::ContentItem::make_text(blank ? "(no answer)" : answer)}});
  }
  conversation.push_back(
      {ai::Role::User, {ai::ContentItem::make_text(core::btw_prompt(q.question))}});

  const std::string_view snap_body = s.request ? s.request->body() : std::string_view();
  const std::optional<std::size_t> at = side_insertion_point(snap_body, s.wire);
  Totals totals;
  for (int pass = 1; pass <= kSidePasses; ++pass) {
    json::JsonWriter w;
    write_side_messages(w, s.wire, s.provider, conversation);
    const std::size_t ins = std::min(at.value_or(snap_body.size()), snap_body.size());
    std::string body(snap_body.substr(0, ins));
    if (!w.buf.empty() && !(ins > 0 && snap_body[ins - 1] == '[')) body += ',';
    body += w.buf;
    body += snap_body.substr(ins);
    remove_follow_ups_rule(body, s.wire);
    const ai::Wire wire = backend->backend_wire();
    if (!side_wire(wire)) return fail(std::string(core::kNoSideQuestion));

    ai::SideRequest side;
    side.budget = totals.gathered.size() >= kSideAnswerBudget
                      ? 0
                      : kSideAnswerBudget - totals.gathered.size();
    if (tools && pass < kSidePasses)
      for (std::string_view t : kSideTools) side.allowed_tools.emplace_back(t);
    side.stop = q.cancel;
    side.progress = [&](std::optional<std::string_view> piece) {
      if (piece)
        side_sink_text(sink, *piece, std::chrono::steady_clock::now());
      else
        side_sink_activity(sink);
    };
    backend->set_cancel_flag(q.cancel);
    ai::ReplyAssembler assembler;
    ai::ReplyDecodeState decode;
    auto deltas = [&](const ai::ReplyDelta& d) { ai::side_request_sink(side, assembler, d); };
    auto pieces = [&](std::string_view piece) {
      ai::decode_reply_event(decode, wire, deltas, piece);
    };
    std::expected<void, std::string> sent = backend->send_turn(body, kSideRequestLimit, pieces);

    bool ended = true;
    // Cut at its length either by the window's own budget or by the model's
    // output ceiling: the person reads both the same way.
    const bool at_length = side.stopped || assembler.stop == ai::StopReason::MaxTokens;
    if (at_length && !side.refused_tool) {
      totals.end = SideEnd::Length;
    } else if (side.refused_tool) {
      totals.end = SideEnd::Tool;
      totals.tool = *side.refused_tool;
    } else if (!sent) {
      if (!q.cancel.is_set()) return fail(sent.error());
      totals.end = SideEnd::Cancelled;
    } else if (assembler.error) {
      return fail(assembler.error->first + ": " + assembler.error->second);
    } else {
      totals.end = q.cancel.is_set() ? SideEnd::Cancelled : SideEnd::Normal;
      ended = false;
    }
    if (assembler.usage.cost) {
      totals.costed = true;
    }
    ai::add_usage(totals.usage, assembler.usage);
    totals.gathered += side.gathered;
    if (ended || totals.end != SideEnd::Normal || !tools) break;

    std::vector<ai::ContentItem> items = ai::take_reply_blocks(assembler);
    std::vector<ai::ContentItem> results;
    for (const ai::ContentItem& it : items) {
      if (it.kind != ai::ItemKind::ToolUse) continue;
      if (!q.cancel.is_set()) side_sink_activity(sink);
      if (auto refused = side_call_refusal(state, it.id, it.name, it.arguments)) {
        results.push_back(ai::ContentItem::make_tool_result(it.id, std::move(*refused), true));
        continue;
      }
      core::ToolOutput out = tools::dispatch_tool_call(*tools, it.name, it.arguments, true);
      results.push_back(
          ai::ContentItem::make_tool_result(it.id, std::move(out.text), out.is_error));
    }
    if (results.empty() || pass == kSidePasses) break;
    conversation.push_back({ai::Role::Assistant, std::move(items)});
    conversation.push_back({ai::Role::User, std::move(results)});
  }

  side_sink_flush(sink);
  if (!sink.alive) return false;
  SideAnswer done =
      answer_of(totals.costed ? SideAnswerKind::DoneCosted : SideAnswerKind::Done, q.number);
  done.usage = totals.usage;
  done.backend_key = backend_key;
  done.end = totals.end;
  done.tool = std::move(totals.tool);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - arrived);
  done.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  return send(state.ui, std::move(done));
}

}  // namespace

void side_sink_text(SideSink& sink, std::string_view piece, platform::MonoTime now) {
  sink.pending.append(piece);
  if (now < sink.last_forward || now - sink.last_forward < kSideForwardEvery) return;
  sink.last_forward = now;
  side_sink_flush(sink);
}

void side_sink_activity(SideSink& sink) {
  if (!send(sink.ui, answer_of(SideAnswerKind::Activity, sink.number))) sink.alive = false;
}

void side_sink_flush(SideSink& sink) {
  if (sink.pending.empty()) return;
  if (!send(sink.ui, answer_of(SideAnswerKind::Text, sink.number, std::move(sink.pending))))
    sink.alive = false;
  sink.pending.clear();
}

std::optional<std::size_t> side_insertion_point(std::string_view body, ai::Wire wire) {
  auto raw = top_member(body, messages_member(wire));
  if (!raw || raw->size() < 2 || raw->front() != '[' || raw->back() != ']') return std::nullopt;
  return static_cast<std::size_t>(raw->data() - body.data()) + raw->size() - 1;
}

void remove_follow_ups_rule(std::string& body, ai::Wire wire) {
  auto part = system_part(body, wire);
  if (!part || part->find("vexmoor-follow-ups") == std::string_view::npos) return;
  std::string encoded;
  json::json_escape_append(encoded, core::kFollowUpsInstruction);
  const std::size_t in_part = part->find(encoded);
  if (in_part == std::string_view::npos) return;
  const std::size_t at = static_cast<std::size_t>(part->data() - body.data()) + in_part;
  body.erase(at, encoded.size());
}

std::optional<std::string> side_call_refusal(const SideThreadState& state, std::string_view id,
                                             std::string_view name, std::string_view arguments) {
  if (std::find(std::begin(kSideTools), std::end(kSideTools), name) == std::end(kSideTools))
    return fmt::format("`{}` does not run in a side question", name);
  if (std::optional<std::string> path = core::permit::tool_arg_string(arguments, "path")) {
    namespace fs = std::filesystem;
    const fs::path root = state.tools ? fs::path(state.tools->root) : fs::path(".");
    std::error_code ec1, ec2;
    const fs::path where = fs::canonical(root / *path, ec1);
    const fs::path base = fs::canonical(root, ec2);
    bool inside = !ec1 && !ec2;
    if (inside) {
      auto b = base.begin();
      auto p = where.begin();
      for (; b != base.end(); ++b, ++p)
        if (p == where.end() || *p != *b) {
          inside = false;
          break;
        }
    }
    if (!inside)
      return fmt::format(
          "`{}` is not inside the working directory: a side question reads only there", *path);
  }
  if (!state.permit) return std::nullopt;
  // The same engine as the session's own calls; nobody is there to answer
  // a question, so a call that would be asked about does not run.
  const core::permit::ToolCallView call{id, name, arguments};
  std::vector<core::permit::PermitVerdict> verdicts =
      core::permit::check_call_permission(*state.permit, std::span(&call, 1));
  state.permit->path_cache_on = false;
  state.permit->path_cache.clear();
  const core::permit::PermitVerdict& v = verdicts.front();
  if (const auto* decided = std::get_if<core::permit::VerdictDecided>(&v)) {
    if (decided->decision.allowed) return std::nullopt;
    return decided->decision.message;
  }
  if (const auto* over = std::get_if<core::permit::VerdictOverridable>(&v))
    return over->decision.message;
  std::string reason = "this call would need your answer, and a side question asks nothing";
  if (const auto* ask = std::get_if<core::permit::VerdictAsk>(&v); ask && !ask->reason.empty())
    reason = ask->reason + "; a side question asks nothing";
  return core::permit::refusal_message("side question", reason);
}

void background_request_thread(SideThreadState state) {
  // The side question's reads are its own: they do not count as the
  // session's reads of a file before an edit.
  std::optional<tools::ToolContext> tools;
  if (state.tools) {
    tools.emplace(*state.tools);
    tools->read_registry = std::make_shared<tools::ReadRegistry>();
  }
  std::unique_ptr<ai::ModelBackend> backend;
  std::string backend_key;
  while (auto q = state.requests->recv()) {
    if (!answer_question(state, tools ? &*tools : nullptr, backend, backend_key, std::move(*q)))
      break;
  }
}

std::shared_ptr<SideRequests> SideThreadHost::start() {
  if (thread_) return nullptr;
  if (!state_.requests) state_.requests = std::make_shared<SideRequests>();
  std::shared_ptr<SideRequests> requests = state_.requests;
  auto started = platform::Thread::start(
      "vexmoor-btw", 0, [s = state_]() mutable { background_request_thread(std::move(s)); });
  if (!started) return nullptr;
  thread_ = std::move(*started);
  return requests;
}

void SideThreadHost::stop() {
  if (state_.requests) state_.requests->close();
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

SideThreadHost::~SideThreadHost() {
  stop();
}

}  // namespace vx::tui
