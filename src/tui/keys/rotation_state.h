// The rotation walk's state kept in the App (the keys are in rotation.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace vx::tui {

struct RotationRecord {
  std::string model;    // in force before the burst's first step
  std::string account;
  std::optional<std::string> pending;  // the choice the burst reached, once known
  platform::MonoTime next_check{};
};

struct RotationState {
  std::optional<std::size_t> index;  // the walk's place; survives changes made elsewhere
  std::optional<RotationRecord> record;
  std::optional<std::string> awaited;  // the switch handed to the worker, not answered yet
  std::optional<std::string> previous;  // the model before the current one, "NAME@ACCOUNT"
  std::uint64_t noted_history = 0;      // the input tokens the first-turn note last named
};

}  // namespace vx::tui
