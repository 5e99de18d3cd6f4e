// The keys a child vexmoor is started with: those of the one account it runs on.
#pragma once

#include <string_view>

#include "platform/process.h"

namespace vx::core {

// Removes from `env` the providers' account keys (each provider's key
// variables and the sign-in tokens beside them) except those of `provider`,
// the one account a child vexmoor runs on, and those the pass-through list
// (setting env_passthrough) names. An empty or unknown provider keeps none.
// Keys of services that are no provider (web search) stay. Thread-safe.
void scrub_other_accounts_env(platform::Environment& env, std::string_view provider);

}  // namespace vx::core
