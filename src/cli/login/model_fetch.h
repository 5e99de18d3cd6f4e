// An account's provider asked which models it offers: the list address, one request through
// the account's credential, and the answer read into catalogue entries (the tolerant JSON
// list of most providers and Cloudflare's model search). An OAuth credential the provider
// refuses is renewed once and asked with once more. A Cloudflare token with no account id
// has its one account found first.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/accounts/credentials.h"
#include "core/accounts/account.h"
#include "core/catalog/catalog.h"
#include "core/providers/providers.h"

namespace vx::cli {

// Plain decimal digits that fit 64 bits; anything else reads as 0.
[[nodiscard]] uint64_t plain_whole_number(std::string_view raw);
// Midnight UTC of a leading YYYY-MM-DD, in seconds; 0 when it does not read.
[[nodiscard]] uint64_t leading_date_seconds(std::string_view text);

struct ModelList {
  std::vector<core::ModelCatalogInfo> entries;  // answer order
  bool more = false;                            // the answer said further pages exist
};
struct ModelListError {
  std::string text;
  bool key_rejected = false;  // 401, or 403 naming `unauthenticated`
};

// Reads a 200 answer by the provider's shape; "the answer does not look like a model list"
// or "the server named no models" otherwise.
[[nodiscard]] std::expected<ModelList, ModelListError> read_model_list_answer(
    std::string_view provider, std::string_view body);

[[nodiscard]] std::expected<ModelList, ModelListError> parse_model_list(
    const core::ProviderRow& row, const AccountCredential& credential);

[[nodiscard]] std::expected<ModelList, ModelListError> fetch_model_list(
    const core::ProviderRow& row, const core::AccountAddress& account,
    const AccountCredential& credential, AuthStoreCache& cache);

// The Cloudflare account a Workers AI token opens, found from Cloudflare's accounts list when
// the account's base address names none, so that its models can be asked for.
// The credential unchanged when the provider's endpoint names no Cloudflare account or its
// base address already carries an id; else, with one request to the accounts list, the
// credential with the one account's address as its base. A sentence for the person when the
// request fails, the token lists no account or several.
[[nodiscard]] std::expected<AccountCredential, std::string> find_cloudflare_account(
    const core::ProviderRow& row, AccountCredential credential);

// The accounts list's answer read: the one account's base address, or the sentence.
[[nodiscard]] std::expected<std::string, std::string> cloudflare_account_base(
    uint16_t status, std::string_view body);

}  // namespace vx::cli
