#include "cli/run/tui_services.h"

namespace vx::cli {

core::TuiServices make_tui_services(const platform::EnvLookup& env) {
  (void)env;
  return {};
}

}  // namespace vx::cli
