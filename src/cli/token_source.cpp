// Renewal and re-reading of a live session's credential. Each call builds a fresh cache
// over the captured environment, so a change another process made to auth.json is seen.
#include "cli/token_source.h"

#include <fmt/format.h>

#include "cli/endpoint.h"
#include "cli/resolve.h"

namespace vx::cli {

CredentialSummary credential_summary(const AccountCredential& c) {
  return {c.base, c.api, c.id_text, c.is_oauth, !c.secret.empty()};
}

std::optional<AccountCredential> reload_credential(const core::ProviderRow& row,
                                                   const core::AccountAddress& address,
                                                   AuthStoreCache& cache) {
  if (address.alias != "env") {
    if (auto stored = find_stored_credential(cache, address)) {
      AccountCredential c;
      if (const auto* key = std::get_if<core::ApiKey>(&*stored)) {
        if (!key->key.empty() || row.name == "custom") {
          c.secret = key->key;
          c.base = account_base_url(cache, address);
          c.api = account_api_kind(cache, address);
          return c;
        }
      } else {
        const auto& o = std::get<core::OAuthCredential>(*stored);
        if (!o.access.empty()) {
          c.secret = o.access;
          c.base = o.base;
          if (c.base.empty() && row.sign_in == core::SignInKind::DeviceCode)
            if (auto data = sign_in_data(row.name)) c.base = std::string(data->signed_in_base);
          c.id_text = o.id;
          c.expires = o.expires;
          c.is_oauth = true;
          return c;
        }
      }
    }
  }
  if (address.alias == "env" || !address.alias)
    if (auto key = env_key_of_row(row, *cache.env)) {
      AccountCredential c;
      c.secret = key->second;
      return c;
    }
  return std::nullopt;
}

void attach_credential_callables(ai::HttpSession& session, const core::ProviderRow& row,
                                 const core::AccountAddress& address,
                                 const AccountCredential& credential,
                                 const platform::EnvLookup& env) {
  platform::EnvPairs snapshot = env.snapshot();
  const core::ProviderRow* row_ptr = &row;
  CredentialSummary start = credential_summary(credential);

  session.set_credential_loader([row_ptr, address, start, snapshot](std::string_view current) {
    platform::PairListEnv env(snapshot);
    AuthStoreCache cache(env);
    auto now = reload_credential(*row_ptr, address, cache);
    if (!now)
      return ai::CredentialLoad{
          ai::CredentialLoadKind::SignInNeeded,
          fmt::format("account {} was signed out outside this session: the turn will not go "
                      "anywhere until you sign in: `/accounts`",
                      address.text()),
          0};
    if (!(credential_summary(*now) == start))
      return ai::CredentialLoad{
          ai::CredentialLoadKind::Failed,
          fmt::format("the credential of {} changed its kind: pick the account again: /model",
                      address.text()),
          0};
    if (now->secret != current)
      return ai::CredentialLoad{ai::CredentialLoadKind::New, now->secret, now->expires};
    return ai::CredentialLoad{ai::CredentialLoadKind::Same, {}, 0};
  });

  bool refreshing = row.sign_in == core::SignInKind::DeviceCode ||
                    row.sign_in == core::SignInKind::OpenAi ||
                    row.sign_in == core::SignInKind::Cursor;
  if (!credential.is_oauth || !refreshing) return;
  session.set_token_source(
      [row_ptr, address, snapshot](std::string_view current) -> std::optional<ai::RenewedToken> {
        platform::PairListEnv env(snapshot);
        AuthStoreCache cache(env);
        auto renewed = refresh_account_token(*row_ptr, address, cache, current);
        if (!renewed) return std::nullopt;
        return ai::RenewedToken{renewed->access, renewed->expires};
      },
      row.name == "codex" ? 0 : credential.expires);
}

}  // namespace vx::cli
