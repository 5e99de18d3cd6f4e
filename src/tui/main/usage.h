// The warning that a long history will run without the provider's cache on
// another model, shown when the accounts window opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx::tui {

// A history of at least 20,000 input tokens: "the history is ≈ N thousand
// input tokens: …", N rounded to the nearest thousand; none below.
[[nodiscard]] std::optional<std::string> cache_warning(std::uint64_t history_input_tokens);

}  // namespace vx::tui
