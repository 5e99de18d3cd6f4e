// The plan-usage refresh table of the interface: per account, when its usage is due to be
// fetched again, whether a fetch runs or failed, and the one-line texts of the readings.
// Owned by the interface thread alone; keeps no thread and sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits/limit_table.h"
#include "platform/clock.h"

namespace vx::core {

// The latest fetched usage of an account; this table reads only its name and time.
struct PlanUsageReading {
  std::string account;
  uint64_t fetched_at = 0;  // Unix seconds
};

struct PlanUsageText {
  std::string account;
  std::string line;  // one line, safe for the terminal
  uint64_t stamp = 0;
};

struct PlanUsageEntry {
  std::string account;
  std::optional<platform::MonoTime> last_attempt;
  std::optional<platform::MonoTime> requested;
  bool in_flight = false;
  bool stopped = false;
  bool slow = false;
  // Bit 0: the current account; bits 1-3: followed closely; bit 4: followed loosely.
  uint8_t watch = 0;
  uint8_t failures = 0;  // consecutive, at most 8
};

struct PlanUsageState {
  std::vector<PlanUsageReading> readings;
  std::vector<PlanUsageText> texts;
  std::vector<PlanUsageEntry> entries;
};

// How far ahead a periodic refresh counts.
struct PlanUsageHorizon {
  enum class Kind : uint8_t { Instant, Unbounded, Off } kind = Kind::Unbounded;
  platform::MonoTime until{};
};

PlanUsageEntry& plan_usage_entry(PlanUsageState& state, std::string_view account);
std::optional<platform::MonoTime> plan_usage_poll(const PlanUsageEntry& entry,
                                                  platform::MonoTime now, uint64_t base_seconds,
                                                  const PlanUsageHorizon& horizon);
void set_plan_usage_text(PlanUsageState& state, std::string_view account, std::string_view text,
                         uint64_t stamp);
// `wall_now` is the system clock in Unix seconds, none when it cannot be read.
void schedule_plan_usage(PlanUsageState& state, std::string_view current, platform::MonoTime now,
                         uint64_t base_seconds, bool wanted, std::optional<uint64_t> wall_now);

// The figures a balance answer carries after its readable text: a line that
// starts with the record separator and "usage", then tab-led fields.
inline constexpr std::string_view kUsageLineMark = "\x1eusage";

// The fields read here; the others (the account's identity) are skipped.
struct UsageFields {
  std::string money;                 // m=: "… left", or "… spent" when no balance is known
  std::string spent;                 // s=: "… spent" beside a balance
  std::optional<uint32_t> resets;    // r=: the plan's limit resets left
  std::vector<LimitWindow> windows;  // w=, in the provider's order
};

// The readable message before the usage line, and the line's fields when it has one.
struct UsageAnswer {
  std::string_view message;
  std::optional<UsageFields> fields;
};
[[nodiscard]] UsageAnswer split_usage_answer(std::string_view text);

// An account's usage was read: its windows replace the limit table's, its
// refresh entry is settled, and the reading's time is kept for the scheduler.
void take_usage_reading(PlanUsageState& state, LimitTable& table, std::string_view account,
                        const UsageFields& fields, platform::MonoTime now, uint64_t wall_now);

}  // namespace vx::core
