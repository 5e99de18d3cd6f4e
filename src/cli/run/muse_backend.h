// The Muse backend of a run: the `muse` program found for it and the model it runs.
#pragma once

#include <memory>
#include <string>

#include "ai/backend.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] std::unique_ptr<ai::BackendRecord> new_muse_backend(const std::string& model,
                                                                  const platform::EnvLookup& env);

}  // namespace vx::cli
