// The parent's reading of a subagent's JSON lines: each line becomes one event of the child
// or nothing. Lines that are not events (bad UTF-8, not an object, an unknown type, a
// missing key) are dropped without a word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/turn/event.h"

namespace vx::cli {

struct ChildEvent {
  enum class Kind : uint8_t { Turn, Text, Error, End };
  Kind kind = Kind::Turn;
  core::TurnEvent event;  // Turn
  std::string text;       // Text: a piece of the answer; Error: the message
};

// Nesting deeper than this many `nested` wrappers gives nothing.
inline constexpr size_t kMaxChildNesting = 16;

[[nodiscard]] std::optional<ChildEvent> parse_subagent_event(std::string_view line,
                                                             size_t depth = 0);

}  // namespace vx::cli
