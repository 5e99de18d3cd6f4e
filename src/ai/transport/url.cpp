// Strict address parsing: a mistyped or hostile address fails early with one
// plain message instead of reaching a resolver or a socket.
#include "ai/transport/url.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::ai {
namespace {

// Refuses controls, DEL, C1 controls, the space and every Unicode white space,
// and bytes that are not UTF-8.
bool has_refused_character(std::string_view s) {
  if (!platform::utf8_is_valid(s)) return true;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = uint8_t(s[i]);
    if (c <= 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) <= 0xA0) return true;  // U+0080..U+00A0
    if (c >= 0xC2 && platform::unicode_space_at(s.substr(i))) return true;
  }
  return false;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

std::optional<uint16_t> parse_port(std::string_view rest, uint16_t default_port) {
  if (rest.empty()) return default_port;
  if (rest.front() != ':') return std::nullopt;
  auto v = platform::parse_decimal(rest.substr(1), 65535);
  if (!v || *v == 0) return std::nullopt;
  return uint16_t(*v);
}

}  // namespace

std::optional<HostPort> split_host_port(std::string_view a, uint16_t default_port) {
  std::string_view host, rest;
  if (!a.empty() && a.front() == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = a.substr(1, close - 1);
    if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char buf[INET6_ADDRSTRLEN];
    std::memcpy(buf, host.data(), host.size());
    buf[host.size()] = 0;
    in6_addr addr;
    if (inet_pton(AF_INET6, buf, &addr) != 1) return std::nullopt;
    rest = a.substr(close + 1);
  } else {
    size_t colon = a.find(':');
    host = a.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!is_host_char(c)) return std::nullopt;
    rest = colon == std::string_view::npos ? std::string_view() : a.substr(colon);
  }
  auto port = parse_port(rest, default_port);
  if (!port) return std::nullopt;
  return HostPort{host, *port};
}

std::expected<Url, HttpError> parse_url(std::string_view text) {
  auto refuse = [&] { return std::unexpected(HttpError::bad_address(std::string(text))); };
  if (has_refused_character(text)) return refuse();
  std::string_view s = text.substr(0, text.find('#'));
  size_t sep = s.find("://");
  if (sep == std::string_view::npos) return refuse();
  std::string_view scheme = s.substr(0, sep);
  bool https;
  if (platform::eq_ignore_ascii_case(scheme, "https"))
    https = true;
  else if (platform::eq_ignore_ascii_case(scheme, "http"))
    https = false;
  else
    return refuse();
  std::string_view after = s.substr(sep + 3);
  size_t end = after.find_first_of("/?");
  auto hp = split_host_port(after.substr(0, end), https ? 443 : 80);
  if (!hp) return refuse();
  Url url;
  url.host = std::string(hp->host);
  url.port = hp->port;
  url.https = https;
  std::string_view path = end == std::string_view::npos ? std::string_view() : after.substr(end);
  if (path.empty() || path.front() != '/') url.path = "/";
  url.path += path;
  return url;
}

bool is_loopback_host(std::string_view h) {
  if (h.empty()) return false;
  if (h.front() == '[') {
    if (h.size() == 1) return false;
    if (h.back() == ']') h = h.substr(1, h.size() - 2);
  }
  return platform::eq_ignore_ascii_case(h, "localhost") || h == "127.0.0.1" || h == "::1";
}

bool url_is_secure_or_local(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  return url->https || is_loopback_host(url->host);
}

std::expected<void, std::string> read_urandom(std::span<uint8_t> buffer) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < buffer.size()) {
    size_t want = std::min<size_t>(buffer.size() - done, size_t(INT_MAX));
    ssize_t n = ::read(fd, buffer.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = std::strerror(errno);
      ::close(fd);
      return std::unexpected(std::move(err));
    }
    if (n == 0) {
      ::close(fd);
      return std::unexpected(std::string("failed to fill whole buffer"));
    }
    done += size_t(n);
  }
  ::close(fd);
  return {};
}

std::string new_uuid_v4() {
  uint8_t b[16];
  if (!read_urandom(b)) return {};
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

}  // namespace vx::ai
