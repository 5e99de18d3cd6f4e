// Publishing the turn's request for a side question.
#include "core/turn/side_question.h"

#include <mutex>

#include "core/agent_session.h"
#include "core/session_facts.h"

namespace vx::core {

void SideQuestionSlot::post_text(std::string text) {
  {
    std::lock_guard lock(mu_);
    ++state_.generation;
    state_.text = std::move(text);
  }
  wake_.notify_all();
}

void SideQuestionSlot::publish(std::string model_choice, std::string provider,
                               std::shared_ptr<const SharedRequest> request, ai::Wire wire) {
  {
    std::lock_guard lock(mu_);
    ++state_.generation;
    state_.text.clear();
    state_.model_choice = std::move(model_choice);
    state_.provider = std::move(provider);
    state_.request = std::move(request);
    state_.wire = wire;
  }
  wake_.notify_all();
}

SideQuestionSlot::Snapshot SideQuestionSlot::latest() const {
  std::lock_guard lock(mu_);
  return state_;
}

uint64_t SideQuestionSlot::wait_for_change(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  wake_.wait_for(lock, timeout, [&] { return state_.generation != seen; });
  return state_.generation;
}

void SideQuestionSlot::release(const SharedRequest* request) {
  std::lock_guard lock(mu_);
  if (!request || state_.request.get() == request) state_.request.reset();
}

std::string_view SharedRequest::body() const {
  if (pieces.splices.empty()) return pieces.literal;
  std::call_once(joined_once_, [&] { joined_ = pieces.joined(); });
  return joined_;
}

std::shared_ptr<const SharedRequest> publish_side_request(AgentSession& s, ai::Wire wire,
                                                          ai::SplicedBody& body) {
  if (!s.services.side_slot) return nullptr;
  if (wire == ai::Wire::CheckerService || wire == ai::Wire::Devin || wire == ai::Wire::Cursor) {
    s.services.side_slot->post_text(std::string(kNoSideQuestion));
    return nullptr;
  }
  auto request = std::make_shared<SharedRequest>();
  request->pieces = std::move(body);
  body = ai::SplicedBody();
  std::shared_ptr<const SharedRequest> shared = request;
  s.services.side_slot->publish(model_choice_text(s), std::string(account_provider(s)), shared,
                                wire);
  return shared;
}

std::shared_ptr<const SharedRequest> publish_side_request(AgentSession& s, ai::Wire wire,
                                                          std::string& body) {
  ai::SplicedBody pieces;
  pieces.literal = std::move(body);
  std::shared_ptr<const SharedRequest> shared = publish_side_request(s, wire, pieces);
  body = std::move(pieces.literal);
  return shared;
}

}  // namespace vx::core
