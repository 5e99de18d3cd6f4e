// The OpenAI sign-in with a ChatGPT account: a user code from the sign-in service's device
// endpoints, polled until it hands back an authorisation code, then exchanged for tokens.
#pragma once

#include "cli/login/console.h"
#include "cli/oauth/outcome.h"
#include "cli/options.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] SignInOutcome openai_device_sign_in(const core::ProviderRow& row,
                                                  const LoginArgs& args,
                                                  const platform::EnvLookup& env, bool interactive,
                                                  LoginConsole& console);

}  // namespace vx::cli
