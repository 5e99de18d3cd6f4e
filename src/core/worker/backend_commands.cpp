#include "core/worker/backend_commands.h"

#include <fmt/format.h>

#include <utility>

#include "core/lang/lang.h"
#include "core/limits/limits_switch.h"
#include "core/worker/switch_step.h"

namespace vx::core {
std::expected<void, std::string> rebuild_backend_for_account(AgentSession& s, WorkerModel& model,
                                                             const std::string& account) {
  if (s.choice.model.empty()) return std::unexpected(model.absent_reason());
  auto address = parse_account_address(account);
  if (!address) return std::unexpected(std::move(address.error()));
  ModelChoice choice;
  choice.account = std::move(*address);
  choice.model = s.choice.model;
  return model.switch_model(s, choice);
}

void replace_backend(WorkerState& w, std::shared_ptr<ai::ModelBackend> backend) {
  if (backend) w.model->replace_backend(std::move(backend));
}

bool refresh_backend(WorkerState& w) {
  AgentSession& s = *w.session;
  if (w.model->backend()) {
    // The result is not reported: the next request tells.
    w.model->refresh_credential();
    return true;
  }
  const std::string account = s.choice.account;
  if (account.empty() || !rebuild_backend_for_account(s, *w.model, account)) return true;
  worker_limits(w.ctx).clear_limit_mark(account);
  if (!send(w, UiEvent::notice(
                   UiEvent::Kind::Notice,
                   fmt::format(fmt::runtime(translate(
                                   "account {} has a key again: the session goes on with it")),
                               account))))
    return false;
  return send(w, UiEvent::notice(UiEvent::Kind::AccountHasKey, account));
}

void warm_backend(WorkerState& w) {
  if (ai::ModelBackend* backend = w.model->backend()) backend->warm_up();
}

void set_compactor(WorkerState& w, std::optional<std::string> choice) {
  AgentSession& s = *w.session;
  if (!w.compactor && w.ctx.compactor) w.compactor = *w.ctx.compactor;
  if (choice && w.compactor && w.compactor->connect) {
    w.compactor->role = std::move(*choice);
    w.ctx.compactor = &*w.compactor;
    s.request.has_compactor = true;
    return;
  }
  w.ctx.compactor = nullptr;
  s.request.has_compactor = false;
}

}  // namespace vx::core
