// What the App keeps of the advisor's calls: one record for each question under way, which
// its run's usage adds to, and the answers that wait for the running turn to end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ai/money/usage.h"
#include "platform/clock.h"

namespace vx::tui {

struct AdvisorCall {
  std::uint32_t number = 0;
  std::string model;   // the advisor's model choice, "MODEL@ACCOUNT"
  ai::Usage usage;     // what the call's run spent so far
  std::string footer;  // the usage line shown under the answer
  std::optional<platform::MonoTime> started;
};

// An answer held back while a turn runs; shown when the turn ends.
struct SignedBlock {
  std::string title;
  std::string body;
  std::string footer;
};

}  // namespace vx::tui
