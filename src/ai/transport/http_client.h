// An HTTP/1.1 client bound to one origin and path: the connection it keeps
// between requests, its time limits, its cancel flag and what the last streamed
// answer said about rate limits. Owned by its user; one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/money/limits.h"
#include "ai/transport/transport.h"
#include "ai/transport/url.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace vx::ai {

inline constexpr size_t kReceiveBufferSize = 16384;

struct HttpClient {
  explicit HttpClient(Url target) : url(std::move(target)), receive(kReceiveBufferSize, '\0') {}
  HttpClient(HttpClient&&) = default;
  HttpClient& operator=(HttpClient&&) = default;

  Url url;              // host (also the TLS server name), path, port, https
  std::string receive;  // every receive on the connection lands here
  // When present, used instead of a name lookup (callers that checked the
  // addresses themselves fill it).
  std::optional<std::vector<SocketAddress>> resolved;
  HttpConnection connection;
  std::optional<std::chrono::nanoseconds> read_timeout;  // streamed POST; unset: 300 s
  std::optional<std::chrono::nanoseconds>
      first_answer_limit;  // streamed POST on a reused connection
  std::optional<platform::MonoTime> last_use;
  std::optional<SocketAddress> last_address;  // tried first next time
  std::optional<platform::CancelFlag> cancel;

  // Records of the last streamed answer.
  RateLimitHeaders rate_limits;
  bool retry_after_present = false;
  uint32_t retry_after_seconds = 0;
  std::optional<std::string> watched_header_name;
  std::string watched_header_value;
};

}  // namespace vx::ai
