// The OpenRouter sign-in: the person approves on OpenRouter's page, which hands back a
// one-time code (to a loopback receiver, or shown for pasting) that is exchanged with the
// PKCE verifier for an ordinary API key.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "cli/login/console.h"
#include "cli/oauth/outcome.h"
#include "cli/options.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

struct OpenRouterSignInParams {
  std::string_view auth_page;     // https, …/auth
  std::string_view key_exchange;  // https, …/api/v1/auth/keys
  std::chrono::seconds receiver_lifetime{300};
};
[[nodiscard]] const OpenRouterSignInParams& openrouter_params();

[[nodiscard]] SignInOutcome openrouter_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                               const platform::EnvLookup& env, bool interactive,
                                               LoginConsole& console);
// The same against other addresses: the service names no override, so tests come here.
[[nodiscard]] SignInOutcome openrouter_sign_in_with(const OpenRouterSignInParams& params,
                                                    const core::ProviderRow& row,
                                                    const LoginArgs& args,
                                                    const platform::EnvLookup& env,
                                                    LoginConsole& console);

// "{page}?code_challenge={}&code_challenge_method=S256&callback_url={encoded callback}".
[[nodiscard]] std::string openrouter_auth_url(std::string_view page, std::string_view challenge,
                                              std::string_view callback);

// POSTs the code and its verifier; the `key` of a 200 answer.
[[nodiscard]] std::expected<std::string, std::string> exchange_code_for_key(
    std::string_view address, std::string_view code, std::string_view verifier);

}  // namespace vx::cli
