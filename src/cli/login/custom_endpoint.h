// The base URL and API type an account is given at sign-in: a custom endpoint's address and
// dialect, a Cloudflare account id, or another provider's own base (which keeps the default).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/providers/providers.h"

namespace vx::cli {

struct CheckedEndpoint {
  std::string base;  // empty: the provider's own endpoint
  std::string api;   // "openai", "anthropic" or empty
};

// Judges the typed base URL and API type for the row; the error is one sentence. Sends
// nothing: whether plain http may carry the key is decided when a request is made.
[[nodiscard]] std::expected<CheckedEndpoint, std::string> check_custom_base_url(
    const core::ProviderRow& row, std::string_view url, std::string_view api);

}  // namespace vx::cli
