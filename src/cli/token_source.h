// The two callables a model session keeps for its credential: the token source that renews
// an OAuth access token, and the reloader that re-reads auth.json when the provider refused
// the credential. Both capture a snapshot of the environment, never the live lookup.
#pragma once

#include <optional>
#include <string>

#include "ai/session.h"
#include "cli/credentials.h"
#include "core/account.h"
#include "core/providers.h"
#include "platform/env.h"

namespace vx::cli {

// The part of a credential that says whether it is still of the same kind.
struct CredentialSummary {
  std::string base;
  std::string api;
  std::string id_text;
  bool is_oauth = false;
  bool has_secret = false;
  friend bool operator==(const CredentialSummary&, const CredentialSummary&) = default;
};
[[nodiscard]] CredentialSummary credential_summary(const AccountCredential& c);

// The account's credential as stored now (auth.json, or the environment for `env` and for a
// bare address with nothing stored); none when there is none.
[[nodiscard]] std::optional<AccountCredential> reload_credential(
    const core::ProviderRow& row, const core::AccountAddress& address, AuthStoreCache& cache);

// Attaches the reloader to every session, and a token source to OAuth credentials of
// device-code and OpenAI sign-in rows.
void attach_credential_callables(ai::HttpSession& session, const core::ProviderRow& row,
                                 const core::AccountAddress& address,
                                 const AccountCredential& credential,
                                 const platform::EnvLookup& env);

}  // namespace vx::cli
