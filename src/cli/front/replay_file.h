// The --replay scenario file: recorded model answers that stand in for the
// network. A model picked during a replayed session reads on in the same
// answers (`open_picked_backend`, cli/run/backend_open.h).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "ai/backend.h"
#include "ai/dialects/wire.h"
#include "ai/transport/replay.h"
#include "core/providers/providers.h"

namespace vx::cli {

struct ReplayFile {
  std::unique_ptr<ai::BackendRecord> backend;
  ai::Wire wire = ai::Wire::ChatCompletions;
  // The shared state: what later picks read on in, and what tests look at.
  std::shared_ptr<ai::ReplayState> state;
};

// `row` with `use_row_wire` fixes the dialect; otherwise the file's text
// tells it. The answers are read from the file as they are asked for.
// Fails with "{path}: {reason}".
[[nodiscard]] std::expected<ReplayFile, std::string> open_replay_file(const core::ProviderRow* row,
                                                                      bool use_row_wire,
                                                                      const std::string& path);

}  // namespace vx::cli
