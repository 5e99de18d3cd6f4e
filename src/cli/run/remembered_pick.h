// What a model picked during a session leaves for the next run: the model first on its
// account in auth.json (the account's default), and a model picked outside the account's
// known list marked in models.toml. Only the session's own switches remember; the backends
// opened for the permission checker and other side models leave both files as they were.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/accounts/credentials.h"
#include "core/accounts/account.h"
#include "core/providers/providers.h"

namespace vx::cli {

// Puts the model first in the first auth.json account that matches the address, under
// auth.json's lock, and replaces the cache's store with the store as re-read. Writes nothing
// for an `env` account, an account auth.json does not hold, or a model already first. On
// antigravity the effort suffix is dropped and the model's other effort variants leave the
// list. Fails with a sentence naming the file.
[[nodiscard]] std::expected<void, std::string> remember_default_model(
    AuthStoreCache& cache, const core::AccountAddress& account, std::string_view model);

// Marks a model the account does not list (not the row's default, not in auth.json, not in the
// account's catalogue) in models.toml, under its lock. Fails with a sentence naming the file.
[[nodiscard]] std::expected<void, std::string> note_model_in_catalog(
    AuthStoreCache& cache, const core::ProviderRow& row, const core::AccountAddress& account,
    std::string_view model);

// The writes of a pick the session made of `model` on `account`, in the order the provider
// needs them. A failed write does not undo the pick: it is left out.
void remember_pick(AuthStoreCache& cache, const core::ProviderRow& row,
                   const core::AccountAddress& account, std::string_view model);

}  // namespace vx::cli
