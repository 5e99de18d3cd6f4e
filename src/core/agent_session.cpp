// Small helpers over the session record.
#include "core/agent_session.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "ai/traits.h"

namespace vx::core {

std::string_view account_provider(const AgentSession& s) {
  std::string_view a = s.choice.account;
  return a.substr(0, a.find('/'));
}

void ensure_session_id(AgentSession& s) {
  if (!s.request.session_id.empty()) return;
  bool needs = account_provider(s) == "saffrine" ||
               ai::model_base_name(s.choice.model).starts_with("saffrine-1") ||
               s.request.has_compactor;
  if (!needs) return;
  static std::atomic<uint64_t> counter{0};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  s.request.session_id = fmt::format("vexmoor-{}-{}-{}", ::getpid(), ns, counter.fetch_add(1));
}

}  // namespace vx::core
