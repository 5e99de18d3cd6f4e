// Making a session's permission state: the places it knows, with their links
// resolved, and the grants a continued session brings back from its log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/mode.h"
#include "core/permit/state.h"

namespace vx::core::permit {

// Where the places come from; tests pass their own.
struct PermitPlaces {
  std::optional<std::string> home;      // HOME, when set and not empty
  std::optional<std::string> temp_dir;  // the system temporary directory
  static PermitPlaces of_process();
};

[[nodiscard]] PermitState new_permit_state(PermissionMode mode, std::string_view project_root,
                                           std::optional<std::string> config_dir,
                                           const PermitPlaces& places = PermitPlaces::of_process());

struct SessionGrant {
  std::string tool;
  std::string args;
  std::string reason;
  bool by_person = false;
};
[[nodiscard]] std::vector<SessionGrant> list_session_grants(const PermitState& state);
void restore_session_grants(PermitState& state, const std::vector<SessionGrant>& grants);

}  // namespace vx::core::permit
