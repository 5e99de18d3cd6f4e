// The sign-in driver of `vexmoor login`: obtains one account's secret by the provider's
// sign-in kind (a given or typed key, or a device-code or browser sign-in) and stores nothing.
#pragma once

#include <string>
#include <variant>

#include "cli/login/console.h"
#include "cli/options.h"
#include "cli/oauth/outcome.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] SignInOutcome oauth_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                          const platform::EnvLookup& env, bool interactive,
                                          LoginConsole& console);

}  // namespace vx::cli
