// Loading settings.toml: the lenient load every run uses, and the checked load
// of the interactive session that rejects broken syntax and names every key or
// table line whose value it does not accept.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/record.h"

namespace vx::core {

inline constexpr std::string_view kSettingsFileName = "settings.toml";
// The most settings.toml may hold: a hand-written file is a few kilobytes.
inline constexpr std::size_t kSettingsFileBytes = std::size_t{4} << 20;

enum class SettingsProblemKind : uint8_t {
  Value = 0,    // the value of a top-level key is not accepted
  Efforts = 1,  // an [efforts] line
  Windows = 2,  // a [windows] line
  Names = 3,    // a [names] line
  Levels = 4,   // a [levels] line
  File = 5,     // the whole file is rejected: broken syntax or a read error
};

struct SettingsProblem {
  SettingsProblemKind kind = SettingsProblemKind::Value;
  std::string key;    // the top-level key, or the table line's key prepared; unused for File
  std::string text;   // what is wrong, a phrase for the person
  uint32_t line = 0;  // 1-based; 0 when there is none (a read error)
  friend bool operator==(const SettingsProblem&, const SettingsProblem&) = default;
};

enum class SettingsLoadKind : uint8_t { Loaded, Rejected, Missing };

// Loaded: the record and the problems of kinds 0-4 in line order (maybe none).
// Rejected: exactly one problem of kind File; the caller keeps its settings.
// Missing: there is no file.
struct SettingsLoad {
  SettingsLoadKind kind = SettingsLoadKind::Missing;
  Settings settings;
  std::vector<SettingsProblem> problems;
};

// The whole text of dir/settings.toml; empty on any failure (missing,
// unreadable, not UTF-8).
[[nodiscard]] std::string settings_read_text(const std::filesystem::path& dir);
// The text; nothing when the file does not exist; the read error's description
// otherwise (also for text that is not UTF-8).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> settings_read_file(
    const std::filesystem::path& dir);

// The all-unset record without a directory, else the lenient parse of the file.
[[nodiscard]] Settings load_settings(const std::optional<std::filesystem::path>& dir);
[[nodiscard]] SettingsLoad load_settings_checked(
    const std::expected<std::optional<std::string>, std::string>& read);

// The first syntax problem of the text (kind File).
[[nodiscard]] std::optional<SettingsProblem> check_settings_syntax(std::string_view text);
// A problem (kind Value) with one comment-stripped, trimmed top-level line.
[[nodiscard]] std::optional<SettingsProblem> check_settings_line(uint32_t line_number,
                                                                 std::string_view line);

// "settings.toml: line N: <text> — <consequence>" and, when further > 0,
// " (and N more line[s])".
[[nodiscard]] std::string format_settings_problem(const SettingsProblem& p, size_t further);

// What a run says at its start of the file it took leniently: the first problem a checked
// load finds and how many more there are, worded for a start (a value not taken is unset,
// not kept from an earlier read); none without a directory, a file or a problem. Every front
// end says this one text, so no line of the file is dropped in silence.
[[nodiscard]] std::optional<std::string> settings_start_notice(
    const std::optional<std::filesystem::path>& dir);

// The first 40 characters (Unicode scalar values) of the text.
[[nodiscard]] std::string_view cut_to_40_chars(std::string_view text);

}  // namespace vx::core
