// The one test of whether a text looks like it holds a credential: a private
// key block, a token of a well-known public format, or the value of a
// secret-named variable of this process. Callers word their own refusals.
#pragma once

#include <string_view>

namespace vx::core::permit {

// Reads the process environment at the moment of the call; no other effect.
[[nodiscard]] bool contains_secret(std::string_view text);
// The token part of the test: the known token forms and JSON Web Tokens.
[[nodiscard]] bool has_token(std::string_view text);

}  // namespace vx::core::permit
