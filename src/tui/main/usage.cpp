// The count is rounded to the nearest thousand; a count near the largest
// number stops there rather than wrap.
#include "tui/main/usage.h"

#include <limits>

#include "core/lang/lang.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::uint64_t kCacheWarningTokens = 20'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

}  // namespace

std::optional<std::string> cache_warning(std::uint64_t history_input_tokens) {
  if (history_input_tokens < kCacheWarningTokens) return std::nullopt;
  std::string out(core::translate("the history is ≈ "));
  push_decimal(add(history_input_tokens, 500) / 1000, out);
  out += core::translate(" thousand input tokens: ");
  out += core::translate("the first turn on another model");
  out += core::translate(" will run with no cache — /compact ");
  out += core::translate("before the change ");
  out += core::translate("will shorten the input");
  return out;
}

}  // namespace vx::tui
