// One subagent of the running turn's `task` calls as the interface keeps it,
// and the session's list of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace vx::tui {

struct SubagentEntry {
  std::string id;           // the `task` call's id
  std::string type;         // the subagent type ("general", "explore", "advisor", ...)
  std::string description;  // what the model said it asked, in a few words
  std::uint8_t state = 0;   // below 2 running; 2 finished; 3 failed; 4 stopped
  std::optional<platform::MonoTime> started;
  std::optional<std::chrono::nanoseconds> ran;  // once ended
  std::string status;  // the call it runs now
  std::string last;    // the tail of what it wrote
  bool background = false;  // let go, or an advisor: it outlives the turn
};

// Oldest first; ended entries past a limit are dropped from the front.
struct SubagentList {
  std::vector<SubagentEntry> entries;
  std::uint64_t dropped = 0;
};

}  // namespace vx::tui
