// TCP and TLS under the HTTP layer. Every blocking step waits at most one
// slice (a second or what is left of the deadline) and then looks at the
// cancel flag and the deadline again; there is no event loop.
#include "ai/transport/transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "ai/transport/tls_testing.h"
#include "platform/check.h"
#include "platform/socket.h"

namespace vx::ai {

// Generated at build time from the CA bundle.
extern const std::string_view kTrustAnchorsPem;

using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- addresses

std::string SocketAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (family() == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(a->sin_port));
  }
  if (family() == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, ntohs(a->sin6_port));
  }
  return "(unknown address)";
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.family() == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
    auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a.family() == AF_INET6) {
    auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
    return x->sin6_port == y->sin6_port && x->sin6_flowinfo == y->sin6_flowinfo &&
           x->sin6_scope_id == y->sin6_scope_id &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
  }
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

// ---------------------------------------------------------------- deadlines

std::expected<nanoseconds, HttpError> check_request_deadline(const RequestDeadline& d) {
  if (d.cancel && d.cancel->is_set())
    return std::unexpected(HttpError::network("HTTP request cancelled"));
  auto now = Clock::now();
  if (d.deadline <= now)
    return std::unexpected(HttpError::network("HTTP request deadline exceeded"));
  return std::min<nanoseconds>(d.deadline - now, std::chrono::seconds(1));
}

std::expected<platform::MonoTime, HttpError> deadline_after(nanoseconds timeout) {
  auto now = Clock::now();
  if (timeout.count() < 0 || timeout > platform::MonoTime::max() - now)
    return std::unexpected(HttpError::network("HTTP timeout is too large"));
  return now + timeout;
}

namespace {

std::string errno_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

bool is_retry_errno(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ETIMEDOUT;
}

constexpr std::string_view kNoAddress = "the address does not resolve";

// The resolver's answers that the name has no address (no such name, no
// record of a usable family) say so in one sentence; a resolver that could not
// be asked (a temporary failure, a system error) keeps its own words.
bool names_no_address(int rc) {
  if (rc == EAI_NONAME) return true;
#ifdef EAI_NODATA
  if (rc == EAI_NODATA) return true;
#endif
#ifdef EAI_ADDRFAMILY
  if (rc == EAI_ADDRFAMILY) return true;
#endif
  return false;
}

}  // namespace

// ---------------------------------------------------------------- connection

HttpConnection& HttpConnection::operator=(HttpConnection&& o) noexcept {
  if (this != &o) {
    drop();
    fd_ = o.fd_;
    tls_ = o.tls_;
    o.fd_ = -1;
    o.tls_ = nullptr;
  }
  return *this;
}

// ---------------------------------------------------------------- TLS session

// A client session over memory buffers: the library never touches the socket,
// so every socket wait stays under our own deadline checks.
struct TlsSession {
  SSL* ssl = nullptr;
  BIO* from_net = nullptr;  // records received, waiting for the library
  BIO* to_net = nullptr;    // records the library produced, waiting to be sent
  bool peer_eof = false;
  ~TlsSession() {
    if (ssl) SSL_free(ssl);  // frees both memory buffers too
  }
};

void HttpConnection::drop() {
  delete tls_;
  tls_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

struct TlsConfig {
  SSL_CTX* ctx = nullptr;
  std::string error;
};

int add_pem_certificates(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio) return 0;
  int added = 0;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  if (infos) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  BIO_free(bio);
  ERR_clear_error();
  return added;
}

// Built once per process, then read-only (the store locks itself for the
// test-only additions).
const TlsConfig& tls_client_config() {
  static const TlsConfig config = [] {
    TlsConfig c;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
      c.error = "cannot create a TLS context";
      return c;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Only the compiled-in anchors: the system store is never consulted.
    X509_STORE* store = X509_STORE_new();
    add_pem_certificates(store, kTrustAnchorsPem);
    SSL_CTX_set_cert_store(ctx, store);
    c.ctx = ctx;
    return c;
  }();
  return config;
}

