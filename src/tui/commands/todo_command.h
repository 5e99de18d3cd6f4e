// /todo: the person's edits of the shared todo list from the input line,
// through the list's own merge so that the model and the person keep one
// list under the same rules.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// The first word (up to white space) and the rest, trimmed.
struct WordAndRest {
  std::string_view word;
  std::string_view rest;
};
[[nodiscard]] WordAndRest split_first_word(std::string_view text);

}  // namespace vx::tui
