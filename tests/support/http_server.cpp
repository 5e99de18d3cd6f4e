// Loopback HTTP peers for tests: a scripted server (plain or TLS), a test CA
// made with the openssl command, and openssl s_server as a real TLS peer.
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_home.h"

namespace vx::test {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string head(int status, const Headers& headers) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
  for (const auto& [n, v] : headers) out += fmt::format("{}: {}\r\n", n, v);
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

ScriptedAnswer http_answer(int status, std::string body, const Headers& headers) {
  ScriptedAnswer a;
  a.bytes = head(status, headers) + fmt::format("content-length: {}\r\n\r\n", body.size()) + body;
  return a;
}

ScriptedAnswer chunked_answer(int status, const std::vector<std::string>& chunks,
                              const Headers& headers) {
  ScriptedAnswer a;
  a.bytes = head(status, headers) + "transfer-encoding: chunked\r\n\r\n";
  for (const std::string& c : chunks) {
    if (c.empty()) continue;
    a.bytes += fmt::format("{:x}\r\n", c.size()) + c + "\r\n";
  }
  a.bytes += "0\r\n\r\n";
  return a;
}

ScriptedAnswer until_close_answer(int status, std::string body, const Headers& headers) {
  ScriptedAnswer a;
  a.bytes = head(status, headers) + "\r\n" + body;
  a.close_after = true;
  return a;
}

ScriptedAnswer event_stream_answer(std::string_view events, const Headers& headers) {
  Headers h = headers;
  h.insert(h.begin(), {"content-type", "text/event-stream"});
  return chunked_answer(200, {std::string(events)}, h);
}

ScriptedAnswer dropped_answer(std::string bytes) {
  ScriptedAnswer a;
  a.bytes = std::move(bytes);
  a.close_after = true;
  return a;
}

ScriptedAnswer silent_answer() {
  ScriptedAnswer a;
  a.hang = true;
  return a;
}

std::string ReceivedRequest::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == want) return v;
  return {};
}

struct ScriptedHttpServer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::atomic<bool> idle{false};
  std::atomic<bool> close_when_idle{false};
  std::atomic<bool> closed{false};

  ssize_t read(char* buf, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, int(n));
      return r > 0 ? r : 0;
    }
    return ::recv(fd, buf, n, 0);
  }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ssl ? SSL_write(ssl, bytes.data(), int(bytes.size()))
                      : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }
  void shut() {
    if (!closed.exchange(true)) ::shutdown(fd, SHUT_RDWR);
  }
};

ScriptedHttpServer::ScriptedHttpServer(std::optional<TlsFiles> tls) {
  // The TLS library writes with plain write(2); a client that went away must
  // not end the test process, as it does not end the program (which ignores
  // SIGPIPE at its entry).
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "test server: cannot load the TLS certificate\n");
      std::abort();
    }
    tls_ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    std::perror("test server: bind");
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  stop();
  if (tls_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

std::string ScriptedHttpServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ctx_ ? "https" : "http", port_, path);
}

void ScriptedHttpServer::push(ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(answer));
}

void ScriptedHttpServer::set_handshake_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  handshake_delay_ = delay;
}

void ScriptedHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<ReceivedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return received_;
}

size_t ScriptedHttpServer::accepts() const {
  std::lock_guard lock(mu_);
  return accepts_;
}

bool ScriptedHttpServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

void ScriptedHttpServer::close_idle_connections() {
  std::lock_guard lock(mu_);
  for (auto& c : conns_) {
    c->close_when_idle = true;
    if (c->idle) c->shut();
  }
}

bool ScriptedHttpServer::stopping() const {
  std::lock_guard lock(mu_);
  return stop_;
}

void ScriptedHttpServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    stop_ = true;
    for (auto& c : conns_) c->shut();
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
}

void ScriptedHttpServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    std::lock_guard lock(mu_);
    if (stop_) {
      ::close(fd);
      return;
    }
    size_t number = ++accepts_;
    conns_.push_back(conn);
    threads_.emplace_back([this, conn, number] { serve(conn, number); });
  }
}

std::optional<ScriptedAnswer> ScriptedHttpServer::next_answer(const ReceivedRequest& r) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    received_.push_back(r);
    if (next_ < script_.size()) {
      cv_.notify_all();
      return script_[next_++];
    }
    handler = handler_;
  }
  cv_.notify_all();
  if (handler) return handler(r);
  return http_answer(500, "no scripted answer");
}

