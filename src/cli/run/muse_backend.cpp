// The Muse backend of a run.
#include "cli/run/muse_backend.h"

#include "cli/agents/programs.h"
#include "core/agy/muse.h"
#include "core/claude_code/child.h"
#include "mcp/group.h"

namespace vx::cli {

std::unique_ptr<ai::BackendRecord> new_muse_backend(const std::string& model,
                                                    const platform::EnvLookup& env) {
  // A `muse` still running when the program ends at once is swept with the other groups.
  core::claude_code::set_child_group_hooks(mcp::register_child_group, mcp::unregister_child_group);
  ai::MuseBackend backend;
  backend.bridge = std::make_unique<core::agy::MuseBridge>(
      core::agy::MuseLaunch{find_muse_candidates(env), {}, {}, model});
  return std::make_unique<ai::BackendRecord>(std::move(backend));
}

}  // namespace vx::cli
