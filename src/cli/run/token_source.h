// The two callables a model session keeps for its credential: the token source that renews
// an OAuth access token, and the reloader that re-reads auth.json when the provider refused
// the credential. Both capture a snapshot of the environment, never the live lookup.
#pragma once

#include <optional>
#include <string>

#include "ai/transport/session.h"
#include "cli/accounts/credentials.h"
#include "core/accounts/account.h"
#include "core/providers/providers.h"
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

// What one re-reading of auth.json tells a live session.
enum class ReloadKind : uint8_t {
  Unchanged,    // the stored credential is the one in use
  NewSecret,    // same kind, new secret: use `text` (expiring at `expires`)
  KindChanged,  // the credential changed kind: the session must be rebuilt
  Renamed,      // the account is now stored under `text` with the same secret
  Notice,       // the account was signed out elsewhere; `text` is for the person
};
struct ReloadOutcome {
  ReloadKind kind = ReloadKind::Unchanged;
  std::string text;
  uint64_t expires = 0;
  friend bool operator==(const ReloadOutcome&, const ReloadOutcome&) = default;
};

// Re-reads auth.json for a session on each call (without its lock) through an environment
// snapshot, and compares with the credential the session started with. It remembers the
// provider's saved accounts between calls, so that a bare account whose name another saved
// account took over can say which one. Used by one thread at a time.
class CredentialReloader {
 public:
  CredentialReloader(const core::ProviderRow& row, core::AccountAddress account,
                     CredentialSummary start, platform::EnvPairs env)
      : row_(&row), account_(std::move(account)), start_(start), env_(std::move(env)) {}
  // `current` is the secret the session uses now.
  ReloadOutcome operator()(std::string_view current);

 private:
  const core::ProviderRow* row_;
  core::AccountAddress account_;
  CredentialSummary start_;
  platform::EnvPairs env_;
  std::optional<std::vector<core::AccountAddress>> known_;
  std::optional<std::pair<std::string, std::string>> takeover_;  // secret, address text
};

// What a token source renews for: the provider row, the account and a snapshot of the
// environment (never the live lookup).
struct TokenSourceData {
  const core::ProviderRow* row = nullptr;  // a row of the static provider table
  core::AccountAddress address;
  platform::EnvPairs env;
};
// A new access token and its expiry, renewed through auth.json with a fresh cache; none
// when the renewal failed.
[[nodiscard]] std::optional<ai::RenewedToken> refresh_token_callback(const TokenSourceData& data,
                                                                     std::string_view current);

// Attaches the reloader to every session, and a token source to OAuth credentials of
// device-code and OpenAI sign-in rows.
void attach_credential_callables(ai::HttpSession& session, const core::ProviderRow& row,
                                 const core::AccountAddress& address,
                                 const AccountCredential& credential,
                                 const platform::EnvLookup& env);

}  // namespace vx::cli
