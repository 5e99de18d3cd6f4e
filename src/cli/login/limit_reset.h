// Spending one limit reset of a ChatGPT plan: the account is checked for a plan that can
// have resets, one request goes to the plan's reset address, and the answer becomes one
// sentence. The interface's usage display runs it as a job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace vx::cli {

struct LimitResetResult {
  bool failed = true;
  std::string sentence;  // no line feed at its end
};

[[nodiscard]] LimitResetResult run_limit_reset(std::string_view account,
                                               const platform::EnvLookup& env);
// ".../usage" becomes ".../rate-limit-reset-credits/consume"; none for any other address.
[[nodiscard]] std::optional<std::string> limit_reset_url(std::string_view usage_address);
[[nodiscard]] LimitResetResult use_limit_reset(std::string_view code, uint32_t windows);

}  // namespace vx::cli
