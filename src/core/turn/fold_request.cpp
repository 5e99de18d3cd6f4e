// The summary request of a fold.
#include "core/turn/fold_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "ai/dialects/decode.h"
#include "ai/dialects/devin.h"
#include "ai/dialects/request.h"
#include "ai/dialects/request_body.h"
#include "ai/reply/assembler.h"
#include "ai/reply/reply.h"
#include "ai/reply/reply_items.h"
#include "ai/reply/reply_reader.h"
#include "ai/traits.h"
#include "core/catalog/catalog.h"
#include "core/crew/side_prompt.h"
#include "core/session/signature.h"
#include "core/turn/reply_markers.h"
#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

constexpr std::array<std::string_view, 6> kHeadings = {
    "## Goal",      "## Constraints", "## Decisions", "## Files and Checks", "## Unresolved Issues",
    "## Next Steps"};

uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::string without_follow_ups_rule(std::string_view system) {
  std::string out;
  out.reserve(system.size());
  size_t from = 0;
  for (size_t at; (at = system.find(kFollowUpsInstruction, from)) != std::string_view::npos;
       from = at + kFollowUpsInstruction.size())
    out.append(system.substr(from, at - from));
  out.append(system.substr(from));
  return out;
}

void send(const TurnEventSink& sink, const TurnEvent& e) {
  if (sink) sink(e);
}

// What one summary request sent and got back, for its spend record.
struct FoldExchange {
  ai::Usage usage;
  ai::StopReason stop = ai::StopReason::None;
};

}  // namespace

std::expected<std::string, std::string> check_fold_summary(std::string_view text) {
  std::string_view t = platform::trim_spaces(text);
  if (t.size() > kFoldSummaryLimit)
    return std::unexpected(std::string("summary exceeds the 32 KiB safety limit"));
  if (!t.ends_with(kFoldCompleteMarker) || t.size() == kFoldCompleteMarker.size() ||
      t[t.size() - kFoldCompleteMarker.size() - 1] != '\n')
    return std::unexpected(std::string("summary is incomplete"));
  std::string_view body = t.substr(0, t.size() - kFoldCompleteMarker.size() - 1);
  while (!body.empty() && platform::is_space(body.back())) body.remove_suffix(1);
  if (body.find(kFoldCompleteMarker) != std::string_view::npos)
    return std::unexpected(std::string("summary has repeated completion markers"));

  size_t sections = 0;
  bool content = false;
  char fence = 0;
  for (size_t from = 0; from <= body.size();) {
    size_t end = body.find('\n', from);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(from, end - from);
    from = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::trim_spaces(line);
    if (line.empty()) continue;
    if (line.starts_with("```") || line.starts_with("~~~")) {
      if (sections == 0) return std::unexpected(std::string("summary has a preamble"));
      if (fence == 0)
        fence = line[0];
      else if (fence == line[0])
        fence = 0;
      content = true;
      continue;
    }
    if (fence != 0) {
      content = true;
      continue;
    }
    if (line.starts_with("## ")) {
      if (sections > 0 && !content)
        return std::unexpected(std::string("summary has an empty section"));
      if (sections == kHeadings.size() || line != kHeadings[sections])
        return std::unexpected(std::string("summary sections are missing or out of order"));
      ++sections;
      content = false;
      continue;
    }
    if (sections == 0) return std::unexpected(std::string("summary has a preamble"));
    content = true;
  }
  if (sections != kHeadings.size() || !content || fence != 0)
    return std::unexpected(std::string("summary is incomplete"));
  return std::string(body);
}

std::string join_text_items(std::span<const ai::ContentItem> items) {
  std::string out;
  for (const ai::ContentItem& it : items)
    if (it.kind == ai::ItemKind::Text) out += it.text;
  return out;
}

