// The lines `agy` writes on its standard output, read in place into records: a piece of
// the answer, a tool it runs, a subagent's log, the end of the turn. Texts stay escaped:
// they are views into the line, spliced unchanged into the stream events.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vx::core::agy {

enum class AgyRecordKind : uint8_t { SubagentLog, Text, ToolStep, Completed, Failed, Nothing };

struct AgyRecord {
  AgyRecordKind kind = AgyRecordKind::Nothing;
  std::string_view text;    // Text: the answer; Failed: the error; SubagentLog: the address
  bool has_escapes = false;  // of `text`, for the two that are decoded later
  std::string_view name;    // ToolStep: the tool; SubagentLog: the role
  std::string_view detail;  // ToolStep
  uint64_t input = 0, output = 0, cache_read = 0, thinking = 0;  // Completed
};

[[nodiscard]] std::expected<AgyRecord, std::string> parse_agy_step_update(std::string_view step);
[[nodiscard]] std::expected<AgyRecord, std::string> parse_agy_result(std::string_view result);
// One short raw detail of a tool's arguments, or empty.
[[nodiscard]] std::expected<std::string_view, std::string> tool_info_summary(
    std::string_view info);
[[nodiscard]] std::expected<std::string_view, std::string> tool_args_summary(
    std::string_view args);
// A thinking delta of content block 1 made of raw pieces, left in `out`.
void agy_thinking_event(std::string& out, std::initializer_list<std::string_view> pieces);

}  // namespace vx::core::agy
