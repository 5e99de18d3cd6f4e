// The model part of a model choice: the canonical name under which the
// per-model settings tables keep their entries.
#pragma once

#include <string_view>

#include "ai/effort.h"

namespace vx::core {

struct ChoiceModel {
  std::string_view model;  // borrows the argument
  ai::EffortLevel level = ai::EffortLevel::None;
};

// The text before the last '@' (the whole text without one); when the account's
// provider (its text before the first '/') is exactly `antigravity`, an effort
// suffix is split off the model and its level returned. Never fails.
[[nodiscard]] ChoiceModel split_choice_model(std::string_view choice);

// The account of a choice: the text after its last '@', blanks trimmed; empty
// without one. Borrows the argument.
[[nodiscard]] std::string_view choice_account(std::string_view choice);

}  // namespace vx::core
