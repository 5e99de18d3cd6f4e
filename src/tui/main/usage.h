// Usage bookkeeping of the interactive session: the spend of token use once
// its model's prices are known, and the warning that a long history will run
// without the provider's cache on another model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::tui {

// Token use waiting for its model's prices.
struct UsageRecord {
  std::string name;
  std::string model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t input_price = 0;
  std::uint64_t output_price = 0;
  bool priced = false;
};

struct UsageBook {
  std::optional<UsageRecord> own;  // the session's own use
  std::uint64_t spend = 0;         // saturating, in the prices' unit
  bool unpriced = false;
};

// A history of at least 20,000 input tokens: "the history is ≈ N thousand
// input tokens: …", N rounded to the nearest thousand; none below.
[[nodiscard]] std::optional<std::string> cache_warning(std::uint64_t history_input_tokens);

// The price line "NAME\tINPUT\tOUTPUT" (unsigned decimals) prices the own
// record when it is of this name and model: input price × (I − C) + output
// price × O + input price × C ÷ 10, cache reads C counted up to I. A line
// that does not read leaves the use unpriced (and says so when tokens were
// used). False when the record is not of this name and model.
bool add_usage_cost(UsageBook& book, std::string_view model, std::string_view price_line);

}  // namespace vx::tui
