// Small run-setup services called by name: the information card of a model for the pickers
// and the catalogue price look-ups of the `tokens` report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/transport/session.h"
#include "cli/accounts/model_list.h"
#include "core/accounts/account.h"
#include "core/catalog/catalog.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

// The listing and cards of a picker's name (an account text), from auth.json, models.toml
// and the name's default models; without a configuration directory both are empty.
[[nodiscard]] AccountModelListing model_info_card(const platform::EnvLookup& env,
                                                  std::string_view name);

// The catalogue's price figures of a model on an account as the catalogue writes them: its
// own entry when that names a price, else the version-ordered match; none when neither does.
[[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> catalog_price_figures(
    const core::ModelCatalog& catalog, std::string_view account, std::string_view model);
// Input and output prices in dollars a million tokens of `NAME@account`: the catalogue's
// figures for the account, else the version-ordered match over the catalogue; none (never
// zero) when nothing is known.
[[nodiscard]] std::optional<std::pair<double, double>> catalog_prices(
    const core::ModelCatalog& catalog, std::string_view choice);

}  // namespace vx::cli
