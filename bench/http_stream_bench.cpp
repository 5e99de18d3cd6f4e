// A 100 MB chunked answer over loopback, plain and TLS, read by the streamed
// POST; the same download by curl in the same run gives the ratio (skipped
// when curl is not installed). The server is the benchmarks' own minimal one.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ai/transport/stream.h"
#include "ai/transport/tls_testing.h"
#include "loopback_server.h"

namespace {

constexpr size_t kChunk = vx::bench::LoopbackServer::kChunk;
constexpr size_t kChunks = 6104;  // 100 MB of body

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
    vx::bench::LoopbackServer server(ctx, std::string(kChunk * kChunks, 'b'));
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
