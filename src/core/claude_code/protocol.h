// The lines exchanged with a `claude` child in its stream-json mode: decoding what the child
// writes, the member lookups used on its raw JSON, the blocks and tool lists written to it,
// and the kind of a failure text. Pure functions over text; no process is touched here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider_failure.h"
#include "json/json.h"
#include "json/jsonw.h"

// Propagates a JSON reader's error as the "does not read as JSON" failure.
#define CC_JSON(expr)                                                                \
  ({                                                                                 \
    auto&& cc_json_result_ = (expr);                                                 \
    if (!cc_json_result_) return std::unexpected(not_json(cc_json_result_.error())); \
    std::move(cc_json_result_).value();                                              \
  })
#define CC_JSON_VOID(expr)                                                           \
  do {                                                                               \
    auto&& cc_json_result_ = (expr);                                                 \
    if (!cc_json_result_) return std::unexpected(not_json(cc_json_result_.error())); \
  } while (0)

namespace vx::core::claude_code {

// A Claude Code failure is the backend's provider failure; the kinds under their own names.
using ClaudeTurnError = ai::ProviderFailure;
namespace ClaudeFailure {
inline constexpr ai::ProviderFailureKind SignIn = ai::ProviderFailureKind::SignIn;
inline constexpr ai::ProviderFailureKind Refused = ai::ProviderFailureKind::NoResign;
inline constexpr ai::ProviderFailureKind Credential = ai::ProviderFailureKind::Unauthorized;
inline constexpr ai::ProviderFailureKind UsageLimit = ai::ProviderFailureKind::PlanLimit;
inline constexpr ai::ProviderFailureKind Busy = ai::ProviderFailureKind::Unavailable;
inline constexpr ai::ProviderFailureKind Program = ai::ProviderFailureKind::Plain;
inline constexpr ai::ProviderFailureKind Other = ai::ProviderFailureKind::Quiet;
}  // namespace ClaudeFailure

template <class T>
using ClaudeResult = std::expected<T, ClaudeTurnError>;

[[nodiscard]] ClaudeTurnError claude_error(ai::ProviderFailureKind kind, std::string text);
// "claude: a line that does not read as JSON (KIND at byte N)", kind Program.
[[nodiscard]] ClaudeTurnError not_json(const json::JsonError& e);

// The kind of the first known phrase the lower-cased text holds, or none.
[[nodiscard]] std::optional<ai::ProviderFailureKind> classify_claude_text(std::string_view lower);
[[nodiscard]] std::string ascii_lower(std::string_view text);

enum class LineKind : uint8_t {
  StreamEvent,
  ControlRequest,
  ControlResponse,
  Result,
  RateLimit,
  AssistantError,
  SystemInit,
  Other
};

// One decoded line; the views point into the line.
struct ClaudeLine {
  LineKind kind = LineKind::Other;
  std::string_view raw;  // the event, request, rate_limit_info or response body
  bool has_raw = false;
  json::JsonStr request_id;
  std::optional<std::string_view> error_text;  // result: raw JSON; response: the error token
  std::optional<uint16_t> status;
  std::optional<std::string_view> model_usage;
  json::JsonStr error, api_error, version, type;
};

[[nodiscard]] ClaudeResult<ClaudeLine> decode_claude_line(std::string_view line);

// The raw text of the first top-level member of that name, or none.
[[nodiscard]] ClaudeResult<std::optional<std::string_view>> claude_member_raw(
    std::string_view object, std::string_view name);
// The string token of that member; empty when absent.
[[nodiscard]] ClaudeResult<json::JsonStr> claude_member_string(std::string_view object,
                                                               std::string_view name);
[[nodiscard]] std::string decode_token(json::JsonStr s);

// The blocks of a user line made from a message's raw content.
[[nodiscard]] ClaudeResult<void> content_for_child(std::string_view content, json::JsonWriter& w);
[[nodiscard]] ClaudeResult<bool> content_has_tool_result(std::string_view content);

// The tool server's list, from the request's raw `tools` array.
[[nodiscard]] ClaudeResult<void> write_mcp_tool_list(json::JsonWriter& w, std::string_view tools);
// True when the raw tool list offers a tool of exactly that name.
[[nodiscard]] bool tool_list_has(std::string_view tools, std::string_view name);
[[nodiscard]] ClaudeResult<void> write_mcp_content_item(json::JsonWriter& w, std::string_view type,
                                                        std::string_view block);

struct ClaudeVersion {
  uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const ClaudeVersion&) const = default;
};
[[nodiscard]] std::optional<ClaudeVersion> parse_claude_version(std::string_view text);

inline constexpr std::string_view kClaudeVersionFloor = "2.1.277";
inline constexpr std::string_view kClaudeVersionChecked = "2.1.283";
// "claude V is older than vexmoor needs (FLOOR): `claude update`" for a version V that reads
// as one below the floor; none for any other text.
[[nodiscard]] std::optional<std::string> claude_too_old_text(std::string_view version);

// What a `rate_limit_event` says of the fullest window: the share left in thousandths, the
// window's length in seconds (0 for one of another name) and its reset in Unix seconds.
struct ClaudeRateLimit {
  uint16_t left_permille = 0;
  uint32_t window_seconds = 0;
  std::optional<int64_t> resets_at;
  friend bool operator==(const ClaudeRateLimit&, const ClaudeRateLimit&) = default;
};
[[nodiscard]] std::optional<ClaudeRateLimit> read_rate_limit_info(std::string_view info);

// The context window that `modelUsage` reports for the model, or none.
[[nodiscard]] std::optional<uint64_t> model_usage_window(std::string_view model_usage,
                                                         std::string_view model);

}  // namespace vx::core::claude_code
