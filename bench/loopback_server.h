// A minimal HTTP/1.1 server on 127.0.0.1 for the benchmarks: every POST gets
// the same event-stream body back, chunked in 16384-byte pieces, plain or over
// TLS. Kept apart from the tests' scripted server so the benchmarks measure
// the client, not a server that records everything.
#pragma once

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace vx::bench {

class LoopbackServer {
 public:
  static constexpr size_t kChunk = 16384;

  // `tls`: serve over TLS with this context (owned by the caller).
  LoopbackServer(SSL_CTX* tls, std::string body) : tls_(tls), body_(std::move(body)) {
    ::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  size_t body_size() const { return body_.size(); }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::thread([this, c] { serve(c); }).detach();
    }
  }
  void serve(int c) {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(c);
        return;
      }
    }
    auto rd = [&](char* b, size_t n) -> long {
      return ssl ? SSL_read(ssl, b, int(n)) : ::recv(c, b, n, 0);
    };
    auto wr = [&](std::string_view s) {
      while (!s.empty()) {
        long n = ssl ? SSL_write(ssl, s.data(), int(s.size()))
                     : ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        s.remove_prefix(size_t(n));
      }
      return true;
    };
    std::string req;
    char buf[8192];
    for (;;) {
      size_t end;
      while ((end = req.find("\r\n\r\n")) == std::string::npos) {
        long n = rd(buf, sizeof buf);
        if (n <= 0) goto done;
        req.append(buf, size_t(n));
      }
      size_t cl = 0;
      if (auto p = req.find("content-length: "); p != std::string::npos && p < end)
        cl = std::strtoul(req.c_str() + p + 16, nullptr, 10);
      while (req.size() < end + 4 + cl) {
        long n = rd(buf, sizeof buf);
        if (n <= 0) goto done;
        req.append(buf, size_t(n));
      }
      req.erase(0, end + 4 + cl);
      if (!wr("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: "
              "chunked\r\n\r\n"))
        goto done;
      for (size_t at = 0; at < body_.size(); at += kChunk) {
        std::string_view piece = std::string_view(body_).substr(at, kChunk);
        if (!wr(fmt::format("{:x}\r\n", piece.size())) || !wr(piece) || !wr("\r\n")) goto done;
      }
      if (!wr("0\r\n\r\n")) goto done;
    }
  done:
    if (ssl) SSL_free(ssl);
    ::close(c);
  }

  SSL_CTX* tls_;
  const std::string body_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vx::bench
