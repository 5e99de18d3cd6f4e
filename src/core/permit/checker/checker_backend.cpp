// The checker's exchange over a session's model backend.
#include "core/permit/checker/checker_backend.h"

#include <fmt/format.h>

#include "ai/dialects/decode.h"
#include "ai/dialects/devin.h"
#include "ai/dialects/request.h"
#include "ai/dialects/request_body.h"
#include "ai/message.h"
#include "ai/reply/assembler.h"
#include "ai/reply/reply.h"
#include "ai/reply/reply_items.h"
#include "ai/traits.h"

namespace vx::core::permit {

std::expected<CheckerReply, std::string> BackendCheckerLink::send_text(
    const CheckerTextRequest& request, std::chrono::seconds read_timeout,
    std::chrono::seconds call_limit) {
  ai::Wire wire = backend_.backend_wire();
  ai::Message message;
  message.role = ai::Role::User;
  message.items.push_back(ai::ContentItem::make_text(request.user));
  ai::RequestParams p;
  p.model = request.model;
  p.provider = request.provider;
  p.system = request.system;
  p.messages = std::span<const ai::Message>(&message, 1);
  p.base_allowance = request.max_output;
  p.asked_effort = static_cast<ai::EffortLevel>(request.effort);
  // The Devin dialect names its conversation; a caller that keeps none gets ids of its own.
  ai::DevinConversation own;
  std::expected<std::string, ai::BodyError> body =
      ai::build_request_body(wire, p, request.devin ? request.devin : &own);
  if (!body) return std::unexpected(std::string(kWireNotSpoken));
  ai::ReplyAssembler reply;
  auto to_reply = [&](const ai::ReplyDelta& d) { ai::push_reply_delta(reply, d); };
  ai::ReplyDecoder decoder(wire, to_reply);
  auto feed = [&](std::string_view data) { decoder(data); };
  backend_.set_first_answer_limit(read_timeout);
  auto sent = backend_.send_turn(*body, call_limit, feed);
  backend_.set_first_answer_limit(std::nullopt);
  if (!sent) return std::unexpected(sent.error());
  if (reply.error) {
    return std::unexpected(fmt::format("{}: {}", reply.error->first, reply.error->second));
  }
  CheckerReply out;
  out.usage = reply.usage;
  for (const auto& item : ai::take_reply_blocks(reply)) {
    if (item.kind == ai::ItemKind::Text || item.kind == ai::ItemKind::Server) out.text += item.text;
  }
  return out;
}

std::expected<CheckerReply, std::string> BackendCheckerLink::send_service(
    const std::string& body, std::chrono::seconds read_timeout, std::chrono::seconds call_limit) {
  CheckerReply out;
  auto collect = [&](std::string_view piece) { out.text.append(piece); };
  backend_.set_first_answer_limit(read_timeout);
  auto sent = backend_.send_turn(body, call_limit, collect);
  backend_.set_first_answer_limit(std::nullopt);
  if (!sent) return std::unexpected(sent.error());
  return out;
}

}  // namespace vx::core::permit
