// The Cursor sign-in: its login page opened with a PKCE challenge and a random request id,
// and the poll endpoint asked until it hands the tokens to the holder of the verifier.
#pragma once

#include <chrono>

#include "cli/login/console.h"
#include "cli/oauth/outcome.h"
#include "cli/options.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] SignInOutcome cursor_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                           const platform::EnvLookup& env, bool interactive,
                                           LoginConsole& console);

// The wait after a 404 ("not confirmed yet"): 1.2 times the last one, at most 10 s.
[[nodiscard]] std::chrono::milliseconds cursor_next_wait(std::chrono::milliseconds wait);

}  // namespace vx::cli
