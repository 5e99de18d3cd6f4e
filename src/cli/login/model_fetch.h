// An account's provider asked which models it offers: the list address, one request through
// the account's credential, and the answer read into catalogue entries (the tolerant JSON
// list of most providers and Cloudflare's model search). An OAuth credential the provider
// refuses is renewed once and asked with once more.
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

}  // namespace vx::cli