std::string tls_error_text(const TlsSession* s) {
  std::string text = "TLS: ";
  unsigned long e = ERR_peek_last_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += buf;
  } else {
    text += "protocol failure";
  }
  if (s && s->ssl) {
    long v = SSL_get_verify_result(s->ssl);
    if (v != X509_V_OK)
      fmt::format_to(std::back_inserter(text), " ({})", X509_verify_cert_error_string(v));
  }
  ERR_clear_error();
  return text;
}

bool is_dns_name(std::string_view h) {
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  if (h.empty() || h.size() > 253) return false;
  bool last_all_digits = false;
  while (!h.empty()) {
    size_t dot = h.find('.');
    std::string_view label = h.substr(0, dot);
    h = dot == std::string_view::npos ? std::string_view() : h.substr(dot + 1);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    last_all_digits = true;
    for (char c : label) {
      bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-' && c != '_')
        return false;
      last_all_digits = last_all_digits && digit;
    }
    if (dot == std::string_view::npos) break;
  }
  return !last_all_digits;
}

bool is_ip_address(const std::string& h) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

namespace testing {
bool add_test_trust_anchors(std::string_view pem) {
  const TlsConfig& c = tls_client_config();
  if (!c.ctx) return false;
  return add_pem_certificates(SSL_CTX_get_cert_store(c.ctx), pem) > 0;
}
}  // namespace testing

// ---------------------------------------------------------------- resolve and connect

std::expected<std::vector<SocketAddress>, HttpError> resolve_addresses(
    const Url& url, const std::optional<std::vector<SocketAddress>>& known) {
  if (known) return *known;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string port = std::to_string(url.port);
  int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    if (names_no_address(rc)) return std::unexpected(HttpError::network(std::string(kNoAddress)));
    std::string text = rc == EAI_SYSTEM ? errno_text(errno) : gai_strerror(rc);
    return std::unexpected(HttpError::network(text));
  }
  std::vector<SocketAddress> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = socklen_t(p->ai_addrlen);
    out.push_back(a);
  }
  ::freeaddrinfo(res);
  return out;
}

std::vector<SocketAddress> order_addresses(const std::optional<SocketAddress>& last,
                                           std::vector<SocketAddress> in) {
  std::vector<SocketAddress> out;
  if (in.empty()) return out;
  std::vector<SocketAddress> first, other;
  for (const SocketAddress& a : in)
    (a.family() == in.front().family() ? first : other).push_back(a);
  for (size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  if (last) {
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == *last) {
        SocketAddress keep = out[i];
        out.erase(out.begin() + long(i));
        out.insert(out.begin(), keep);
        break;
      }
    }
  }
  return out;
}

namespace {

// One attempt; the error is an errno value (ETIMEDOUT when the wait ran out),
// or -1 for a hang-up that left no error behind.
std::expected<int, int> connect_once(const SocketAddress& a, nanoseconds wait) {
  int fd = platform::open_stream_socket(a.family());
  if (fd < 0) return std::unexpected(errno);
  if (!platform::set_nonblocking(fd, true)) {
    int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
  if (rc != 0 && errno != EINPROGRESS) {
    int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  if (rc != 0) {
    auto end = Clock::now() + wait;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) {
        ::close(fd);
        return std::unexpected(ETIMEDOUT);
      }
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, int(std::min<long long>(std::max<long long>(left, 1), INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(e);
      }
      if (n == 0) continue;
      if (p.revents & (POLLERR | POLLHUP)) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        ::close(fd);
        return std::unexpected(err ? err : -1);
      }
      break;
    }
  }
  platform::set_nonblocking(fd, false);
  return fd;
}

}  // namespace

