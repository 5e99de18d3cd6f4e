// Side-model requests and the next-message prompt.
#include "core/crew/side_prompt.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "ai/capability.h"
#include "ai/dialects/decode.h"
#include "ai/dialects/devin.h"
#include "ai/dialects/request.h"
#include "ai/dialects/request_body.h"
#include "ai/message.h"
#include "ai/reply/assembler.h"
#include "ai/reply/reply.h"
#include "ai/reply/reply_items.h"
#include "ai/traits.h"
#include "ai/utf8.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

std::string_view head(std::string_view t, size_t limit) {
  return t.size() <= limit ? t : t.substr(0, ai::utf8_floor(t, limit));
}

std::string_view tail(std::string_view t, size_t limit) {
  if (t.size() <= limit) return t;
  size_t start = t.size() - limit;
  while (start < t.size() && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) ++start;
  return t.substr(start);
}

// Appends the text with every occurrence of the block's own closing tag
// written with an escaped slash, so quoted material cannot end the block.
void append_guarded(std::string& out, std::string_view text, std::string_view tag) {
  const std::string close = fmt::format("</{}>", tag);
  const std::string escaped = fmt::format("<\\/{}>", tag);
  size_t from = 0;
  for (size_t at; (at = text.find(close, from)) != std::string_view::npos;
       from = at + close.size()) {
    out.append(text.substr(from, at - from));
    out.append(escaped);
  }
  out.append(text.substr(from));
}

void append_block(std::string& out, std::string_view tag, std::string_view text) {
  if (text.empty()) return;
  out += fmt::format("<{}>\n", tag);
  append_guarded(out, text, tag);
  out += fmt::format("\n</{}>\n", tag);
}

}  // namespace

std::string next_message_prompt(std::string_view typed, std::span<const std::string> earlier,
                                std::string_view recent, std::string_view aim,
                                std::string_view last_task) {
  std::string out;
  append_block(out, "aim", head(platform::trim_spaces(aim), 800));
  if (!earlier.empty()) {
    out += "<earlier>\n";
    const size_t first = earlier.size() > 12 ? earlier.size() - 12 : 0;
    for (size_t i = first; i < earlier.size(); ++i) {
      out += fmt::format("{}. ", i - first + 1);
      append_guarded(out, head(earlier[i], 600), "earlier");
      out += '\n';
    }
    out += "</earlier>\n";
  }
  append_block(out, "last-task", head(platform::trim_spaces(last_task), 1800));
  append_block(out, "recent", tail(platform::trim_spaces(recent), 3000));
  out += "<typed>";
  append_guarded(out, typed, "typed");
  out += "</typed>";
  return out;
}

std::expected<std::string, std::string> send_side_request(ai::ModelBackend& backend, ai::Wire wire,
                                                          std::string_view body, uint32_t seconds) {
  ai::ReplyAssembler assembler;
  ai::ReplyDecodeState state;
  auto deltas = [&](const ai::ReplyDelta& d) { ai::push_reply_delta(assembler, d); };
  auto pieces = [&](std::string_view piece) { ai::decode_reply_event(state, wire, deltas, piece); };
  std::expected<void, std::string> sent =
      backend.send_turn(body, std::chrono::seconds(seconds), pieces);
  if (!sent) return std::unexpected(sent.error());
  if (assembler.error)
    return std::unexpected(
        fmt::format("provider error {}: {}", assembler.error->first, assembler.error->second));
  std::string text;
  for (const ai::ContentItem& it : ai::take_reply_blocks(assembler))
    if (it.kind == ai::ItemKind::Text || it.kind == ai::ItemKind::Server) text += it.text;
  return text;
}

std::expected<std::string, std::string> ask_side_model(
    ai::ModelBackend& backend, const SideModelChoice& choice, std::string_view system,
    std::string_view prompt, uint32_t limit_effort_off, uint32_t limit_effort_on, uint32_t seconds,
    std::optional<std::string_view> prefill) {
  const ai::Wire wire = backend.backend_wire();
  const uint64_t flags = ai::resolve_model_traits(choice.account, choice.model, {}).flags;
  const ai::EffortLevel effort =
      ai::clamp_effort(choice.effort, ai::model_efforts(choice.model, flags));
  uint32_t limit = limit_effort_on;
  if (effort == ai::EffortLevel::Off && !((flags & 0x100) != 0 && (flags & 0x40) == 0))
    limit = limit_effort_off;

  const std::vector<ai::Message> messages = {
      {ai::Role::User, {ai::ContentItem::make_text(std::string(prompt))}}};
  const std::string_view account = choice.account;
  ai::RequestParams p;
  p.model = choice.model;
  p.provider = account.substr(0, account.find('/'));
  p.system = system;
  p.messages = messages;
  p.flags = flags;
  p.base_allowance = limit;
  p.asked_effort = effort;
  p.assistant_prefill = prefill;

  // Each side request is a Devin conversation of its own.
  ai::DevinConversation conversation;
  std::expected<std::string, ai::BodyError> body = ai::build_request_body(wire, p, &conversation);
  if (!body) return std::unexpected(std::string(kChoiceNotText));
  return send_side_request(backend, wire, *body, seconds);
}

}  // namespace vx::core