void strip_thinking_items(std::vector<ai::Message>& history) {
  for (ai::Message& m : history) {
    std::erase_if(m.items,
                  [](const ai::ContentItem& it) { return it.kind == ai::ItemKind::Thinking; });
    for (ai::ContentItem& it : m.items)
      if (it.kind == ai::ItemKind::Server) it = ai::ContentItem::make_text(std::move(it.text));
  }
  std::erase_if(history, [](const ai::Message& m) { return m.items.empty(); });
}

std::vector<ai::Message> history_for_other_compactor(std::span<const ai::Message> history) {
  std::vector<ai::Message> copy(history.begin(), history.end());
  strip_thinking_items(copy);
  for (ai::Message& m : copy) {
    for (ai::ContentItem& it : m.items) {
      if (it.kind == ai::ItemKind::ToolUse)
        it = ai::ContentItem::make_text(
            fmt::format("Recorded tool call {} ({}): {}", it.name, it.id, it.arguments));
      else if (it.kind == ai::ItemKind::ToolResult)
        it = ai::ContentItem::make_text(fmt::format("Recorded tool result ({}, error={}): {}",
                                                    it.id, it.is_error() ? "true" : "false",
                                                    it.result_text()));
    }
  }
  return copy;
}

std::optional<uint64_t> price_usage(const ModelCatalogInfo* entry, std::string_view account,
                                    const ai::Usage& usage) {
  if (!entry || (entry->input == 0 && entry->output == 0)) return std::nullopt;
  const uint64_t uncached = usage.input > usage.cache_read ? usage.input - usage.cache_read : 0;
  std::string_view provider = account.substr(0, account.find('/'));
  uint64_t surcharge = 0;
  if (provider == "anthropic" || provider == "kimi")
    surcharge = sat_mul(std::min(uncached, usage.cache_write), entry->input) / 4;
  uint64_t cost = sat_mul(uncached, entry->input);
  cost = ai::sat_add(cost, sat_mul(usage.cache_read, entry->input) / 10);
  cost = ai::sat_add(cost, surcharge);
  cost = ai::sat_add(cost, sat_mul(usage.output, entry->output));
  if (usage.cost) cost = ai::sat_add(cost, *usage.cost);
  return cost;
}

namespace {

// The history the summary is asked over, the instruction last in the person's words.
std::vector<ai::Message> summary_messages(std::span<const ai::Message> history,
                                          std::string_view instruction, bool own) {
  std::vector<ai::Message> messages = own ? std::vector<ai::Message>(history.begin(), history.end())
                                          : history_for_other_compactor(history);
  if (!messages.empty() && messages.back().role == ai::Role::User)
    messages.back().items.push_back(ai::ContentItem::make_text(std::string(instruction)));
  else
    messages.push_back({ai::Role::User, {ai::ContentItem::make_text(std::string(instruction))}});
  return messages;
}

// One summary request over the compactor's backend, what it spent kept for its record.
class SummaryRequest {
 public:
  SummaryRequest(AgentSession& s, ai::AuxModelBackend& backend, platform::CancelFlag cancel,
                 std::string_view model, std::string_view account, bool own,
                 const std::optional<ModelCatalogInfo>& entry)
      : s_(s), backend_(backend), cancel_(std::move(cancel)), model_(model), account_(account) {
    allowance_ = s.request.output_budget;
    if (entry && entry->output > 0 && entry->output < allowance_)
      allowance_ = static_cast<uint32_t>(entry->output);
    allowance_ = std::min(allowance_, kFoldOutputCeiling);
    if (own)
      effort_bits_ = s.choice.traits_flags;
    else if (entry)
      effort_bits_ = entry->efforts & ~entry->refused;
  }

  std::expected<std::string, std::string> ask(const std::vector<ai::Message>& messages);

  FoldExchange exchange;

 private:
  std::expected<void, std::string> connect();
  std::expected<ai::RequestParams, std::string> params(ai::Wire wire,
                                                       const std::vector<ai::Message>& messages,
                                                       const std::string& system) const;
  std::expected<std::string, std::string> read_summary(
      ai::ReplyAssembler& assembler, const ai::FoldAnswer& answer,
      const std::expected<void, std::string>& sent);

