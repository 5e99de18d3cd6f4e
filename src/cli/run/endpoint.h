// The address a run posts its requests to and the HTTP session that carries the account's
// authentication and the provider's headers for its dialect. Plain http is refused wherever
// a credential would travel to another machine.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/transport/session.h"
#include "cli/accounts/credentials.h"
#include "cli/run/endpoint_addresses.h"
#include "cli/run/resolve.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] std::string endpoint_url(const core::ProviderRow& row, std::string_view base,
                                       std::string_view model);
[[nodiscard]] std::optional<std::string> api_base_url(const core::ProviderRow& row,
                                                      std::string_view base);
// Only the first {model} is replaced, percent-encoded.
using core::fill_model_placeholder;
// The position of the path after "://" and the host; none without "://" or without a path.
[[nodiscard]] std::optional<size_t> url_path_start(std::string_view address);
// The 32-hex-digit account id of a Cloudflare accounts address.
[[nodiscard]] std::optional<std::string> cloudflare_account_id_in_url(std::string_view base);
// Completes the base from CLOUDFLARE_ACCOUNT_ID when the template needs an account id.
[[nodiscard]] AccountCredential cloudflare_account_id(std::string_view endpoint_template,
                                                      AccountCredential credential,
                                                      const platform::EnvLookup& env);

// The session for one account, or one sentence. `process_env` answers VEXMOOR_ALLOW_HTTP.
[[nodiscard]] std::expected<std::unique_ptr<ai::HttpSession>, std::string> build_endpoint(
    const core::ProviderRow& row, const ResolvedAccount& account, std::string_view address,
    const AccountCredential& credential, const platform::EnvLookup& env);

}  // namespace vx::cli
