// The one-shot request and the connections under it, against loopback peers:
// the scripted server, openssl s_server and nginx.
#include "ai/transport/http.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "ai/transport/tls_testing.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::ai {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;

HttpClient client_for(const std::string& url) {
  auto u = parse_url(url);
  EXPECT_TRUE(u) << url;
  return HttpClient(*u);
}

SocketAddress loopback4(uint16_t port) {
  SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.length = sizeof(sockaddr_in);
  return a;
}

SocketAddress addr6(const char* ip, uint16_t port) {
  SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in6*>(&a.storage);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(port);
  inet_pton(AF_INET6, ip, &in->sin6_addr);
  a.length = sizeof(sockaddr_in6);
  return a;
}

// A listener that never accepts, its backlog already full, so that SYNs to it
// go unanswered and a connect blocks.
struct UnansweredListener {
  int fd = -1;
  SocketAddress address;
  std::vector<int> fillers;
  UnansweredListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = loopback4(0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address.storage), address.length), 0);
    EXPECT_EQ(::listen(fd, 0), 0);
    socklen_t len = address.length;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &len);
    for (int i = 0; i < 4; ++i) {
      int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(f, reinterpret_cast<sockaddr*>(&address.storage), address.length);
      fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~UnansweredListener() {
    for (int f : fillers) ::close(f);
    ::close(fd);
  }
  uint16_t port() const {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
  }
};

auto get(HttpClient& c, std::chrono::nanoseconds timeout = 5s, uint64_t cap = 1 << 20) {
  return http_request(c, "GET", {}, "", cap, timeout);
}

