// Jobs own copies of their inputs: the window that asked may be gone when a
// job ends.
#include "cli/run/tui_services.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "cli/account_rows.h"
#include "cli/model_cards.h"
#include "core/lang.h"
#include "platform/files.h"

namespace vx::cli {
namespace {

// What the slots share between calls (the account chosen for codex rows).
struct ServiceState {
  std::optional<core::AccountAddress> codex_account;
  std::string codex_profile;
};

}  // namespace

core::TuiServices make_tui_services(const platform::EnvLookup& env) {
  auto state = std::make_shared<ServiceState>();
  const platform::EnvLookup* e = &env;
  core::TuiServices s;
  s.account_rows = [e, state] { return list_account_rows(*e, state->codex_account); };
  s.model_card = [e](std::string_view name) { return model_info_card(*e, name); };
  s.model_cards = [e](const std::vector<std::string>& names) {
    std::vector<core::AccountModelListing> cards;
    cards.reserve(names.size());
    for (const std::string& name : names) cards.push_back(model_info_card(*e, name));
    return cards;
  };
  s.save_pools_job = [config = platform::config_dir(env)](std::string text) {
    return core::ServiceJob<core::JobText>([config, text = std::move(text)]() -> core::JobText {
      if (!config)
        return std::unexpected(std::string(core::translate("no configuration directory")));
      auto written = platform::write_atomically(*config / "pools.toml", text, false);
      if (!written)
        return std::unexpected(
            fmt::format(fmt::runtime(core::translate("pools.toml was not written: {}")),
                        written.error().message));
      return std::string(core::translate("pools.toml written"));
    });
  };
  s.other_side_name = [e] {
    auto wsl = e->lookup("WSL_DISTRO_NAME");
    return wsl && !wsl->empty() ? std::string("Windows") : std::string();
  };
  return s;
}

}  // namespace vx::cli
