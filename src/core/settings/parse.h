// The settings.toml parser: a small line-based subset of TOML read into a
// Settings record. It never fails: a line or value it does not accept changes
// nothing (or unsets that key), and later lines override earlier ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings/record.h"

namespace vx::core {

// The state carried from line to line.
enum class LineState : uint8_t {
  Top = 0,
  Rotation = 1,  // inside an open `rotation` array
  Fallback = 2,  // inside an open `fallback` array
  Efforts = 3,
  Windows = 4,
  Names = 5,
  Levels = 6,
  Ship = 7,
  Other = 8,  // any other section
};

[[nodiscard]] Settings settings_parse(std::string_view text);

// One comment-stripped, trimmed top-level line into `s`; answers Rotation or
// Fallback when the line opens an array it does not close, else Top.
LineState settings_parse_key(Settings& s, std::string_view line);

// The lines of a text: split at line feeds, a carriage return before a line feed
// dropped; the piece after the last line feed only when it is not empty.
[[nodiscard]] std::vector<std::string_view> settings_lines(std::string_view text);

// A `search` array spread over several lines, starting at lines[i] in the top
// state: the raw lines joined with line feeds, the logical line (the stripped,
// trimmed pieces joined with spaces) and the number of lines taken after the
// first. Nothing when lines[i] does not open such an array.
struct JoinedLine {
  std::string raw;
  std::string logical;
  size_t taken = 0;
};
[[nodiscard]] std::optional<JoinedLine> split_settings_line(LineState state,
                                                            std::span<const std::string_view> lines,
                                                            size_t i);

// Cut at the first '#' outside double quotes (no escapes; single quotes do not protect).
[[nodiscard]] std::string_view strip_toml_comment(std::string_view line);
// The state a header line `[name]` leads to.
[[nodiscard]] LineState settings_section(std::string_view header);

// Unicode white space trimmed at both ends.
[[nodiscard]] std::string_view settings_trim(std::string_view text);
// Trimmed, then every double quote at the start and end removed, trimmed again.
[[nodiscard]] std::string_view prepare_value(std::string_view value);

// Table lines: a comment-stripped, trimmed line to its pair.
[[nodiscard]] std::optional<std::pair<std::string, EffortLevel>> read_efforts_line(
    std::string_view line);
[[nodiscard]] std::optional<std::pair<std::string, uint64_t>> read_windows_line(
    std::string_view line);
[[nodiscard]] std::optional<std::pair<std::string, std::string>> read_names_line(
    std::string_view line);
[[nodiscard]] std::optional<std::pair<std::string, uint8_t>> read_levels_line(
    std::string_view line);

// Value readers. Each takes the prepared value unless noted.
[[nodiscard]] std::optional<uint32_t> read_duration(std::string_view v);
[[nodiscard]] std::optional<uint64_t> read_size(std::string_view v);
[[nodiscard]] std::optional<uint32_t> read_scaled_decimal(std::string_view v, uint32_t scale);
[[nodiscard]] std::optional<uint32_t> read_money(std::string_view v);
// Takes the raw value: single-quoted taken as it stands, else prepared with
// doubled backslashes and \" unescaped. Nothing for an empty result.
[[nodiscard]] std::optional<std::string> parse_toml_text(std::string_view raw);
// A model choice in its written form; nothing when it holds a double quote or
// any of , = [ ] \ or does not parse.
[[nodiscard]] std::optional<std::string> parse_role_choice(std::string_view prepared);
// No double quote, ',', '=', '[', ']' or '\', and parse_model_choice accepts it.
[[nodiscard]] bool is_writable_choice(std::string_view choice);
// Takes the raw value; nothing when the value is invalid (the parser then stores Auto).
[[nodiscard]] std::optional<SearchChain> parse_search_chain(std::string_view raw);
// Takes the raw value.
[[nodiscard]] std::vector<std::string> parse_env_names(std::string_view raw);

}  // namespace vx::core
