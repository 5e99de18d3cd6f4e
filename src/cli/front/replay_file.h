// The --replay scenario file: recorded model answers that stand in for the
// network, and the backend factory through which a model picked during a
// replayed session opens its backend on the same answers.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "ai/transport/replay.h"
#include "ai/dialects/wire.h"
#include "core/accounts/account.h"
#include "core/providers/providers.h"

namespace vx::cli {

// Opens a new model backend for a picked model or account.
using BackendFactory = std::function<std::expected<std::unique_ptr<ai::BackendRecord>, std::string>(
    const core::ModelChoice& choice)>;

struct ReplayFile {
  std::unique_ptr<ai::BackendRecord> backend;
  ai::Wire wire = ai::Wire::ChatCompletions;
  BackendFactory factory;
  // The shared state, for callers that look at the requests sent.
  std::shared_ptr<ai::ReplayState> state;
};

// `row` with `use_row_wire` fixes the dialect; otherwise the file's text
// tells it. The answers are read from the file as they are asked for.
// Fails with "{path}: {reason}".
[[nodiscard]] std::expected<ReplayFile, std::string> open_replay_file(const core::ProviderRow* row,
                                                                      bool use_row_wire,
                                                                      const std::string& path);

// The backend of a model picked during a replayed session: same answers,
// same request list.
std::unique_ptr<ai::BackendRecord> open_replay_backend(const std::shared_ptr<ai::ReplayState>& s);

}  // namespace vx::cli
