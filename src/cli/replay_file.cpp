// Cutting a scenario into answers is the transport's; this module fixes the
// dialect and hands one shared state to every backend of the run.
#include "cli/replay_file.h"

#include <cstring>

#include "platform/files.h"

namespace vx::cli {

std::unique_ptr<ai::BackendRecord> open_replay_backend(const std::shared_ptr<ai::ReplayState>& s) {
  return std::make_unique<ai::BackendRecord>(ai::ReplayBackend{s});
}

ReplayFile read_replay_file(const core::ProviderRow* row, bool use_row_wire, std::string text) {
  const ai::Wire wire =
      (row != nullptr && use_row_wire) ? row->wire : ai::replay_wire_from_text(text);
  auto state = ai::ReplayState::from_scenario(std::move(text), wire);
  ReplayFile f;
  f.wire = wire;
  f.state = state;
  f.backend = open_replay_backend(state);
  // The answers are consumed in file order across model switches: every
  // backend the factory opens shares this state.
  f.factory = [state](const core::ModelChoice&)
      -> std::expected<std::unique_ptr<ai::BackendRecord>, std::string> {
    return open_replay_backend(state);
  };
  return f;
}

std::expected<std::string, std::string> read_scenario_text(const std::string& path) {
  auto text = platform::read_file_text(path);
  if (!text) return std::unexpected(path + ": " + std::strerror(text.error().sys_errno));
  return std::move(*text);
}

}  // namespace vx::cli
