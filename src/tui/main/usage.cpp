// Cache reads cost a tenth of fresh input, as the providers bill them; every
// sum saturates rather than wraps.
#include "tui/main/usage.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/lang/lang.h"
#include "tui/term/fold.h"
#include "tui/term/select.h"

namespace vx::tui {
namespace {

constexpr std::uint64_t kCacheWarningTokens = 20'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}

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

bool add_usage_cost(UsageBook& book, std::string_view model, std::string_view price_line) {
  const std::size_t t1 = price_line.find('\t');
  const std::string_view name = price_line.substr(0, t1);
  if (!book.own || book.own->model != model || book.own->name != name) return false;
  UsageRecord& r = *book.own;
  std::optional<std::uint64_t> in, out;
  if (t1 != std::string_view::npos) {
    const std::string_view rest = price_line.substr(t1 + 1);
    const std::size_t t2 = rest.find('\t');
    if (t2 != std::string_view::npos) {
      in = read_decimal(rest.substr(0, t2));
      out = read_decimal(rest.substr(t2 + 1));
    }
  }
  r.priced = true;
  const std::uint64_t i = std::exchange(r.input, 0);
  const std::uint64_t o = std::exchange(r.output, 0);
  const std::uint64_t c = std::min(std::exchange(r.cache_read, 0), i);
  if (!in || !out || (*in == 0 && *out == 0)) {
    if (i + o != 0) book.unpriced = true;
    return true;
  }
  r.input_price = *in;
  r.output_price = *out;
  std::uint64_t cost = add(mul(*in, i - c), mul(*out, o));
  cost = add(cost, mul(*in, c) / 10);
  book.spend = add(book.spend, cost);
  return true;
}

}  // namespace vx::tui
