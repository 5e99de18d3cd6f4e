// One `initialize` exchange with a fresh `claude` child: what account it is signed in to
// and which models it offers, for `auth models claude-code` and the catalogue refresh.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/claude_code/models.h"
#include "core/claude_code/turn.h"

namespace vx::core {

struct ClaudeInitReport {
  claude_code::InitAccount answer;
  std::optional<std::vector<ClaudeModel>> models;
  size_t model_count = 0;  // elements of the `models` array, read or not
};

[[nodiscard]] claude_code::ClaudeResult<ClaudeInitReport> claude_init_exchange(
    const claude_code::ClaudeSettings& settings,
    std::chrono::nanoseconds silence = std::chrono::seconds(20));

}  // namespace vx::core
