// The balance or usage reading of one provider answer (BalanceReport), the readers of each
// provider's answer shape, the small JSON helpers they share, and the one-line text of a
// report. Readers never fail: what they cannot read stays absent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/money/money.h"

namespace vx::ai {

struct UsageLine {
  enum class Kind : uint8_t { Counts, Percent } kind = Kind::Percent;
  uint64_t used = 0, limit = 0;  // Counts only
  std::optional<uint64_t> resets_at;
  std::string label;
  uint32_t permille = 0;  // 0..1000
  friend bool operator==(const UsageLine&, const UsageLine&) = default;
};

struct MonthItem {
  std::string name;
  MoneyAmount amount;
};

struct BalanceReport {
  std::vector<UsageLine> usage_lines;
  std::vector<MonthItem> month_items;
  std::optional<uint32_t> limit_resets;
  std::optional<MoneyAmount> left, spent, ceiling, grant;
  std::optional<bool> spendable;
  bool empty() const {
    return usage_lines.empty() && month_items.empty() && !limit_resets && !left && !spent &&
           !ceiling && !grant && !spendable;
  }
};

// The value's raw text as UTF-8, trimmed, with one pair of surrounding quotes taken off.
std::optional<std::string_view> unquote_json_text(std::string_view raw);
// The value texts of up to three members of the top-level object (the later member wins).
std::vector<std::optional<std::string>> read_json_fields(
    std::string_view json, std::initializer_list<std::string_view> names);
// The raw text of an object member of the top-level object (the last one); none when the
// answer's "success"/"Success" member is false or not a boolean.
std::optional<std::string_view> json_object_member(std::string_view json, std::string_view key);

BalanceReport parse_openrouter_key(std::string_view body);
BalanceReport parse_saffrine_usage(std::string_view body);
BalanceReport parse_anthropic_usage(std::string_view body);
// One usage window as `claude` words it: `utilization` a share from 0 to 1, `resetsAt` Unix
// seconds. None without a readable utilization; a negative or unreadable reset is unknown.
struct ClaudeWindow {
  double utilization = 0;
  std::optional<int64_t> resets_at;
};
std::optional<ClaudeWindow> read_claude_window(std::string_view object);
// The `rate_limits` object of a `claude` usage answer: one member per window, by name.
BalanceReport parse_claude_rate_limits(std::string_view rate_limits);
BalanceReport parse_kimi_usage(std::string_view body);
BalanceReport parse_cursor_usage(std::string_view body);
BalanceReport parse_openai_usage(std::string_view body);
BalanceReport parse_deepseek_balance(std::string_view body);
BalanceReport parse_moonshot_balance(std::string_view body);
// (code, windows reset) of a limit-reset answer; none without "code".
std::optional<std::pair<std::string, uint32_t>> parse_limit_reset_answer(std::string_view body);

// "cny" or "usd" in any case; none for any other code.
std::optional<Currency> parse_currency_code(std::string_view code);
// "86400" -> "1d", 18000 -> "5h", 90 -> "90s".
std::string duration_label(uint64_t seconds);
// One line for the person; `now` places the resets.
std::string format_balance(const BalanceReport& report, uint64_t now);

}  // namespace vx::ai
