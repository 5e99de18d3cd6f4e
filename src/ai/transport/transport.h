// Connections under the HTTP layer: name resolution, address ordering, connect
// within a deadline, TLS with the compiled-in trust anchors, and sends and
// receives that look at the deadline and the cancel flag at least once a second.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transport/http_error.h"
#include "ai/transport/url.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace vx::ai {

struct TlsSession;

// A socket address compared by family, address, port and (IPv6) flow
// information and scope.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  // "1.2.3.4:443" or "[::1]:443".
  std::string text() const;
  friend bool operator==(const SocketAddress& a, const SocketAddress& b);
};

// The limits of one request: an optional cancel flag and a monotonic deadline.
struct RequestDeadline {
  std::optional<platform::CancelFlag> cancel;
  platform::MonoTime deadline;
};

// A kept connection: None, a plain socket, or a socket with a TLS session.
// Owns both; moving leaves None behind; destruction closes. One thread at a time.
class HttpConnection {
 public:
  enum class Kind : uint8_t { None, Plain, Tls };
  HttpConnection() = default;
  HttpConnection(int fd, TlsSession* tls) : fd_(fd), tls_(tls) {}
  HttpConnection(HttpConnection&& o) noexcept : fd_(o.fd_), tls_(o.tls_) {
    o.fd_ = -1;
    o.tls_ = nullptr;
  }
  HttpConnection& operator=(HttpConnection&& o) noexcept;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection() { drop(); }

  Kind kind() const { return fd_ < 0 ? Kind::None : tls_ ? Kind::Tls : Kind::Plain; }
  bool is_none() const { return fd_ < 0; }
  int fd() const { return fd_; }
  TlsSession* tls() const { return tls_; }
  // Closes the socket and frees the session; None afterwards.
  void drop();

 private:
  int fd_ = -1;
  TlsSession* tls_ = nullptr;
};

// The wait slice (at most one second), or Network "HTTP request cancelled" /
// "HTTP request deadline exceeded".
[[nodiscard]] std::expected<std::chrono::nanoseconds, HttpError> check_request_deadline(
    const RequestDeadline& d);

// Now + timeout, or Network "HTTP timeout is too large" on overflow.
[[nodiscard]] std::expected<platform::MonoTime, HttpError> deadline_after(
    std::chrono::nanoseconds timeout);

// The addresses known beforehand when there are any (callers that checked them
// themselves), else those the name lookup of the URL's host gives.
[[nodiscard]] std::expected<std::vector<SocketAddress>, HttpError> resolve_addresses(
    const Url& url, const std::optional<std::vector<SocketAddress>>& known);
// The families in turn, the address that answered last time first.
std::vector<SocketAddress> order_addresses(const std::optional<SocketAddress>& last,
                                           std::vector<SocketAddress> addresses);
// A connected blocking socket; addresses but the last get 3 seconds each.
[[nodiscard]] std::expected<int, HttpError> connect_with_deadline(
    std::span<const SocketAddress> addresses, const RequestDeadline& d);
// The peer address of a connected socket, when the system can tell it.
std::optional<SocketAddress> peer_address(int fd);

// Sets TCP_NODELAY and, for https, makes the TLS session (no bytes yet; the
// handshake runs on the first send or read). Takes the socket in every case.
[[nodiscard]] std::expected<HttpConnection, HttpError> wrap_tls(const Url& url, int fd);

[[nodiscard]] std::expected<void, HttpError> complete_tls_handshake(HttpConnection& c,
                                                                    const RequestDeadline& d);
[[nodiscard]] std::expected<void, HttpError> send_all(HttpConnection& c, std::string_view bytes,
                                                      const RequestDeadline& d);
// Bytes received into the buffer; 0 when the peer closed cleanly.
[[nodiscard]] std::expected<size_t, HttpError> receive_some(HttpConnection& c,
                                                            std::span<char> buffer,
                                                            const RequestDeadline& d);
void clear_socket_timeouts(HttpConnection& c);

// Calls without a deadline of their own, bounded by the socket time-outs the
// caller set (the streamed POST). Errors carry errno (EAGAIN on an expired
// time-out) and a text.
struct IoError {
  int code = 0;  // errno, 0 when it is a TLS or protocol failure
  std::string text;
};
[[nodiscard]] std::expected<void, IoError> write_on_connection(HttpConnection& c,
                                                               std::string_view bytes);
[[nodiscard]] std::expected<void, IoError> flush_connection(HttpConnection& c);
[[nodiscard]] std::expected<size_t, IoError> transport_read(HttpConnection& c,
                                                            std::span<char> buffer);

}  // namespace vx::ai
