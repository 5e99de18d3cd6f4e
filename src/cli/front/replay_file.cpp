// Cutting a scenario into answers is the transport's; this module fixes the
// dialect and hands one shared state to every backend of the run.
#include "cli/front/replay_file.h"

namespace vx::cli {

std::unique_ptr<ai::BackendRecord> open_replay_backend(const std::shared_ptr<ai::ReplayState>& s) {
  return std::make_unique<ai::BackendRecord>(ai::ReplayBackend{s});
}

std::expected<ReplayFile, std::string> open_replay_file(const core::ProviderRow* row,
                                                       bool use_row_wire, const std::string& path) {
  std::optional<ai::Wire> wire;
  if (row != nullptr && use_row_wire) wire = row->wire;
  auto state = ai::ReplayState::open_scenario(path, wire);
  if (!state) return std::unexpected(state.error());
  ReplayFile f;
  f.wire = (*state)->wire();
  f.state = *state;
  f.backend = open_replay_backend(f.state);
  // The answers are consumed in file order across model switches: every
  // backend the factory opens shares this state.
  f.factory = [state = f.state](const core::ModelChoice&)
      -> std::expected<std::unique_ptr<ai::BackendRecord>, std::string> {
    return open_replay_backend(state);
  };
  return f;
}

}  // namespace vx::cli
