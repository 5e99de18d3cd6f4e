// Rate limits and retry-after of an answer: what the provider's headers say is
// left of its limits, and how long it asks the caller to wait.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vx::ai {

struct HttpHeader;

enum class ResetKind : uint32_t { After = 0, At = 1, Unset = 2 };

// What the last streamed answer's headers said about limits; written whole.
struct RateLimitHeaders {
  std::optional<uint64_t> requests_remaining;
  std::optional<uint64_t> requests_limit;
  // For window-based sources: the share of the window still free, per mille.
  std::optional<uint64_t> tokens_remaining;
  std::optional<uint64_t> tokens_limit;  // 1000 for window-based sources
  bool window_based = false;
  uint32_t window_seconds = 0;
  ResetKind reset_kind = ResetKind::Unset;
  uint32_t reset_after_seconds = 0;
  uint64_t reset_at = 0;  // Unix seconds
  friend bool operator==(const RateLimitHeaders&, const RateLimitHeaders&) = default;
};

struct LimitTriple {
  std::optional<uint64_t> remaining;
  std::optional<uint64_t> limit;
  std::optional<int64_t> reset;  // Unix seconds
};

// Reads one group of headers (first header of each name, ASCII case folded).
LimitTriple read_rate_limit_header(std::span<const HttpHeader> headers, std::string_view remaining,
                                   std::string_view limit, std::string_view reset);

// What the headers give, tried Anthropic, Codex, then OpenAI.
RateLimitHeaders read_rate_limits(std::span<const HttpHeader> headers);

// The wait an answer asks for: "retry-after" in seconds, else "retryDelay"
// ("1.5s", rounded up) in the error body when one was collected.
std::optional<uint32_t> read_retry_after(std::span<const HttpHeader> headers,
                                         std::optional<std::string_view> error_body);

// "6m0s", "1m30.5s", "250ms", "2h" as whole seconds; none for anything else or
// a total of 2^32 seconds or more.
std::optional<uint32_t> parse_reset_duration(std::string_view text);

}  // namespace vx::ai
