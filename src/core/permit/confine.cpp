// The read-only confinement of a session.
#include "core/permit/confine.h"

namespace vx::core::permit {

std::optional<platform::Confinement> read_only_confinement(const PermitState& state) {
  const PermissionMode mode = state.mode ? state.mode->effective() : PermissionMode::Ask;
  if (mode == PermissionMode::Yolo || platform::landlock_abi() < 1) return std::nullopt;
  // The terminal device stays open to a command that talks to its terminal;
  // the child has none of its own, so it reaches no other one.
  platform::Confinement c{{"/dev/null", "/dev/tty"}};
  if (mode == PermissionMode::Auto && state.temp_dir) c.writable.push_back(*state.temp_dir);
  return c;
}

bool read_only_confinement_ready(const PermitState& state) {
  std::optional<platform::Confinement> c = read_only_confinement(state);
  return !c || platform::make_landlock_ruleset(*c, platform::landlock_abi()).has_value();
}

}  // namespace vx::core::permit
