// The worker's side-question snapshot.
#include "core/worker/side_snapshot.h"

#include "core/turn/request/request_build.h"
#include "core/turn/side_question.h"
#include "core/worker/state.h"

namespace vx::core {

void fill_side_snapshot(WorkerState& w) {
  AgentSession& s = *w.session;
  if (!s.services.side_slot) return;
  ai::ModelBackend* backend = w.model ? w.model->backend() : nullptr;
  if (!backend) {
    std::string why = w.model ? w.model->absent_reason() : std::string();
    s.services.side_slot->post_text(why.empty() ? std::string(kNoSideQuestion) : std::move(why));
    return;
  }
  const ai::Wire wire = backend->backend_wire();
  // Without a conversation of its own the Devin wire builds no body.
  std::string body = build_model_request(s, wire, nullptr, std::string());
  if (body.empty()) {
    s.services.side_slot->post_text(std::string(kNoSideQuestion));
    return;
  }
  (void)publish_side_request(s, wire, body);
}

}  // namespace vx::core
