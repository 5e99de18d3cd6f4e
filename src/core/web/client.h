// The guarded web client: every request the web tools send to the open internet, with address
// checks on what is actually connected to, its own redirect following and a few kept
// connections; and the one canonical form of a web address.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/transport/http_message.h"
#include "ai/transport/transport.h"
#include "platform/cancel.h"

namespace vx::core::web {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr size_t kMaxUrlBytes = 16384;
inline constexpr uint64_t kWebBodyLimit = 8u << 20;

// Lower-case scheme and host, no default port, no fragment; none when the text is not a
// usable http(s) address.
[[nodiscard]] std::optional<std::string> normalize_url(std::string_view text);

// The time left, or "web: interrupted" / "web: deadline exceeded".
[[nodiscard]] std::expected<std::chrono::nanoseconds, std::string> check_web_deadline(
    const platform::CancelFlag* cancel, Deadline deadline);

// Private and special-use destinations (loopback, private ranges, link-local and cloud
// metadata, documentation, multicast, IPv6 outside global unicast).
[[nodiscard]] bool is_refused_ipv4(uint32_t host_order);
[[nodiscard]] bool is_refused_address(const ai::SocketAddress& address);
// The same test for an IP literal written as text (IPv6 without brackets); none when the text
// is no IP literal.
[[nodiscard]] std::optional<bool> is_refused_ip_text(std::string_view text);

// False for the credential headers that never follow a redirect to another origin.
[[nodiscard]] bool is_forwarded_header(std::string_view name);

[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_at_last_slash(
    std::string_view text);

struct WebRequest {
  std::string method = "GET";
  std::string url;
  std::vector<ai::HttpHeader> headers;
  std::string body;
  const platform::CancelFlag* cancel = nullptr;
  Deadline deadline;
  bool refuse_private = false;
  // When set, a hop that leaves the starting origin is checked as with refuse_private: a
  // service on this machine may not send us on to another private address.
  bool refuse_private_off_origin = false;
};

// Blocking, on the caller's thread. 4xx and 5xx are answers, not failures; every failure
// text starts with "web: ".
[[nodiscard]] std::expected<ai::HttpResponse, std::string> web_client_request(
    const WebRequest& request);

// Host names become addresses on one long-lived thread, so a hung lookup never holds a
// caller past its cancel flag or deadline.
[[nodiscard]] std::expected<std::vector<ai::SocketAddress>, std::string> resolve_web_host(
    const std::string& host, uint16_t port, const platform::CancelFlag* cancel,
    Deadline deadline);

}  // namespace vx::core::web