void ScriptedHttpServer::serve(std::shared_ptr<Conn> conn, size_t number) {
  if (tls_ctx_) {
    std::chrono::milliseconds delay;
    {
      std::unique_lock lock(mu_);
      delay = handshake_delay_;
      if (delay.count() > 0 && cv_.wait_for(lock, delay, [&] { return stop_; })) {
        lock.unlock();
        conn->shut();
        ::close(conn->fd);
        return;
      }
    }
    conn->ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
    SSL_set_fd(conn->ssl, conn->fd);
    if (SSL_accept(conn->ssl) != 1) {
      ERR_clear_error();
      SSL_free(conn->ssl);
      conn->ssl = nullptr;
      conn->shut();
      ::close(conn->fd);
      return;
    }
  }
  std::string buf;
  char chunk[16384];
  auto pause = [&](std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stop_; });
  };
  bool open = true;
  while (open) {
    conn->idle = buf.empty();
    if (conn->idle && conn->close_when_idle) break;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = conn->read(chunk, sizeof chunk);
      if (n <= 0) {
        open = false;
        break;
      }
      conn->idle = false;
      buf.append(chunk, size_t(n));
    }
    if (!open) break;
    ReceivedRequest req;
    req.connection = number;
    std::istringstream lines(buf.substr(0, end));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t s1 = line.find(' '), s2 = line.find(' ', s1 + 1);
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    size_t length = 0;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      if (lower(req.headers.back().first) == "content-length")
        length = std::strtoull(req.headers.back().second.c_str(), nullptr, 10);
    }
    buf.erase(0, end + 4);
    while (buf.size() < length) {
      ssize_t n = conn->read(chunk, sizeof chunk);
      if (n <= 0) {
        open = false;
        break;
      }
      buf.append(chunk, size_t(n));
    }
    if (!open) break;
    req.body = buf.substr(0, length);
    buf.erase(0, length);

    std::optional<ScriptedAnswer> answer = next_answer(req);
    if (!answer) break;
    if (answer->first_byte_delay.count() > 0 && !pause(answer->first_byte_delay)) break;
    std::string_view bytes = answer->bytes;
    size_t piece = answer->piece ? answer->piece : bytes.size();
    while (!bytes.empty()) {
      size_t n = std::min(piece, bytes.size());
      if (!conn->write(bytes.substr(0, n))) {
        open = false;
        break;
      }
      bytes.remove_prefix(n);
      if (!bytes.empty() && answer->piece_delay.count() > 0 && !pause(answer->piece_delay)) {
        open = false;
        break;
      }
    }
    if (answer->hang) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_; });
      break;
    }
    if (answer->close_after) break;
  }
  if (conn->ssl) {
    if (!conn->closed) SSL_shutdown(conn->ssl);
    SSL_free(conn->ssl);
    conn->ssl = nullptr;
  }
  conn->shut();
  ::close(conn->fd);
}

// ---------------------------------------------------------------- test PKI

namespace {

void must(const std::string& cmd) {
  CommandResult r = run_command("(" + cmd + ") 2>&1");
  if (r.status != 0) {
    std::fprintf(stderr, "test PKI: command failed: %s\n%s\n", cmd.c_str(), r.out.c_str());
    std::abort();
  }
}

}  // namespace

TestPki::TestPki() {
  char tmpl[] = "/tmp/vx-pki-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  must(fmt::format(
      "cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-keyout ca.key -out ca.pem -days 2 -subj '/CN=vexmoor test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
      dir_.string()));
  ca_pem_ = read_file(dir_ / "ca.pem");
}

TestPki::~TestPki() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path TestPki::ca_cert() const {
  return dir_ / "ca.pem";
}

TlsFiles TestPki::leaf(const std::string& name, const std::string& san, bool expired) {
  write_file(dir_ / (name + ".ext"), "subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n");
  must(fmt::format(
      "cd '{0}' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {1}.key "
      "-out {1}.csr -subj '/CN={1}' && openssl x509 -req -in {1}.csr -CA ca.pem -CAkey ca.key "
      "-CAcreateserial -out {1}.crt -days {2} -extfile {1}.ext && cat {1}.crt ca.pem > {1}.pem",
      dir_.string(), name, expired ? -1 : 2));
  return {dir_ / (name + ".pem"), dir_ / (name + ".key")};
}

TlsFiles TestPki::self_signed(const std::string& name, const std::string& san) {
  must(fmt::format(
      "cd '{0}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-keyout {1}.key -out {1}.pem -days 2 -subj '/CN={1}' -addext subjectAltName={2}",
      dir_.string(), name, san));
  return {dir_ / (name + ".pem"), dir_ / (name + ".key")};
}

// ---------------------------------------------------------------- openssl s_server

uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool wait_for_listener(uint16_t port, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

OpensslServer::OpensslServer(const TlsFiles& files, const std::filesystem::path& www_dir,
                             const std::vector<std::string>& extra_args) {
  if (run_command("command -v openssl >/dev/null").status != 0) return;
  port_ = free_loopback_port();
  std::vector<std::string> args = {"openssl", "s_server",
                                   "-quiet",  "-WWW",
                                   "-accept", fmt::format("127.0.0.1:{}", port_),
                                   "-cert",   files.cert.string(),
                                   "-key",    files.key.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(www_dir.c_str()) != 0) ::_exit(127);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("openssl", argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  if (!wait_for_listener(port_, std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

OpensslServer::~OpensslServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace vx::test
