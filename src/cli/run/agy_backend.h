// The Antigravity backend of a run: the `agy` program found for it and the model it runs.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "ai/backend.h"
#include "platform/env.h"

namespace vx::cli {

// An `AgyBackend` for the model (an effort suffix on it is the default effort).
[[nodiscard]] std::unique_ptr<ai::BackendRecord> new_agy_backend(const std::string& model,
                                                                 const platform::EnvLookup& env);

}  // namespace vx::cli