  AgentSession& s_;
  ai::AuxModelBackend& backend_;
  const platform::CancelFlag cancel_;
  std::string_view model_, account_;
  uint32_t allowance_ = 0;    // the output the summary may take
  uint64_t effort_bits_ = 0;  // the efforts the compactor's model takes
};

std::expected<void, std::string> SummaryRequest::connect() {
  backend_.set_session_id(s_.request.session_id);
  if (cancel_.is_set()) return std::unexpected(std::string("cancelled"));
  backend_.set_cancel_flag(cancel_);
  if (auto connected = backend_.ensure_connected(); !connected)
    return std::unexpected(connected.error());
  if (cancel_.is_set()) return std::unexpected(std::string("cancelled"));
  return {};
}

// The request at low effort (Claude Code's own Anthropic wire keeps the session's), its
// output less what the model's reasoning reserves.
std::expected<ai::RequestParams, std::string> SummaryRequest::params(
    ai::Wire wire, const std::vector<ai::Message>& messages, const std::string& system) const {
  const std::string_view provider = account_.substr(0, account_.find('/'));
  const bool claude_code = provider == "claude-code";
  ai::EffortLevel effort = s_.choice.effort;
  if (!(claude_code && wire == ai::Wire::Anthropic))
    effort = s_.choice.effort == ai::EffortLevel::Off ? ai::EffortLevel::Off : ai::EffortLevel::Low;

  uint32_t limit = allowance_;
  if (!claude_code) {
    uint32_t reserve = 0;
    if (wire == ai::Wire::Anthropic || wire == ai::Wire::Gemini) {
      const uint32_t budget = ai::output_token_budget(model_, allowance_, effort, effort_bits_);
      reserve = budget > allowance_ ? budget - allowance_ : 0;
    }
    if (reserve >= allowance_)
      return std::unexpected(
          std::string("summary output allowance cannot fit the model's reasoning reserve"));
    limit = allowance_ - reserve;
  }

  ai::RequestParams p;
  p.model = model_;
  p.provider = provider;
  p.system = system;
  p.messages = messages;
  p.flags = s_.choice.traits_flags;
  p.base_allowance = limit;
  p.asked_effort = effort;
  p.caching = true;  // the session's requests always mark their cache breakpoints
  return p;
}

std::expected<std::string, std::string> SummaryRequest::ask(
    const std::vector<ai::Message>& messages) {
  if (auto connected = connect(); !connected) return std::unexpected(connected.error());
  const ai::Wire wire = backend_.backend_wire();
  if (!ai::answers_with_text(wire))
    return std::unexpected(std::string("the compactor cannot generate text"));
  const std::string system = without_follow_ups_rule(s_.conversation.system);
  auto p = params(wire, messages, system);
  if (!p) return std::unexpected(p.error());

  // Each summary request is a Devin conversation of its own.
  ai::DevinConversation conversation;
  std::expected<std::string, ai::BodyError> built = ai::build_request_body(wire, *p, &conversation);
  VX_ASSERT(built.has_value());
  const std::string_view body = *built;

  backend_.enable_context_management();
  ai::ReplyAssembler assembler;
  ai::FoldAnswer answer;
  answer.assembler = &assembler;
  ai::ReplyDecodeState state;
  auto quiet = [](const ai::ReplyNotice&) {};
  auto deltas = [&](const ai::ReplyDelta& d) { ai::collect_fold_answer(answer, quiet, d); };
  auto pieces = [&](std::string_view piece) {
    ai::begin_fold_event(answer);
    ai::decode_reply_event(state, wire, deltas, piece);
  };
  std::expected<void, std::string> sent = backend_.send_request(body, pieces);
  exchange.usage = assembler.usage;
  exchange.stop = assembler.stop;
  return read_summary(assembler, answer, sent);
}

// The summary's text, checked; a summary that ended otherwise than by its end, or brought
// anything but text, is none.
std::expected<std::string, std::string> SummaryRequest::read_summary(
    ai::ReplyAssembler& assembler, const ai::FoldAnswer& answer,
    const std::expected<void, std::string>& sent) {
  if (cancel_.is_set()) return std::unexpected(std::string("cancelled"));
  if (answer.over_size)
    return std::unexpected(std::string("summary stream exceeds the safety limit"));
  if (!sent) return std::unexpected(sent.error());
  if (assembler.error)
    return std::unexpected(
        fmt::format("provider error {}: {}", assembler.error->first, assembler.error->second));
  if (assembler.stop != ai::StopReason::EndTurn)
    return std::unexpected(std::string("summary did not finish normally"));
  std::vector<ai::ContentItem> items = ai::take_reply_blocks(assembler);
  if (std::any_of(items.begin(), items.end(), [](const ai::ContentItem& it) {
        return it.kind != ai::ItemKind::Text && it.kind != ai::ItemKind::Thinking;
      }))
    return std::unexpected(std::string("summary returned a tool or server block"));
  return check_fold_summary(join_text_items(items));
}

// The spend record of the summary request, whether it brought a summary or not.
std::shared_ptr<session::Signature> fold_signature(
    std::string_view model, std::string_view account, std::chrono::steady_clock::time_point began,
    const FoldExchange& exchange, const std::optional<ModelCatalogInfo>& entry,
    const std::expected<std::string, std::string>& outcome) {
  auto sig = std::make_shared<session::Signature>(
      session::new_signature(fmt::format("{}@{}", model, account)));
  sig->of = session::SignatureOfKind::Fold;
  sig->ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - began)
                                      .count());
  const ai::Usage& u = exchange.usage;
  sig->input = u.input;
  sig->output = u.output;
  sig->thinking = u.thinking;
  sig->cost = price_usage(entry ? &*entry : nullptr, account, u);
  sig->cost_partial = exchange.stop == ai::StopReason::None || u.cost_partial;
  sig->request = session::PricedUsage{sig->cost,
                                      u.input,
                                      u.output,
                                      u.thinking,
                                      u.cache_read,
                                      u.cache_write,
                                      u.web_search_requests,
                                      sig->cost_partial};
  sig->about = outcome ? std::string("complete") : outcome.error();
  return sig;
}

}  // namespace

