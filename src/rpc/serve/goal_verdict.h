// The verdict of a goal check as JSON members, shared by the JSON-RPC
// `session.progress` notification and the `goal` line of print mode, so both
// front ends report a check in the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/jsonw.h"

namespace vx::rpc {

// What the goal layer knows of one check. A small record of its own until the
// goal layer offers its check record.
struct GoalCheckRecord {
  enum class Verdict : uint8_t { Met, NotYet, Impossible };
  enum class By : uint8_t { Command, Checks, Judge };
  struct CommandRun {
    std::optional<int> exit;  // none when the command ended without one
    uint64_t took_ms = 0;
    uint64_t queued_ms = 0;
    std::string tail;
  };

  uint32_t turn = 0;
  Verdict verdict = Verdict::NotYet;
  By by = By::Checks;
  std::string judge_model;            // for By::Judge
  std::optional<CommandRun> command;  // when a check command ran
  std::optional<uint64_t> judge_ms;   // when the judge was asked
  std::string reason;
};

// Appends the members to an object the caller opened; never fails.
void write_goal_verdict_fields(const GoalCheckRecord& check, json::JsonWriter& w);

}  // namespace vx::rpc
