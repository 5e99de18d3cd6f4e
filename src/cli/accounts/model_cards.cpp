// Model cards and price look-ups.
#include "cli/accounts/model_cards.h"

#include "cli/accounts/account_rows.h"
#include "cli/accounts/credentials.h"
#include "core/accounts/auth.h"
#include "platform/files.h"

namespace vx::cli {

AccountModelListing model_info_card(const platform::EnvLookup& env, std::string_view name) {
  const std::optional<core::AuthStore> store = load_auth_store(env);
  const core::ModelCatalog catalog = core::read_model_catalog(platform::config_dir(env));
  ModelListRequest request;
  request.account = std::string(name);
  ModelListAnswer defaults = claude_model_defaults(env, name);
  for (ModelListEntry& m : defaults.models)
    request.outside.push_back({std::move(m.name), std::move(m.label), m.window, m.efforts});
  const uint64_t now = core::now_millis() / 1000;
  AccountModelListing card =
      model_info_text(store ? store->accounts : core::Accounts{}, catalog, request, now, true);
  card.loading = defaults.still_reading;
  return card;
}

std::optional<std::pair<uint64_t, uint64_t>> catalog_price_figures(
    const core::ModelCatalog& catalog, std::string_view account, std::string_view model) {
  if (auto info = core::catalog_model_info(catalog, account, model);
      info && (info->input != 0 || info->output != 0))
    return std::pair{info->input, info->output};
  return core::version_ordered_match(catalog, model);
}

std::optional<std::pair<double, double>> catalog_prices(const core::ModelCatalog& catalog,
                                                        std::string_view choice) {
  const size_t at = choice.find('@');
  const std::string_view account =
      at == std::string_view::npos ? std::string_view{} : choice.substr(at + 1);
  const auto figures = catalog_price_figures(catalog, account, choice.substr(0, at));
  if (!figures) return std::nullopt;
  return std::pair{static_cast<double>(figures->first) / 1e6,
                   static_cast<double>(figures->second) / 1e6};
}

}  // namespace vx::cli