TEST(HttpRequest, GetsAnswersOfAnyStatusWithTheDefaultHeaders) {
  ScriptedHttpServer server;
  server.push(test::http_answer(200, "hello", {{"x-a", "1"}}));
  server.push(test::http_answer(404, "missing"));
  HttpClient c = client_for(server.url("/v1/x?q=1"));
  auto r = get(c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(header_value(*r, "X-A"), "1");
  std::vector<HttpHeader> mine = {{"Accept", "application/json"}};
  r = http_request(c, "GET", mine, "", 1 << 20, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/x?q=1");
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_EQ(reqs[0].header("user-agent"), std::string("vexmoor/") + VX_VERSION);
  EXPECT_EQ(reqs[0].header("content-length"), "0");
  EXPECT_EQ(reqs[1].header("accept"), "application/json");
  EXPECT_EQ(reqs[1].header("user-agent"), std::string("vexmoor/") + VX_VERSION);
}

TEST(HttpRequest, KeepsTheConnectionBetweenRequests) {
  ScriptedHttpServer server;
  server.push(test::http_answer(200, "a"));
  server.push(test::chunked_answer(200, {"b", "cd"}));
  server.push(test::until_close_answer(200, "to the end"));
  HttpClient c = client_for(server.url());
  ASSERT_TRUE(get(c));
  EXPECT_FALSE(c.connection.is_none());
  EXPECT_TRUE(c.last_use.has_value());
  auto r = http_request(c, "POST", {}, "body", 1 << 20, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "bcd");
  r = get(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "to the end");
  EXPECT_TRUE(c.connection.is_none());  // read to the connection's end
  EXPECT_EQ(server.accepts(), 1u);
  EXPECT_EQ(server.requests()[1].body, "body");
}

TEST(HttpRequest, RetriesOnlyIdempotentMethodsOnAStaleConnection) {
  ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) { return test::http_answer(200, "ok"); });
  HttpClient c = client_for(server.url());
  ASSERT_TRUE(get(c));
  server.close_idle_connections();
  std::this_thread::sleep_for(50ms);
  auto r = get(c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(server.accepts(), 2u);

  server.close_idle_connections();
  std::this_thread::sleep_for(50ms);
  r = http_request(c, "POST", {}, "x", 1 << 20, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::network("the connection closed before the answer's headers"));
  EXPECT_TRUE(c.connection.is_none());
  EXPECT_EQ(server.accepts(), 2u);
}

TEST(HttpRequest, NeverRetriesOnceAnAnswerByteArrived) {
  ScriptedHttpServer server;
  server.push(test::http_answer(200, "first"));
  server.push(test::dropped_answer("HTTP/1.1 200 OK\r\ncontent-"));
  HttpClient c = client_for(server.url());
  ASSERT_TRUE(get(c));
  auto r = get(c);  // on the kept connection, which then breaks inside the head
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::network("the connection closed inside the answer's headers"));
  EXPECT_EQ(server.accepts(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpRequest, EndsBadAnswersWithTheirErrors) {
  struct Case {
    const char* name;
    test::ScriptedAnswer answer;
    uint64_t cap;
    HttpError want;
  } cases[] = {
      {"closed at once", test::dropped_answer(""), 1024,
       HttpError::network("the connection closed before the answer's headers")},
      {"closed in head", test::dropped_answer("HTTP/1.1 200 OK\r\ncontent-le"), 1024,
       HttpError::network("the connection closed inside the answer's headers")},
      {"closed in body", test::dropped_answer("HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nabc"),
       1024, HttpError::network("the connection dropped in the middle of the answer")},
      {"closed in chunks",
       test::dropped_answer("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n"),
       1024, HttpError::network("the connection dropped in the middle of the answer")},
      {"over cap", test::http_answer(200, std::string(300, 'x')), 256,
       HttpError::unexpected("a body over 256 bytes")},
      {"bad chunk",
       test::dropped_answer("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n"), 1024,
       HttpError::unexpected("chunk size: zz")},
      {"huge head",
       test::dropped_answer("HTTP/1.1 200 OK\r\nx: " + std::string(70000, 'a') + "\r\n\r\n"), 1024,
       HttpError::unexpected("HTTP metadata over 65536 bytes")},
      {"bad status", test::dropped_answer("SSH-2.0-OpenSSH\r\n\r\n"), 1024,
       HttpError::unexpected("status line: SSH-2.0-OpenSSH")},
  };
  for (Case& c : cases) {
    ScriptedHttpServer server;
    server.push(c.answer);
    HttpClient client = client_for(server.url());
    auto r = get(client, 5s, c.cap);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name << ": " << r.error().display();
    EXPECT_TRUE(client.connection.is_none()) << c.name;
    EXPECT_EQ(server.accepts(), 1u) << c.name;  // a fresh connection is never retried
  }
}

TEST(HttpRequest, AcceptsABodyExactlyAtTheCap) {
  ScriptedHttpServer server;
  server.push(test::http_answer(200, std::string(256, 'x')));
  HttpClient c = client_for(server.url());
  auto r = get(c, 5s, 256);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 256u);
}

TEST(HttpRequest, ReadsAnswersDeliveredByteByByte) {
  ScriptedHttpServer server;
  auto a = test::event_stream_answer("data: one\n\ndata: two\n\n");
  a.piece = 1;
  server.push(a);
  HttpClient c = client_for(server.url());
  auto r = get(c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "data: one\n\ndata: two\n\n");
  EXPECT_FALSE(c.connection.is_none());
}

TEST(HttpRequest, ReportsProgressWithTheDeclaredLength) {
  ScriptedHttpServer server;
  auto a = test::http_answer(200, std::string(1000, 'p'));
  a.piece = 300;
  a.piece_delay = 5ms;
  server.push(a);
  HttpClient c = client_for(server.url());
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> calls;
  auto r = http_request(
      c, "GET", {}, "", 1 << 20, 5s,
      [&](uint64_t got, std::optional<uint64_t> total) { calls.emplace_back(got, total); });
  ASSERT_TRUE(r);
  ASSERT_GE(calls.size(), 2u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, 1000u);
  EXPECT_EQ(calls.back().second, 1000u);
}

TEST(HttpRequest, RefusesBadHeadsBeforeConnecting) {
  ScriptedHttpServer server;
  HttpClient c = client_for(server.url());
  std::vector<HttpHeader> bad = {{"x", "a\r\nb"}};
  auto r = http_request(c, "GET", bad, "", 1024, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::unexpected("invalid HTTP method or request header"));
  EXPECT_EQ(server.accepts(), 0u);
  r = http_request(c, "GET", {}, "", 1024, std::chrono::nanoseconds::max());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::network("HTTP timeout is too large"));
}

TEST(HttpRequest, EndsAtTheDeadlineAgainstASilentServer) {
  ScriptedHttpServer server;
  server.push(test::silent_answer());
  HttpClient c = client_for(server.url());
  auto start = std::chrono::steady_clock::now();
  auto r = get(c, 1500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::network("HTTP request deadline exceeded"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // bounded, however loaded the machine
}

// Cancel while blocked: in a read, in a TLS handshake the peer never answers,
// and in a connect whose SYN is never answered.
TEST(HttpRequest, CancelEndsABlockedRequestWithinASecond) {
  UnansweredListener full;
  const uint16_t full_port = full.port();

  ScriptedHttpServer silent;
  silent.push(test::silent_answer());
  ScriptedHttpServer plain_for_tls;  // reads a ClientHello as a head that never ends

  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"read", silent.url()},
      {"handshake", fmt::format("https://localhost:{}/", plain_for_tls.port())},
      {"connect", fmt::format("http://127.0.0.1:{}/", full_port)},
  };
  for (const Case& k : cases) {
    HttpClient c = client_for(k.url);
    c.resolved = std::vector<SocketAddress>{loopback4(c.url.port)};
    platform::CancelFlag flag;
    c.cancel = flag;
    std::thread canceller([flag] {
      std::this_thread::sleep_for(300ms);
      flag.set();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = get(c, 30s);
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), HttpError::network("HTTP request cancelled"))
        << k.name << ": " << r.error().display();
    // Far inside the request's own 30 s: the flag, not the time-out, ended it.
    EXPECT_LT(took, 10s) << k.name;
  }
}

