// The model's `todo` tool: its JSON arguments read into steps, and the whole
// list it sends merged into the list in force so that the person's recent
// edits stand, with one line for the model saying what the list now holds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "core/todo/list.h"
#include "platform/clock.h"

namespace vx::core::todo {

// One step as the model sends it.
struct TodoUpdateItem {
  std::string text;                          // clipped; may be empty
  std::optional<std::vector<uint32_t>> after;  // none: no waits were sent
  std::optional<std::string> kind, agent, model;
  std::optional<uint32_t> id;
  std::optional<TodoState> state;
  std::optional<ai::EffortLevel> effort;
};

inline constexpr std::string_view kTooManySteps =
    "50 steps at most: fold the small ones into their headings";

// Reads the tool's arguments; the error is the sentence for the model.
[[nodiscard]] std::expected<std::vector<TodoUpdateItem>, std::string> parse_todo_tool_args(
    std::string_view arguments);

// Merges the model's whole list into `list` (its lock held by the caller).
// The answer, or the refusal that leaves the steps as they were.
[[nodiscard]] std::expected<std::string, std::string> apply_todo_update(
    TodoList& list, std::vector<TodoUpdateItem> update, platform::MonoTime now);

}  // namespace vx::core::todo
