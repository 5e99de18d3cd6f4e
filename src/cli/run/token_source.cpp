// Renewal and re-reading of a live session's credential. Each call builds a fresh cache
// over the captured environment, so a change another process made to auth.json is seen.
#include "cli/run/token_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "cli/run/resolve.h"

namespace vx::cli {

CredentialSummary credential_summary(const AccountCredential& c) {
  return {.base = c.base,
          .api = c.api,
          .id_text = c.id_text,
          .is_oauth = c.is_oauth,
          .has_secret = !c.secret.empty()};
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

namespace {

std::string signed_out_notice(const core::AccountAddress& account) {
  return fmt::format(
      "account {} was signed out outside this session: the turn will not go anywhere until you "
      "sign in: `/accounts`",
      account.text());
}

std::string takeover_notice(const core::AccountAddress& account, std::string_view taker) {
  return fmt::format(
      "account {} was signed out outside this session, and {} has taken its name: `/model @{}` "
      "goes on with that one",
      account.text(), taker, account.text());
}

bool listed(const std::vector<core::AccountAddress>& list, const core::AccountAddress& a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

}  // namespace

ReloadOutcome CredentialReloader::operator()(std::string_view current) {
  platform::PairListEnv env(env_);
  AuthStoreCache cache(env);
  std::optional<std::vector<core::AccountAddress>> old = std::move(known_);
  known_.reset();
  if (const core::AuthStore* store = cache.get())
    known_ = core::find_accounts(core::account_names(*store), row_->name);

  auto now = reload_credential(*row_, account_, cache);
  if (!now) {
    takeover_.reset();
    if (account_.alias && *account_.alias != "env") {
      const core::AccountAddress bare{std::string(row_->name), std::nullopt};
      auto main = reload_credential(*row_, bare, cache);
      if (main && main->secret == current &&
          (!current.empty() || credential_summary(*main) == start_))
        return {ReloadKind::Renamed, bare.text(), 0};
    }
    return {ReloadKind::Notice, signed_out_notice(account_), 0};
  }

  const bool same_kind = credential_summary(*now) == start_;
  if (takeover_) {
    if (takeover_->first == now->secret)
      return {ReloadKind::Notice, takeover_notice(account_, takeover_->second), 0};
    takeover_.reset();
  }
  // A bare account whose key changed while an aliased account of the provider vanished:
  // that account was most likely renamed into the bare name.
  if (!account_.alias && (now->secret != current || !same_kind) && old) {
    for (const core::AccountAddress& a : *old) {
      if (!a.alias || (known_ && listed(*known_, a))) continue;
      takeover_ = std::make_pair(now->secret, a.text());
      return {ReloadKind::Notice, takeover_notice(account_, a.text()), 0};
    }
  }
  if (!same_kind) return {ReloadKind::KindChanged, {}, 0};
  if (now->secret != current) return {ReloadKind::NewSecret, now->secret, now->expires};
  return {};
}

std::optional<ai::RenewedToken> refresh_token_callback(const TokenSourceData& data,
                                                       std::string_view current) {
  if (!data.row) return std::nullopt;
  platform::PairListEnv env(data.env);
  AuthStoreCache cache(env);
  auto renewed = refresh_account_token(*data.row, data.address, cache, current);
  if (!renewed) return std::nullopt;
  return ai::RenewedToken{renewed->access, renewed->expires};
}

void attach_credential_callables(ai::HttpSession& session, const core::ProviderRow& row,
                                 const core::AccountAddress& address,
                                 const AccountCredential& credential,
                                 const platform::EnvLookup& env) {
  platform::EnvPairs snapshot = env.snapshot();
  const core::ProviderRow* row_ptr = &row;
  CredentialSummary start = credential_summary(credential);

  // The session owns the loader; the reloader's memory lives with it.
  auto reloader = std::make_shared<CredentialReloader>(row, address, start, snapshot);
  session.set_credential_loader([reloader, address](std::string_view current) {
    ReloadOutcome outcome = (*reloader)(current);
    switch (outcome.kind) {
      case ReloadKind::NewSecret:
        return ai::CredentialLoad{ai::CredentialLoadKind::New, std::move(outcome.text),
                                  outcome.expires};
      case ReloadKind::KindChanged:
        return ai::CredentialLoad{
            ai::CredentialLoadKind::Failed,
            fmt::format("the credential of {} changed its kind: pick the account again: /model",
                        address.text()),
            0};
      case ReloadKind::Notice:
        return ai::CredentialLoad{ai::CredentialLoadKind::SignInNeeded, std::move(outcome.text), 0};
      // Renamed keeps the same secret: the requests go on working under the new name.
      case ReloadKind::Renamed:
      case ReloadKind::Unchanged:
        break;
    }
    return ai::CredentialLoad{ai::CredentialLoadKind::Same, {}, 0};
  });

  bool refreshing = row.sign_in == core::SignInKind::DeviceCode ||
                    row.sign_in == core::SignInKind::OpenAi ||
                    row.sign_in == core::SignInKind::Cursor;
  if (!credential.is_oauth || !refreshing) return;
  session.set_token_source(
      [data = TokenSourceData{row_ptr, address, snapshot}](std::string_view current) {
        return refresh_token_callback(data, current);
      },
      row.name == "codex" ? 0 : credential.expires);
}

}  // namespace vx::cli
