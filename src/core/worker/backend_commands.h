// The worker's commands about the session's backend: a backend handed over
// whole, a credential read again after a key or account changed, a warm-up
// while the person types, and the compactor the interface chose.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/worker/state.h"

namespace vx::core {

// Builds a backend for the session's model on the account; used only while
// the session has none. The failure says why.
[[nodiscard]] std::expected<void, std::string> rebuild_backend_for_account(
    AgentSession& s, WorkerModel& model, const std::string& account);

// The commands; each answers false when the interface has gone.
void replace_backend(WorkerState& w, std::shared_ptr<ai::ModelBackend> backend);
bool refresh_backend(WorkerState& w);
void warm_backend(WorkerState& w);
void set_compactor(WorkerState& w, std::optional<std::string> choice);

}  // namespace vx::core
