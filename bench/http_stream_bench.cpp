// A 100 MB chunked answer over loopback, plain and TLS, read by the streamed
// POST; the same download by curl in the same run gives the ratio (skipped
// when curl is not installed). The server here is a minimal one of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ai/stream.h"
#include "ai/tls_testing.h"

namespace {

constexpr size_t kChunk = 16384;
constexpr size_t kChunks = 6104;  // 100 MB of body

class LoopbackServer {
 public:
  explicit LoopbackServer(SSL_CTX* tls) : tls_(tls) {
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
    chunk_ = fmt::format("{:x}\r\n", kChunk) + std::string(kChunk, 'b') + "\r\n";
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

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
      // Request bodies of the benchmark are small and sent with the head.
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
      for (size_t i = 0; i < kChunks; ++i)
        if (!wr(chunk_)) goto done;
      if (!wr("0\r\n\r\n")) goto done;
    }
  done:
    if (ssl) SSL_free(ssl);
    ::close(c);
  }

  SSL_CTX* tls_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string chunk_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Pki {
  std::filesystem::path dir;
  bool ok = false;
  Pki() {
    char tmpl[] = "/tmp/vx-bench-pki-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::string cmd = fmt::format(
        "cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
        "key.pem "
        "-out cert.pem -days 2 -subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1 "
        ">/dev/null 2>&1",
        dir.string());
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Pki() { std::filesystem::remove_all(dir); }
};

double seconds_of_curl(const std::string& url, const std::string& extra) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) return 0;
  std::string cmd =
      fmt::format("curl -s -o /dev/null --http1.1 {} -X POST -d '{{}}' '{}'", extra, url);
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run_stream(benchmark::State& state, bool tls) {
  Pki pki;
  SSL_CTX* ctx = nullptr;
  if (tls) {
    if (!pki.ok) {
      state.SkipWithError("openssl is missing: no test certificate");
      return;
    }
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, (pki.dir / "cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (pki.dir / "key.pem").c_str(), SSL_FILETYPE_PEM);
    std::string pem;
    if (FILE* f = std::fopen((pki.dir / "cert.pem").c_str(), "r")) {
      char b[4096];
      size_t n;
      while ((n = std::fread(b, 1, sizeof b, f)) > 0) pem.append(b, n);
      std::fclose(f);
    }
    vx::ai::testing::add_test_trust_anchors(pem);
  }
  {
    LoopbackServer server(ctx);
    std::string url =
        fmt::format("{}://127.0.0.1:{}/stream", tls ? "https" : "http", server.port());
    auto client = vx::ai::http_client_for_url(url);
    double ours = 0;
    size_t total = 0;
    for (auto _ : state) {
      size_t got = 0;
      auto t0 = std::chrono::steady_clock::now();
      auto o = vx::ai::http_stream_post(*client, {}, "{}", !client->connection.is_none(),
                                        [&](std::string_view p) {
                                          got += p.size();
                                          return true;
                                        });
      ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (o.status != vx::ai::StreamStatus::Finished) {
        state.SkipWithError(o.error.display().c_str());
        break;
      }
      total += got;
    }
    state.SetBytesProcessed(int64_t(total));
    double per_run = ours / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["MB/s"] = double(kChunk * kChunks) / 1e6 / per_run;
    double curl = seconds_of_curl(
        url, tls ? fmt::format("--cacert '{}'", (pki.dir / "cert.pem").string()) : "");
    if (curl > 0) state.counters["x_curl_time"] = per_run / curl;
  }
  if (ctx) SSL_CTX_free(ctx);
}

void BM_ChunkedStreamPlain(benchmark::State& state) {
  run_stream(state, false);
}
void BM_ChunkedStreamTls(benchmark::State& state) {
  run_stream(state, true);
}
BENCHMARK(BM_ChunkedStreamPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChunkedStreamTls)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
