// The running turn's spend as the App holds it (tui/transcript/turn_lines.h
// writes the usage line from it).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/session/signature.h"
#include "platform/clock.h"

namespace vx::tui {

// The running turn's spend beyond its token counts, gathered from its steps.
struct TurnSpend {
  std::vector<core::session::SignatureModel> models;  // empty: the current model alone
  std::uint64_t thinking = 0;
  std::optional<std::uint64_t> cost;  // 10^-12 dollars; none when no step priced itself
  bool cost_partial = false;
  // The tokens of the steps that came without a cost, left for the model's
  // list price.
  std::optional<core::session::PricedUsage> unpriced;
  // The time the model spent writing (first streamed piece to the step's
  // end), the base of the speed figure.
  std::chrono::nanoseconds writing{};
  std::optional<platform::MonoTime> writing_since;
  // What a long turn's closing line counts when it has no usage to show.
  std::uint32_t steps = 0;
  std::vector<std::string> changed_files;
};

}  // namespace vx::tui
