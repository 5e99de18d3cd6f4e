// What a sign-in gives the login command: a key, OAuth tokens, or the sentence of its failure.
#pragma once

#include <string>
#include <variant>

#include "core/accounts/auth.h"

namespace vx::cli {

struct ApiKeyGiven {
  std::string key;  // empty: a keyless custom endpoint
};
struct TokenGiven {
  core::OAuthCredential credential;
};
struct SignInFailed {
  std::string text;  // a whole sentence; never holds a token, code or key
};
using SignInOutcome = std::variant<ApiKeyGiven, TokenGiven, SignInFailed>;

}  // namespace vx::cli
