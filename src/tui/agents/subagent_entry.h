// One subagent of the running turn's `task` calls as the interface keeps it,
// and the session's list of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/money/usage.h"
#include "platform/clock.h"

namespace vx::tui {

// A checker's verdict on a subagent's call, waiting for the call's start.
struct SubagentVerdict {
  std::string id;       // the call's id
  std::string chip;     // " √ auto approved · "
  std::string checker;  // " · [model]: reason"
};

struct SubagentEntry {
  std::string id;           // the `task` call's id
  std::string type;         // the subagent type ("general", "explore", "advisor", ...)
  std::string description;  // what the model said it asked, in a few words
  std::string prompt;       // what it was asked, bounded
  std::uint8_t state = 0;   // 0 running; 1 stopping; 2 finished; 3 failed; 4 stopped
  std::optional<platform::MonoTime> started;
  std::optional<std::chrono::nanoseconds> ran;  // once ended
  std::string status;  // the call it runs now
  std::string last;    // the tail of what it wrote
  bool background = false;  // let go, or an advisor: it outlives the turn
  // What it did, one row per step, oldest first; the rows dropped from the front.
  std::vector<std::string> steps;
  std::uint64_t dropped_steps = 0;
  std::uint8_t last_row_kind = 2;  // the newest step row: 0 thinking, 1 text, 2 anything else
  std::vector<SubagentVerdict> verdicts;
  std::string answer;  // its answer, or why it ended; bounded
  ai::Usage usage;     // what its model steps spent
  std::optional<std::uint64_t> shown_cost;  // in the signatures' unit
  std::uint32_t step_count = 0;
  std::uint32_t approvals = 0;  // calls the checker or a cached verdict let through
};

// Oldest first; ended entries past a limit are dropped from the front.
struct SubagentList {
  std::vector<SubagentEntry> entries;
  std::uint64_t dropped = 0;
  std::optional<std::uint64_t> shown;  // the number the subagent window was last opened on
};

}  // namespace vx::tui
