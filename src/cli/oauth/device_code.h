// The device-code sign-in of RFC 8628 (xAI, Qwen, Kimi): a user code shown with its page,
// the token endpoint polled until the person confirms, refuses or the code runs out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "cli/login/console.h"
#include "cli/oauth/outcome.h"
#include "cli/options.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] SignInOutcome device_code_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                                const platform::EnvLookup& env, bool interactive,
                                                LoginConsole& console);

// The poll plan of a device code: how long it is polled and the first wait between polls.
struct PollPlan {
  std::chrono::seconds lifetime;  // 30 s to 30 min
  std::chrono::seconds wait;      // 1 s to 60 s
};
[[nodiscard]] PollPlan device_poll_plan(uint64_t expires_in, uint64_t interval);
// The wait after "slow_down": the answer's interval when given, else the wait + 5 s; 1 to 60 s.
[[nodiscard]] std::chrono::seconds slow_down_wait(std::chrono::seconds current,
                                                  std::optional<uint64_t> interval);

}  // namespace vx::cli