std::expected<std::string, std::string> fold_summary_request(
    AgentSession& s, ai::AuxModelBackend& backend, std::span<const ai::Message> history,
    std::string_view instruction, std::string_view model, std::string_view account, bool trimmed,
    const TurnEventSink& sink) {
  if (s.cancelled()) return std::unexpected(std::string("it was stopped"));
  TurnEvent start;
  start.kind = TurnEventKind::FoldStart;
  start.attempt = trimmed ? 1 : 0;
  send(sink, start);

  const auto began = std::chrono::steady_clock::now();
  const platform::CancelFlag cancel =
      s.services.cancel ? *s.services.cancel : platform::CancelFlag();
  const bool own = account == s.choice.account && model == s.choice.model;
  const std::vector<ai::Message> messages = summary_messages(history, instruction, own);
  const ModelCatalog catalog = read_model_catalog(s.choice.config_dir);
  const std::optional<ModelCatalogInfo> entry = catalog_model_info(catalog, account, model);

  SummaryRequest request(s, backend, cancel, model, account, own, entry);
  std::expected<std::string, std::string> outcome = request.ask(messages);

  auto signature = fold_signature(model, account, began, request.exchange, entry, outcome);
  TurnEvent used;
  used.kind = TurnEventKind::FoldUsage;
  used.usage = request.exchange.usage;
  send(sink, used);
  TurnEvent record;
  record.kind = TurnEventKind::FoldRecord;
  record.signature = std::move(signature);
  send(sink, record);
  return outcome;
}

std::expected<std::string, std::string> BackendFoldWriter::summarize(
    AgentSession& s, std::span<const ai::Message> messages, std::string_view instruction,
    bool trimmed, const TurnEventSink& sink) {
  return fold_summary_request(s, *backend_, messages, instruction, model_, account_, trimmed, sink);
}

}  // namespace vx::core