std::expected<int, HttpError> connect_with_deadline(std::span<const SocketAddress> addresses,
                                                    const RequestDeadline& d) {
  std::string last_error(kNoAddress);
  for (size_t i = 0; i < addresses.size(); ++i) {
    const SocketAddress& a = addresses[i];
    const bool has_budget = i + 1 < addresses.size();
    const auto budget_end = Clock::now() + std::chrono::seconds(3);
    for (;;) {
      auto slice = VX_TRY(check_request_deadline(d));
      nanoseconds wait = d.cancel ? slice : nanoseconds(d.deadline - Clock::now());
      if (has_budget) {
        auto left = budget_end - Clock::now();
        if (left <= nanoseconds(0)) {
          last_error = fmt::format("{}: no answer", a.text());
          break;
        }
        wait = std::min<nanoseconds>(wait, left);
      }
      auto fd = connect_once(a, wait);
      if (auto after = check_request_deadline(d); !after) {
        if (fd) ::close(*fd);
        return std::unexpected(after.error());
      }
      if (fd) return *fd;
      if (fd.error() == EAGAIN || fd.error() == EWOULDBLOCK || fd.error() == ETIMEDOUT) continue;
      last_error = fd.error() < 0 ? "no error set after POLLHUP" : errno_text(fd.error());
      break;
    }
  }
  return std::unexpected(HttpError::network(last_error));
}

std::optional<SocketAddress> peer_address(int fd) {
  SocketAddress a;
  a.length = sizeof a.storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0)
    return std::nullopt;
  return a;
}

std::expected<HttpConnection, HttpError> wrap_tls(const Url& url, int fd) {
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!url.https) return HttpConnection(fd, nullptr);
  const TlsConfig& config = tls_client_config();
  const std::string& host = url.host;
  const bool ip = is_ip_address(host);
  if (!ip && !is_dns_name(host)) {
    ::close(fd);
    return std::unexpected(HttpError::bad_address(host));
  }
  if (!config.ctx) {
    ::close(fd);
    return std::unexpected(HttpError::network("TLS: " + config.error));
  }
  ERR_clear_error();
  auto* s = new TlsSession;
  s->ssl = SSL_new(config.ctx);
  s->from_net = BIO_new(BIO_s_mem());
  s->to_net = BIO_new(BIO_s_mem());
  bool ok = s->ssl && s->from_net && s->to_net;
  if (ok) {
    BIO_set_mem_eof_return(s->from_net, -1);  // an empty buffer means "wait", not "end"
    SSL_set_bio(s->ssl, s->from_net, s->to_net);
    SSL_set_connect_state(s->ssl);
    if (ip) {
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), host.c_str()) == 1;
    } else {
      SSL_set_hostflags(s->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      ok = SSL_set_tlsext_host_name(s->ssl, host.c_str()) == 1 &&
           SSL_set1_host(s->ssl, host.c_str()) == 1;
    }
  } else {
    if (s->from_net && !s->ssl) BIO_free(s->from_net);
    if (s->to_net && !s->ssl) BIO_free(s->to_net);
    if (!s->ssl) s->from_net = s->to_net = nullptr;
  }
  if (!ok) {
    std::string text = tls_error_text(nullptr);
    delete s;
    ::close(fd);
    return std::unexpected(HttpError::network(text));
  }
  return HttpConnection(fd, s);
}

// ---------------------------------------------------------------- TLS and plain I/O

namespace {

// Drops the first n bytes of the records waiting to be sent.
void drop_sent(TlsSession* s, size_t n) {
  char sink[4096];
  while (n > 0) {
    int got = BIO_read(s->to_net, sink, int(std::min(n, sizeof sink)));
    if (got <= 0) return;
    n -= size_t(got);
  }
}

// Two ways of waiting for the socket, one TLS logic over both: bounded by the
// request's deadline and cancel flag (one-shot requests), or by the socket
// time-outs the caller set (the streamed POST).
struct DeadlineIo {
  using Error = HttpError;
  HttpConnection& c;
  const RequestDeadline& d;

