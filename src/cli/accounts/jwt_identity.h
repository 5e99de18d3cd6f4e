// Who a sign-in token names: the identity claim in the payload of a JWT access or id token.
// Only read for display; the token's signature is not checked and nothing is decided on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::cli {

// The first of the payload claims `email`, `preferred_username`, `upn` that is a non-empty
// string; none when the token is not a JWT (three dot-separated base64url parts whose middle
// decodes to a JSON object).
[[nodiscard]] std::optional<std::string> jwt_identity(std::string_view token);

// The decoded payload (the middle part) of a JWT; none when the token is not one. Not
// checked against its signature.
[[nodiscard]] std::optional<std::string> jwt_payload(std::string_view token);

// base64 in either alphabet ("+/" or "-_"), "=" at the end ignored; none on any other byte.
[[nodiscard]] std::optional<std::string> base64_either_decode(std::string_view text);

}  // namespace vx::cli
