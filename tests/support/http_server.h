// A scripted HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests
// of anything that speaks HTTP: it answers each request with the next scripted
// answer (or a handler's), records every request with its body, counts the
// connections it accepted, and can deliver answers slowly, in pieces, cut
// short, or over TLS with a test certificate.
//
// Thread-safe: the test thread scripts and inspects while the server's threads
// serve. The destructor stops the server and joins its threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vx::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One answer as the bytes on the wire and how to deliver them.
struct ScriptedAnswer {
  std::string bytes;                              // written as is
  std::chrono::milliseconds first_byte_delay{0};  // wait before the first byte
  size_t piece = 0;                               // write in pieces of this size (0: at once)
  std::chrono::milliseconds piece_delay{0};       // pause between pieces
  bool close_after = false;                       // close the connection once written
  bool hang = false;  // after the bytes, send nothing more until stopped
};

// A complete answer with content-length; the headers come before it.
ScriptedAnswer http_answer(int status, std::string body, const Headers& headers = {});
// A chunked answer, one chunk per piece of body.
ScriptedAnswer chunked_answer(int status, const std::vector<std::string>& chunks,
                              const Headers& headers = {});
// A body that ends with the connection (no length, no chunking).
ScriptedAnswer until_close_answer(int status, std::string body, const Headers& headers = {});
// A chunked text/event-stream answer whose body is the given text.
ScriptedAnswer event_stream_answer(std::string_view events, const Headers& headers = {});
// Writes the bytes and closes at once (an empty text: close without answering).
ScriptedAnswer dropped_answer(std::string bytes);
// Sends nothing and keeps the connection open until the server stops.
ScriptedAnswer silent_answer();

struct ReceivedRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  size_t connection = 0;  // 1-based number of the accepted connection it came on
  // The first header of that name, ASCII case folded; empty when absent.
  std::string header(std::string_view name) const;
};

struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<ScriptedAnswer(const ReceivedRequest&)>;

  // Plain HTTP, or TLS with the given certificate chain and key.
  explicit ScriptedHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https with TLS).
  std::string url(std::string_view path = "/") const;

  // Answers are taken in order, one per request; without one left the handler
  // answers, and without a handler a 500 "no scripted answer".
  void push(ScriptedAnswer answer);
  // With TLS: waits this long after accepting before taking part in the
  // handshake, as a slow link does.
  void set_handshake_delay(std::chrono::milliseconds delay);
  void set_handler(Handler handler);

  std::vector<ReceivedRequest> requests() const;
  size_t accepts() const;
  // Waits until at least n requests arrived; false after the timeout.
  bool wait_for_requests(size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Closes every connection that waits for its next request, as a server
  // that drops idle keep-alive connections does.
  void close_idle_connections();
  void stop();

 private:
  struct Conn;
  void accept_loop();
  void serve(std::shared_ptr<Conn> conn, size_t number);
  std::optional<ScriptedAnswer> next_answer(const ReceivedRequest& r);
  bool stopping() const;

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  void* tls_ctx_ = nullptr;  // SSL_CTX*, owned
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ScriptedAnswer> script_;            // guarded by mu_
  size_t next_ = 0;                               // guarded by mu_
  Handler handler_;                               // guarded by mu_
  std::vector<ReceivedRequest> received_;         // guarded by mu_
  size_t accepts_ = 0;                            // guarded by mu_
  std::chrono::milliseconds handshake_delay_{0};  // guarded by mu_
  bool stop_ = false;                             // guarded by mu_
  std::vector<std::shared_ptr<Conn>> conns_;      // guarded by mu_
  std::vector<std::thread> threads_;              // guarded by mu_
  std::thread acceptor_;
};

// A test certificate authority made with the openssl command in a temporary
// directory, and leaf certificates signed by it.
class TestPki {
 public:
  TestPki();
  ~TestPki();
  const std::string& ca_pem() const { return ca_pem_; }
  std::filesystem::path ca_cert() const;
  // A leaf for the subject alternative names (such as
  // "DNS:localhost,IP:127.0.0.1"); expired when asked. Written as a chain file
  // (leaf then CA) beside its key.
  TlsFiles leaf(const std::string& name, const std::string& san, bool expired = false);
  // A self-signed certificate outside the test CA.
  TlsFiles self_signed(const std::string& name, const std::string& san);

 private:
  std::filesystem::path dir_;
  std::string ca_pem_;
};

// Runs `openssl s_server` on a free loopback port serving files of a
// directory (-WWW) with the given certificate and extra options; stops it with
// the object. Skips cleanly (ok() false) when openssl is missing.
class OpensslServer {
 public:
  OpensslServer(const TlsFiles& files, const std::filesystem::path& www_dir,
                const std::vector<std::string>& extra_args);
  ~OpensslServer();
  bool ok() const { return pid_ > 0; }
  uint16_t port() const { return port_; }

 private:
  int pid_ = -1;
  uint16_t port_ = 0;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
uint16_t free_loopback_port();
// Waits until something listens on 127.0.0.1:port.
bool wait_for_listener(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace vx::test
