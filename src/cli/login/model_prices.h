// The providers' many ways of stating reasoning efforts and prices, read into the two
// numbers the model catalogue keeps: the effort bit set and the prices per million tokens
// (millionths of a dollar). Each reader takes the cursor at a value and leaves it after it;
// a failure is malformed JSON, a value of the wrong kind is skipped and reads as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"

namespace vx::cli {

// The next byte after blanks, '\0' at the end; nothing but blanks is consumed.
[[nodiscard]] char json_peek(json::JsonCursor& c);
// A string's decoded text, or none (the value skipped) for a value of another kind.
[[nodiscard]] json::JsonResult<std::optional<std::string>> string_or_skip(json::JsonCursor& c);

// Bit 7: the answer stated the efforts at all.
inline constexpr uint64_t kEffortsStated = 0x80;

// none 65, minimal/low 2, medium 4, high 8, xhigh 16, max 32; any other word 0.
[[nodiscard]] uint64_t effort_word_bit(std::string_view word);
// An array of words: the OR of their bits, no marker bits.
[[nodiscard]] json::JsonResult<uint64_t> read_effort_words(json::JsonCursor& c);
// {"supported_efforts":[...],"mandatory":bool}
[[nodiscard]] json::JsonResult<uint64_t> read_reasoning_object(json::JsonCursor& c);
// [{"value"|"effort": word}, ...]
[[nodiscard]] json::JsonResult<uint64_t> read_effort_level_objects(json::JsonCursor& c);
// {"effort":{word:{"supported":bool}}, "reasoning_effort":[...]}
[[nodiscard]] json::JsonResult<uint64_t> read_effort_capabilities(json::JsonCursor& c);
// {"supported_levels":[...]}
[[nodiscard]] json::JsonResult<uint64_t> read_effort_entry(json::JsonCursor& c);

// A decimal text (optionally quoted) times 10^12; 0 when it is not plain digits with at
// most one point, or does not fit. Integer arithmetic only, so equal texts give equal prices.
[[nodiscard]] uint64_t price_text_value(std::string_view text);
// {"prompt"|"completion": per token, "input"|"output": per million}: (input, output).
[[nodiscard]] json::JsonResult<std::pair<uint64_t, uint64_t>> read_pricing(json::JsonCursor& c);
// Cloudflare: [{"unit":"per M input tokens","price":0.27}, ...]
[[nodiscard]] json::JsonResult<std::pair<uint64_t, uint64_t>> read_cloudflare_prices(
    json::JsonCursor& c);

// What one Cloudflare model property gives.
struct CloudflareProperty {
  uint64_t input = 0, output = 0, windows = 0, efforts = 0;
  bool images = false;
  bool set_prices = false, set_images = false, set_windows = false, set_efforts = false;
  bool function_calling = false;
};
[[nodiscard]] json::JsonResult<CloudflareProperty> read_cloudflare_property(json::JsonCursor& c);

}  // namespace vx::cli