  static HttpError fail(std::string text) { return HttpError::network(std::move(text)); }
  std::expected<void, HttpError> check() {
    VX_TRY(check_request_deadline(d));
    return {};
  }
  // Sends every record the library has produced.
  std::expected<void, HttpError> flush() {
    TlsSession* s = c.tls();
    for (;;) {
      char* data = nullptr;
      long pending = BIO_get_mem_data(s->to_net, &data);
      if (pending <= 0) return {};
      auto slice = VX_TRY(check_request_deadline(d));
      platform::set_socket_timeouts(c.fd(), slice);
      ssize_t n = platform::send_no_signal(c.fd(), data, size_t(pending));
      int err = errno;
      VX_TRY(check_request_deadline(d));
      if (n < 0) {
        if (is_retry_errno(err)) continue;
        return std::unexpected(fail(errno_text(err)));
      }
      if (n == 0) return std::unexpected(fail("TLS connection closed while writing"));
      drop_sent(s, size_t(n));
    }
  }
  // Reads records from the socket into the session; 0 at the end of the stream.
  std::expected<size_t, HttpError> fill() {
    TlsSession* s = c.tls();
    char buf[16384];
    for (;;) {
      auto slice = VX_TRY(check_request_deadline(d));
      platform::set_socket_timeouts(c.fd(), slice);
      if (s->peer_eof) return 0;
      ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
      if (n < 0 && is_retry_errno(errno)) continue;
      if (n < 0) return std::unexpected(fail(errno_text(errno)));
      if (n == 0) {
        s->peer_eof = true;
        return 0;
      }
      BIO_write(s->from_net, buf, int(n));
      return size_t(n);
    }
  }
};

struct SocketTimeoutIo {
  using Error = IoError;
  HttpConnection& c;

  static IoError fail(std::string text) { return IoError{0, std::move(text)}; }
  std::expected<void, IoError> check() { return {}; }
  std::expected<void, IoError> flush() {
    TlsSession* s = c.tls();
    for (;;) {
      char* data = nullptr;
      long pending = BIO_get_mem_data(s->to_net, &data);
      if (pending <= 0) return {};
      ssize_t n = platform::send_no_signal(c.fd(), data, size_t(pending));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError{errno, errno_text(errno)});
      if (n == 0) return std::unexpected(fail("failed to write whole buffer"));
      drop_sent(s, size_t(n));
    }
  }
  // One receive; an expired socket time-out is the error EAGAIN.
  std::expected<size_t, IoError> fill() {
    TlsSession* s = c.tls();
    if (s->peer_eof) return 0;
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError{errno, errno_text(errno)});
      if (n == 0) {
        s->peer_eof = true;
        return 0;
      }
      BIO_write(s->from_net, buf, int(n));
      return size_t(n);
    }
  }
};

template <class Io>
std::expected<void, typename Io::Error> tls_handshake(TlsSession* s, Io& io) {
  while (!SSL_is_init_finished(s->ssl)) {
    ERR_clear_error();
    int rc = SSL_do_handshake(s->ssl);
    int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(s->ssl, rc);
    if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      std::string text = tls_error_text(s);
      (void)io.flush();  // let the server see our alert
      return std::unexpected(Io::fail(std::move(text)));
    }
    VX_TRY_VOID(io.flush());
    if (err == SSL_ERROR_WANT_READ && VX_TRY(io.fill()) == 0)
      return std::unexpected(Io::fail("connection closed during TLS handshake"));
  }
  return {};
}

// Decrypted bytes; 0 at the server's close notification. An end of stream
// without one is the answer dropping.
template <class Io>
std::expected<size_t, typename Io::Error> tls_read(TlsSession* s, Io& io, std::span<char> buffer) {
  for (;;) {
    VX_TRY_VOID(io.check());
    ERR_clear_error();
    int n = SSL_read(s->ssl, buffer.data(), int(std::min<size_t>(buffer.size(), INT_MAX)));
    if (n > 0) return size_t(n);
    int err = SSL_get_error(s->ssl, n);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
      return std::unexpected(Io::fail(tls_error_text(s)));
    VX_TRY_VOID(io.flush());
    if (err == SSL_ERROR_WANT_READ && VX_TRY(io.fill()) == 0)
      return std::unexpected(Io::fail("the connection dropped in the middle of the answer"));
  }
}