TEST(Transport, OrdersAddressesByFamilyAndLastSuccess) {
  SocketAddress a4 = loopback4(1), b4 = loopback4(2), c6 = addr6("::1", 3), d6 = addr6("::1", 4);
  HttpClient c = client_for("http://h/");
  EXPECT_EQ(order_addresses(c.last_address, {a4, b4, c6, d6}),
            (std::vector<SocketAddress>{a4, c6, b4, d6}));
  EXPECT_EQ(order_addresses(c.last_address, {c6, a4, b4}),
            (std::vector<SocketAddress>{c6, a4, b4}));
  c.last_address = b4;
  EXPECT_EQ(order_addresses(c.last_address, {a4, b4, c6, d6}),
            (std::vector<SocketAddress>{b4, a4, c6, d6}));
  c.last_address = loopback4(9);
  EXPECT_EQ(order_addresses(c.last_address, {a4, b4}), (std::vector<SocketAddress>{a4, b4}));
  EXPECT_EQ(a4.text(), "127.0.0.1:1");
  EXPECT_EQ(c6.text(), "[::1]:3");
}

TEST(Transport, ConnectFailuresCarryTheirReason) {
  RequestDeadline d{std::nullopt, std::chrono::steady_clock::now() + 5s};
  auto r = connect_with_deadline({}, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::network("the address does not resolve"));
  // A name the resolver knows no address for says the same, not the resolver's words.
  auto resolved = resolve_addresses(client_for("http://nowhere.invalid/").url, std::nullopt);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), HttpError::network("the address does not resolve"));

  uint16_t closed = test::free_loopback_port();
  std::vector<SocketAddress> one = {loopback4(closed)};
  r = connect_with_deadline(one, d);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("Connection refused"), std::string::npos) << r.error().text;

  // The plain client gets a plain connection.
  ScriptedHttpServer server;
  server.push(test::http_answer(200, "x"));
  HttpClient c = client_for(server.url());
  ASSERT_TRUE(get(c));
  EXPECT_EQ(c.connection.kind(), HttpConnection::Kind::Plain);
}

TEST(Transport, AnAddressThatNeverAnswersIsLeftAfterThreeSeconds) {
  UnansweredListener silent;
  ScriptedHttpServer server;
  server.push(test::http_answer(200, "second address"));
  HttpClient c = client_for(server.url());
  c.resolved = std::vector<SocketAddress>{silent.address, loopback4(server.port())};
  auto start = std::chrono::steady_clock::now();
  auto r = get(c, 10s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "second address");
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(c.last_address, loopback4(server.port()));
}

// ---------------------------------------------------------------- TLS

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new test::TestPki;
    ASSERT_TRUE(testing::add_test_trust_anchors(pki_->ca_pem()));
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static test::TestPki* pki_;
};
test::TestPki* TlsTest::pki_ = nullptr;

TEST_F(TlsTest, KeepsATlsConnectionToTheScriptedServer) {
  ScriptedHttpServer server(pki_->leaf("scripted", "DNS:localhost,IP:127.0.0.1"));
  server.push(test::http_answer(200, "secure"));
  server.push(test::chunked_answer(200, {"again", "!"}));
  for (std::string host : {"localhost", "127.0.0.1"}) {
    HttpClient c = client_for(fmt::format("https://{}:{}/", host, server.port()));
    c.resolved = std::vector<SocketAddress>{loopback4(server.port())};
    auto r = get(c);
    ASSERT_TRUE(r) << host << ": " << r.error().display();
    if (host == "localhost") {
      EXPECT_EQ(r->body, "secure");
      EXPECT_EQ(c.connection.kind(), HttpConnection::Kind::Tls);
      r = get(c);
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->body, "again!");
      EXPECT_EQ(server.accepts(), 1u);
    }
  }
}

TEST_F(TlsTest, RefusesAHostThatIsNoServerName) {
  ScriptedHttpServer server;
  HttpClient c = client_for(fmt::format("https://a..b:{}/", server.port()));
  c.resolved = std::vector<SocketAddress>{loopback4(server.port())};
  auto r = get(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HttpError::bad_address("a..b"));
}

