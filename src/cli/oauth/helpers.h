// Small pieces the sign-in ways share: waits that Ctrl+C ends, the PKCE verifier and its
// challenge, base64url, form bodies and values, and an address moved onto an override host.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace vx::cli {

// How a sign-in ends when the person presses Ctrl+C while it runs.
inline constexpr std::string_view kSignInStopped = "Ctrl+C: the sign-in stopped";

// Sleeps in steps of at most 50 ms; kSignInStopped as soon as the Ctrl+C byte is set (also
// before the first step).
[[nodiscard]] std::expected<void, std::string> sleep_unless_stopped(
    std::chrono::nanoseconds duration);

// base64url of 48 random bytes: 64 characters; the error names the random source.
[[nodiscard]] std::expected<std::string, std::string> random_verifier();
// The S256 challenge of RFC 7636: base64url of the verifier's SHA-256, 43 characters.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);
// RFC 4648 section 5, without padding.
[[nodiscard]] std::string base64url_nopad(std::string_view bytes);

using FormPairs = std::vector<std::pair<std::string_view, std::string_view>>;
// name=value pairs joined by "&", every value percent-encoded but for the unreserved bytes.
[[nodiscard]] std::string form_body(const FormPairs& pairs);
// "+" is a space, "%XX" a byte; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string url_decode_component(std::string_view bytes);

// The address's path and query under the override's origin ("https://" added to a bare
// host); the address unchanged without an override.
[[nodiscard]] std::string rebase_url(const std::optional<std::string>& override_base,
                                     std::string_view url);

// The variable's value, whole, when it is set and not blank; none otherwise (a blank
// override is no override).
[[nodiscard]] std::optional<std::string> env_override(const platform::EnvLookup& env,
                                                      std::string_view name);

// {"name":"value",...} in the given order.
[[nodiscard]] std::string json_object_of_texts(const FormPairs& pairs);

// A sign-in failure with, when the sign-in host refused the client id (an OAuth error
// `invalid_client` or `unauthorized_client`, or a 401), a second line naming the variable
// that sets a registered one.
[[nodiscard]] std::string name_client_id_variable(std::string text, uint16_t status,
                                                  std::string_view body, std::string_view variable);

}  // namespace vx::cli
