// The settings.toml writer: the managed key block and the per-model tables in
// their fixed order and forms. Nothing here touches the disk; the parser reads
// the output back unchanged.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/settings/record.h"

namespace vx::core {

// The head line of a freshly written file.
inline constexpr std::string_view kSettingsHead = "# vexmoor: session settings\n";
// Blank line, comment and header before each table the writer appends.
inline constexpr std::string_view kEffortsIntro =
    "\n# the effort level per model; the key is the model name without the account\n[efforts]\n";
inline constexpr std::string_view kWindowsIntro =
    "\n# the context window per model in tokens, as named by `/context window`\n[windows]\n";
inline constexpr std::string_view kNamesIntro =
    "\n# your own names of accounts, shown beside their addresses in /accounts\n[names]\n";

// The 50 keys the system writes (and rewrites in place), in block order.
[[nodiscard]] std::span<const std::string_view> managed_settings_keys();
[[nodiscard]] bool is_managed_settings_key(std::string_view key);

// Appends the `key = value` lines of every managed key the record sets.
void settings_write(std::string& out, const Settings& s);
// A whole new file: head line, key block, then the tables that have entries.
[[nodiscard]] std::string settings_render(const Settings& s);

// The entry lines of one table (no comment, no header), skipping invalid entries.
void write_efforts_table(std::string& out, std::span<const EffortEntry> entries);
void write_windows_table(std::string& out, std::span<const WindowEntry> entries);
void write_names_table(std::string& out, std::span<const NameEntry> entries);

// The table's comment and header then its entries, under the render's conditions
// (efforts and windows: at least one valid entry; names: any entry).
void append_efforts_section(std::string& out, std::span<const EffortEntry> entries);
void append_windows_section(std::string& out, std::span<const WindowEntry> entries);
void append_names_section(std::string& out, std::span<const NameEntry> entries);

// "off" for 0, else hours "h", minutes "m" or seconds "s", the largest unit that divides.
[[nodiscard]] std::string duration_word(uint32_t seconds);
// Whole dollars, then "." and two digits when the cents are not zero.
[[nodiscard]] std::string money_text(uint32_t cents);

}  // namespace vx::core