// Hands the bytes to the session in pieces of at most 16384 and sends the
// records as they come.
template <class Io>
std::expected<void, typename Io::Error> tls_write(TlsSession* s, Io& io, std::string_view bytes,
                                                  std::string_view closed_text) {
  VX_TRY_VOID(tls_handshake(s, io));
  while (!bytes.empty()) {
    VX_TRY_VOID(io.check());
    ERR_clear_error();
    int n = SSL_write(s->ssl, bytes.data(), int(std::min<size_t>(bytes.size(), 16384)));
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      VX_TRY_VOID(io.flush());
      continue;
    }
    if (SSL_get_error(s->ssl, n) != SSL_ERROR_WANT_READ)
      return std::unexpected(Io::fail(tls_error_text(s)));
    VX_TRY_VOID(io.flush());
    if (VX_TRY(io.fill()) == 0) return std::unexpected(Io::fail(std::string(closed_text)));
  }
  return {};
}

}  // namespace

std::expected<void, HttpError> complete_tls_handshake(HttpConnection& c, const RequestDeadline& d) {
  if (!c.tls()) return {};
  DeadlineIo io{c, d};
  return tls_handshake(c.tls(), io);
}

std::expected<void, HttpError> send_all(HttpConnection& c, std::string_view bytes,
                                        const RequestDeadline& d) {
  if (c.kind() == HttpConnection::Kind::Tls) {
    DeadlineIo io{c, d};
    return tls_write(c.tls(), io, bytes, "HTTP connection closed while writing");
  }
  while (!bytes.empty()) {
    auto slice = VX_TRY(check_request_deadline(d));
    platform::set_socket_timeouts(c.fd(), slice);
    ssize_t n = platform::send_no_signal(c.fd(), bytes.data(), bytes.size());
    if (n < 0 && is_retry_errno(errno)) continue;
    if (n < 0) return std::unexpected(HttpError::network(errno_text(errno)));
    if (n == 0) return std::unexpected(HttpError::network("HTTP connection closed while writing"));
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

std::expected<size_t, HttpError> receive_some(HttpConnection& c, std::span<char> buffer,
                                              const RequestDeadline& d) {
  if (c.kind() == HttpConnection::Kind::None)
    return std::unexpected(HttpError::network("the connection is closed"));
  if (c.kind() == HttpConnection::Kind::Tls) {
    DeadlineIo io{c, d};
    return tls_read(c.tls(), io, buffer);
  }
  for (;;) {
    auto slice = VX_TRY(check_request_deadline(d));
    platform::set_socket_timeouts(c.fd(), slice);
    ssize_t n = ::recv(c.fd(), buffer.data(), buffer.size(), 0);
    int err = errno;
    VX_TRY(check_request_deadline(d));  // a deadline passed during the wait wins
    if (n >= 0) return size_t(n);
    if (is_retry_errno(err)) continue;
    return std::unexpected(HttpError::network(errno_text(err)));
  }
}

void clear_socket_timeouts(HttpConnection& c) {
  if (!c.is_none()) platform::clear_socket_timeouts(c.fd());
}

std::expected<void, IoError> write_on_connection(HttpConnection& c, std::string_view bytes) {
  if (c.is_none()) return std::unexpected(IoError{ENOTCONN, "the connection is closed"});
  if (c.kind() == HttpConnection::Kind::Tls) {
    SocketTimeoutIo io{c};
    return tls_write(c.tls(), io, bytes, "failed to write whole buffer");
  }
  while (!bytes.empty()) {
    ssize_t n = platform::send_no_signal(c.fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError{errno, errno_text(errno)});
    if (n == 0) return std::unexpected(IoError{0, "failed to write whole buffer"});
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

std::expected<void, IoError> flush_connection(HttpConnection& c) {
  if (c.kind() != HttpConnection::Kind::Tls) return {};
  SocketTimeoutIo io{c};
  return io.flush();
}

std::expected<size_t, IoError> transport_read(HttpConnection& c, std::span<char> buffer) {
  if (c.is_none()) return std::unexpected(IoError{ENOTCONN, "the connection is closed"});
  if (c.kind() == HttpConnection::Kind::Tls) {
    SocketTimeoutIo io{c};
    return tls_read(c.tls(), io, buffer);
  }
  for (;;) {
    ssize_t n = ::recv(c.fd(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError{errno, errno_text(errno)});
    return size_t(n);
  }
}

}  // namespace vx::ai
