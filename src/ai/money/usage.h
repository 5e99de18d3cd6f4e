// Token counts of one reply in one shape for every dialect, the dialects' usage
// readers, and the merge rule the reply collector applies to snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/json.h"

namespace vx::ai {

struct Usage {
  std::optional<uint64_t> cost;  // in 10^-12 dollars; only the Anthropic reader sets it
  uint64_t input = 0;            // all input tokens, cached ones included
  uint64_t output = 0;           // thinking included
  uint64_t thinking = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
  uint64_t web_search_requests = 0;
  bool output_unmetered = false;
  bool cost_partial = false;

  bool is_zero() const { return *this == Usage{}; }
  friend bool operator==(const Usage&, const Usage&) = default;
};

inline uint64_t sat_add(uint64_t a, uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}

// Each count becomes the larger of the two, cost the larger of those present,
// the flags are ORed: running totals never lower a count.
void merge_usage(Usage& into, const Usage& snapshot);

// The spend of separate exchanges together: counts and costs are added
// (saturating), the flags ORed.
void add_usage(Usage& into, const Usage& part);

// Shared small readers of the dialect decoders.
// A JSON integer (negative taken as 0) or null (0).
[[nodiscard]] json::JsonResult<uint64_t> read_count_or_null(json::JsonCursor& c);
// A string, or none for null.
[[nodiscard]] json::JsonResult<std::optional<json::JsonStr>> read_string_or_null(
    json::JsonCursor& c);
// The same, scanning a word at a time: for long texts.
[[nodiscard]] json::JsonResult<std::optional<json::JsonStr>> scan_string_or_null(
    json::JsonCursor& c);
// A string, or the empty text for null.
[[nodiscard]] json::JsonResult<json::JsonStr> read_string_or_empty(json::JsonCursor& c);

// The usage readers of the dialects: the raw JSON of a usage object.
[[nodiscard]] json::JsonResult<Usage> decode_anthropic_usage(std::string_view raw);
[[nodiscard]] json::JsonResult<Usage> decode_chat_usage(std::string_view raw);
[[nodiscard]] json::JsonResult<Usage> decode_gemini_usage(std::string_view raw);
// The "usage" object inside a Responses "response" object.
[[nodiscard]] json::JsonResult<Usage> decode_responses_usage(json::JsonCursor& c);

}  // namespace vx::ai