TEST_F(TlsTest, TalksToOpensslServerAndRefusesBadCertificates) {
  test::TempDir www;
  test::write_file(www.path() / "hello.txt", "from s_server");
  auto good = pki_->leaf("good", "DNS:localhost,IP:127.0.0.1");
  struct Case {
    const char* name;
    test::TlsFiles files;
    std::vector<std::string> args;
    const char* host;
    bool ok;
    const char* reason;  // a piece of the library's reason
  } cases[] = {
      {"tls 1.2 only", good, {"-tls1_2"}, "localhost", true, ""},
      {"tls 1.3 only", good, {"-tls1_3"}, "localhost", true, ""},
      {"ip address", good, {}, "127.0.0.1", true, ""},
      {"wrong host",
       pki_->leaf("other", "DNS:other.example"),
       {},
       "localhost",
       false,
       "hostname mismatch"},
      {"expired", pki_->leaf("old", "DNS:localhost", true), {}, "localhost", false, "expired"},
      {"untrusted",
       pki_->self_signed("stranger", "DNS:localhost"),
       {},
       "localhost",
       false,
       "self-signed"},
  };
  for (Case& k : cases) {
    test::OpensslServer server(k.files, www.path(), k.args);
    if (!server.ok()) GTEST_SKIP() << "openssl s_server is not available";
    HttpClient c = client_for(fmt::format("https://{}:{}/hello.txt", k.host, server.port()));
    c.resolved = std::vector<SocketAddress>{loopback4(server.port())};
    auto r = get(c);
    if (k.ok) {
      ASSERT_TRUE(r) << k.name << ": " << r.error().display();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "from s_server") << k.name;
      EXPECT_TRUE(c.connection.is_none()) << k.name;  // an HTTP/1.0 answer is never kept
    } else {
      ASSERT_FALSE(r) << k.name;
      EXPECT_EQ(r.error().kind, HttpErrorKind::Network);
      EXPECT_TRUE(r.error().text.starts_with("TLS: ")) << r.error().text;
      EXPECT_NE(r.error().text.find(k.reason), std::string::npos)
          << k.name << ": " << r.error().text;
    }
  }
}

TEST_F(TlsTest, APeerClosingMidHandshakeIsReported) {
  ScriptedHttpServer server;  // plain: takes the ClientHello bytes, then closes
  server.set_handler([](const test::ReceivedRequest&) { return test::dropped_answer(""); });
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SocketAddress a = loopback4(0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a.storage), a.length);
  ::listen(listener, 4);
  socklen_t len = a.length;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a.storage), &len);
  uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port);
  std::thread closer([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    char buf[512];
    (void)::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
  });
  HttpClient c = client_for(fmt::format("https://localhost:{}/", port));
  c.resolved = std::vector<SocketAddress>{loopback4(port)};
  auto r = get(c);
  closer.join();
  ::close(listener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Network);
  EXPECT_TRUE(r.error().text == "connection closed during TLS handshake" ||
              r.error().text.find("reset") != std::string::npos)
      << r.error().text;
}

// ---------------------------------------------------------------- nginx

TEST(HttpRequestNginx, KeepsAliveWithARealServer) {
  if (test::run_command("test -x /usr/sbin/nginx").status != 0) GTEST_SKIP() << "nginx is missing";
  test::TempDir dir;
  uint16_t port = test::free_loopback_port();
  test::write_file(dir.path() / "www" / "a.txt", std::string(100000, 'n'));
  test::write_file(dir.path() / "nginx.conf", fmt::format(R"(
daemon off;
master_process off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 16; }}
http {{
  access_log off;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  server {{
    listen 127.0.0.1:{1};
    root {0}/www;
    location /chunked {{ return 200 "x"; }}
  }}
}}
)",
                                                          dir.path().string(), port));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/usr/sbin/nginx", "nginx", "-c", (dir.path() / "nginx.conf").c_str(), "-e",
            (dir.path() / "error.log").c_str(), (char*)nullptr);
    ::_exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  if (!test::wait_for_listener(port, 5s)) GTEST_SKIP() << "nginx did not start";

  HttpClient c = client_for(fmt::format("http://127.0.0.1:{}/a.txt", port));
  auto r = get(c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body.size(), 100000u);
  ASSERT_FALSE(c.connection.is_none());
  int fd = c.connection.fd();
  r = http_request(c, "HEAD", {}, "", 1 << 20, 5s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(header_value(*r, "content-length"), "100000");
  ASSERT_FALSE(c.connection.is_none());
  EXPECT_EQ(c.connection.fd(), fd);  // the same connection served both
  r = get(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 100000u);
  EXPECT_EQ(c.connection.fd(), fd);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
