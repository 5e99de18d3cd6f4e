// The usage-limit table: what the process knows of each account's plan limits (the window
// an answer reported, the windows the usage display fetched, cooldowns after a usage
// limit, holds and refused-credential marks), and the pool-cooldowns file that lets
// cooldowns outlive the process. Plus the small readers of reset times in failure texts
// and the coarse wait text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/money/limits.h"

namespace vx::core {

// Times are Unix seconds; "used" is in tenths of a percent (1000 = spent).

struct LimitWindow {
  std::optional<uint64_t> reset;  // when the window starts again, if known
  std::string label;
  uint16_t used = 0;
  friend bool operator==(const LimitWindow&, const LimitWindow&) = default;
};

struct LimitEntry {
  uint8_t header_state = 2;  // 0 window without known reset, 1 with one, 2 none known
  uint64_t header_reset = 0;
  uint32_t header_length = 0;  // seconds
  uint16_t header_used = 0;
  std::string account;
  std::vector<LimitWindow> windows;
  uint64_t windows_at = 0;
  uint64_t limited_until = 0;  // 0: never limited
  uint64_t limited_at = 0;
  uint64_t hits = 0;
  uint64_t hold_until = 0;
  uint8_t mark = 0;  // 1: the credential was refused
  // The plan's limit resets left and the provider's money and spend texts (empty when
  // none), as the last usage reading named them.
  std::optional<uint32_t> resets;
  std::string money, spent;
};

struct LimitStatus {
  std::optional<uint64_t> reset;
  std::string label;
  uint16_t used = 0;
  friend bool operator==(const LimitStatus&, const LimitStatus&) = default;
};

// The plan-window part of an answer's rate-limit reading.
struct LimitReading {
  bool window = false;
  std::optional<uint64_t> remaining;
  std::optional<uint64_t> limit;
  uint32_t length = 0;
  ai::ResetKind reset_kind = ai::ResetKind::Unset;
  uint32_t reset_after = 0;
  uint64_t reset_at = 0;
};
// The plan window of an answer's headers (window-based sources only).
LimitReading limit_reading_from(const ai::RateLimitHeaders& headers);

// Thread-safe: every operation takes the table's mutex for its reads and writes of entries;
// the cooldown file's mutex is taken first when both are held. Entries are created by
// writing operations only and never removed.
class LimitTable {
 public:
  // (limited, until): limited when `now` is before the account's cooldown end.
  std::pair<bool, uint64_t> account_limited_until(std::string_view name, uint64_t now) const;
  uint8_t account_limit_mark(std::string_view name) const;
  void set_limit_mark(std::string_view name);
  void clear_limit_mark(std::string_view name);
  void hold_account_until(std::string_view name, uint64_t time);
  std::optional<LimitStatus> account_limit_status(std::string_view name, uint64_t now) const;
  void record_limit_headers(std::string_view name, const LimitReading& reading, uint64_t now);
  void set_account_windows(std::string_view name, std::vector<LimitWindow> windows,
                           uint64_t recorded_at);
  void set_account_plan(std::string_view name, std::optional<uint32_t> resets,
                        std::string_view money, std::string_view spent);
  // Sets a cooldown and, once the file's path is known, rewrites pool-cooldowns.
  void set_account_cooldown(std::string_view name, uint64_t until, uint64_t now);
  // Loads still-running cooldowns of `data_dir`/pool-cooldowns and remembers the path.
  void load_pool_cooldowns(const std::filesystem::path& data_dir, uint64_t now);
  // A copy of the account's entry, if it has one.
  std::optional<LimitEntry> entry(std::string_view name) const;
  // Copies of every entry, in order of creation.
  std::vector<LimitEntry> entries() const;

 private:
  LimitEntry& entry_for(std::string_view name);         // REQUIRES: mu_ held
  const LimitEntry* find(std::string_view name) const;  // REQUIRES: mu_ held

  mutable std::mutex mu_;
  std::vector<LimitEntry> entries_;            // guarded by mu_, in order of creation
  std::mutex path_mu_;                         // taken before mu_ when both are held
  std::optional<std::filesystem::path> path_;  // guarded by path_mu_
};

// The process-wide table.
LimitTable& limit_table();

// The lines of a pool-cooldowns file: (account, until) in file order; empty when unreadable.
std::vector<std::pair<std::string, uint64_t>> parse_pool_cooldowns(
    const std::filesystem::path& path);

// The number after `key` (searched as plain text, first occurrence), a colon and blanks.
std::optional<uint64_t> number_after_key(std::string_view text, std::string_view key);
// "resets_at", else now plus "resets_in_seconds", from a failure text.
std::optional<uint64_t> reset_time_from_text(std::string_view text, uint64_t now);
// Seconds to wait before the account may be asked again.
std::optional<uint64_t> limit_wait_seconds(std::optional<uint64_t> target, std::string_view text,
                                           uint64_t now);
// Appends "under a minute", "25m", "2h05m", "3d 4h" and the like.
void format_wait_coarse(uint64_t seconds, std::string& out);
std::string wait_coarse(uint64_t seconds);

// Unix seconds from the system clock; 0 before 1970.
uint64_t now_system_time();

}  // namespace vx::core
