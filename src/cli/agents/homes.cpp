// Small helpers shared by the readers of the outside programs' own homes.
#include "cli/agents/homes.h"

namespace vx::cli {

std::optional<std::string> env_nonempty(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<std::string> claude_program_version() {
  return std::nullopt;
}

}  // namespace vx::cli
