// The Antigravity backend of a run: the `agy` program found for it and the model it runs;
// and the background start of an Antigravity account's model list.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "platform/env.h"

namespace vx::cli {

// An `AgyBackend` for the model (an effort suffix on it is the default effort).
[[nodiscard]] std::unique_ptr<ai::BackendRecord> new_agy_backend(const std::string& model,
                                                                 const platform::EnvLookup& env);

// For an "antigravity" account, learns the models of `agy` once per configuration
// directory and process, on a detached thread (the cache first, else `agy models`); for a
// "claude-code" account whose program has not told its list, reads the account's models
// cache once per directory and account. `settled` is told on that thread once the list is
// known or known to be missing. Nothing is done for another account, without a
// configuration directory, or when the list is known or being learned.
void start_antigravity_account_fetch(const platform::EnvLookup& env, std::string_view account,
                                     std::function<void()> settled);

}  // namespace vx::cli
