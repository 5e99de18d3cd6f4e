// The Devin (Windsurf) sign-in: the sign-in page shows a token, the person pastes it back,
// and the registration endpoint turns it into an API key. A pasted API key is kept as it is.
#pragma once

#include <string>
#include <string_view>

#include "cli/login/console.h"
#include "cli/oauth/outcome.h"
#include "cli/options.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] SignInOutcome windsurf_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                             const platform::EnvLookup& env, bool interactive,
                                             LoginConsole& console);

// The token in what was pasted: under access_token, id_token or firebase_id_token in the
// fragment, then in the query; else the whole cleaned text (quotes and blanks around it
// dropped).
[[nodiscard]] std::string windsurf_pasted_token(std::string_view pasted);

}  // namespace vx::cli
