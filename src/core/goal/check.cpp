// Where the goal's check keeps its status files.
#include "core/goal/check.h"

namespace vx::core {

std::optional<std::filesystem::path> goal_status_dir(const platform::EnvLookup& env) {
  if (auto data = env.lookup("XDG_DATA_HOME"); data && !data->empty())
    return std::filesystem::path(*data) / "vexmoor" / "goal-status";
  if (auto home = env.lookup("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share" / "vexmoor" / "goal-status";
  return std::nullopt;
}

}  // namespace vx::core
