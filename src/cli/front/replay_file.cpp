// Cutting a scenario into answers is the transport's; this module fixes the
// dialect the run starts in.
#include "cli/front/replay_file.h"

namespace vx::cli {

std::expected<ReplayFile, std::string> open_replay_file(const core::ProviderRow* row,
                                                       bool use_row_wire, const std::string& path) {
  std::optional<ai::Wire> wire;
  if (row != nullptr && use_row_wire) wire = row->wire;
  auto state = ai::ReplayState::open_scenario(path, wire);
  if (!state) return std::unexpected(state.error());
  ReplayFile f;
  f.wire = (*state)->wire();
  f.state = *state;
  f.backend = std::make_unique<ai::BackendRecord>(ai::ReplayBackend{f.state});
  return f;
}

}  // namespace vx::cli
