// Addresses the system reaches over HTTP: a strict parser of http(s) URLs, the
// host/port splitter, the rule that plain http stays on this machine, and
// random identifiers for requests and sessions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/transport/http_error.h"

namespace vx::ai {

// A parsed address; owns its texts.
struct Url {
  std::string host;   // DNS name, IPv4, or IPv6 without brackets; never empty
  std::string path;   // starts with '/'; path and query as written; no fragment
  uint16_t port = 0;  // explicit, else 443/80; never 0
  bool https = false;
  friend bool operator==(const Url&, const Url&) = default;
};

// Refuses anything but a plain http(s) address (no user information, no white
// space or control characters, no escapes in the host). The error is
// BadAddress with the whole text given.
[[nodiscard]] std::expected<Url, HttpError> parse_url(std::string_view text);

struct HostPort {
  std::string_view host;  // a slice of the authority, without brackets
  uint16_t port = 0;
};
std::optional<HostPort> split_host_port(std::string_view authority, uint16_t default_port);

// "localhost" (any case), "127.0.0.1" or "::1", brackets allowed.
bool is_loopback_host(std::string_view host);

// The address parses and is https, or http to this machine. Secrets and
// browser links go only where this holds.
bool url_is_secure_or_local(std::string_view text);

// Fills the buffer from /dev/urandom; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> read_urandom(std::span<uint8_t> buffer);

// A random version-4 UUID in lower case, or empty text when no random bytes
// could be had.
std::string new_uuid_v4();

}  // namespace vx::ai
