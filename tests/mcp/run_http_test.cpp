// The real program with servers over HTTP on 127.0.0.1: server-everything
// answering as an event stream with a session and a bearer token from the
// environment, an answer past 8 MiB, and a server restarted under the session.
#include <gtest/gtest.h>

#include <mutex>

#include "mcp_world.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

using test_world::Background;
using test_world::World;

// The fixture's HTTP server; `which` "everything" serves server-everything
// through the fixture, "everything-own" runs server-everything's own HTTP server.
struct HttpPeer {
  std::filesystem::path port_file;
  std::filesystem::path log;
  std::unique_ptr<Background> node;
  std::string port;

  HttpPeer(const World& w, const std::string& which, const std::string& fixed_port = "") {
    port_file = w.home.root() / "port";
    log = w.home.root() / "http.log";
    start(which, fixed_port);
  }
  void start(const std::string& which, const std::string& fixed_port) {
    std::filesystem::remove(port_file);
    if (which == "everything-own")
      node = std::make_unique<Background>("exec node '" + test_world::kPeers +
                                          "/everything_http.mjs' '" + port_file.string() + "' " +
                                          fixed_port + " >/dev/null 2>&1");
    else
      node = std::make_unique<Background>("FIXTURE_LOG='" + log.string() + "' FIXTURE_PORT='" +
                                          fixed_port + "' exec node '" + test_world::fixture_js() +
                                          "' http '" + port_file.string() + "' " + which);
    // server-everything takes seconds to load on a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (test::read_file(port_file).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = test::read_file(port_file);
  }
  void restart(const std::string& which) {
    node.reset();
    start(which, port);
  }
  std::string url() const { return "http://127.0.0.1:" + port + "/mcp"; }
};

// The program in print mode making the calls in turn, the server started
// again as the model receives request `restart_at`.
test::CommandResult run_calls(World& w, HttpPeer& peer, const std::string& which,
                              const std::vector<std::string>& calls, size_t restart_at) {
  struct Count {
    std::mutex mu;
    size_t seen = 0;
  };
  // The handler outlives this call in the server: it holds only what it owns.
  auto count = std::make_shared<Count>();
  w.model.set_handler([count, &peer, which, calls, restart_at](const test::ReceivedRequest&) {
    std::lock_guard lock(count->mu);
    const size_t n = count->seen++;
    if (n == restart_at) peer.restart(which);
    if (n < calls.size())
      return test::event_stream_answer(test::chat_tool_call_answer("mcp_call", calls[n]));
    return test::event_stream_answer(test::chat_text_answer("Done."));
  });
  return w.run("-p go 2>&1");
}

TEST(McpHttp, EverythingOverAnEventStreamKeepsItsSessionAndTheBearer) {
  VX_NEED_PEERS();
  World w;
  HttpPeer peer(w, "everything");
  ASSERT_FALSE(peer.port.empty());
  w.mcp_toml("[[server]]\nname = ev\nurl = " + peer.url() + "\ntoken_env = VX_MCP_HTTP_TOKEN\n");
  w.call("mcp_call", R"({"server":"ev","tool":"echo","args":{"message":"hi"}})");
  w.call("mcp_call", R"({"server":"ev","tool":"echo","args":{"message":"there"}})");
  w.answer("Done.");
  const auto r = w.run("--json go 2>&1", "VX_MCP_HTTP_TOKEN=tok-4b1d-secret");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 3u) << r.out;
  EXPECT_NE(requests[1].body.find("Echo: hi"), std::string::npos) << requests[1].body;
  EXPECT_NE(requests[2].body.find("Echo: there"), std::string::npos) << requests[2].body;
  const std::string log = test::read_file(peer.log);
  size_t posts = 0, bearers = 0, sessions = 0;
  for (size_t at = 0; (at = log.find("headers ", at)) != std::string::npos; ++at) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    ++posts;
    bearers += line.find(R"("authorization":"Bearer tok-4b1d-secret")") != std::string::npos;
    sessions += line.find(R"("mcp-session-id":")") != std::string::npos;
  }
  EXPECT_GE(posts, 4u) << log;
  EXPECT_EQ(bearers, posts) << log;
  EXPECT_EQ(sessions, posts - 1) << log;  // all but the first, which gets one
  EXPECT_EQ(r.out.find("tok-4b1d-secret"), std::string::npos);
  for (const auto& q : requests) EXPECT_EQ(q.body.find("tok-4b1d-secret"), std::string::npos);
}

TEST(McpHttp, AnAnswerPast8MiBCostsOneCallAndARestartedServerNone) {
  VX_NEED_PEERS();
  World w;
  HttpPeer peer(w, "fixture");
  ASSERT_FALSE(peer.port.empty());
  w.mcp_toml("[[server]]\nname = fx\nurl = " + peer.url() + "\n");
  const std::vector<std::string> calls = {
      R"({"server":"fx","tool":"big","args":{"bytes":9437184}})",
      R"({"server":"fx","tool":"echo","args":{"message":"one"}})",
      R"({"server":"fx","tool":"echo","args":{"message":"two"}})",
      R"({"server":"fx","tool":"echo","args":{"message":"three"}})",
  };
  // The server goes away after the call that said "one", and comes back
  // knowing nothing of the session.
  const auto r = run_calls(w, peer, "fixture", calls, 2);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 5u) << r.out;
  EXPECT_NE(requests[1].body.find("server `fx`: the server refused: the answer is past 8 MiB"),
            std::string::npos)
      << requests[1].body.substr(requests[1].body.size() - 3000);
  EXPECT_NE(requests[2].body.find("Echo: one"), std::string::npos);
  // The call that met the forgotten session goes on in a new one: nothing fails.
  EXPECT_NE(requests[3].body.find("Echo: two"), std::string::npos)
      << requests[3].body.substr(requests[3].body.size() - 3000);
  EXPECT_EQ(r.out.find("no longer knows"), std::string::npos) << r.out;
  EXPECT_NE(requests[4].body.find("Echo: three"), std::string::npos);
}

// server-everything's own HTTP server answers a session it no longer knows
// with 400 "No valid session ID provided", where others answer 404: the call
// that meets it goes on in a new session.
TEST(McpHttp, EverythingsOwnServerRestartedUnderTheSessionCostsNoCall) {
  VX_NEED_PEERS();
  World w;
  HttpPeer peer(w, "everything-own");
  ASSERT_FALSE(peer.port.empty());
  w.mcp_toml("[[server]]\nname = ev\nurl = " + peer.url() + "\n");
  const std::vector<std::string> calls = {
      R"({"server":"ev","tool":"echo","args":{"message":"one"}})",
      R"({"server":"ev","tool":"echo","args":{"message":"two"}})",
      R"({"server":"ev","tool":"echo","args":{"message":"three"}})",
  };
  const auto r = run_calls(w, peer, "everything-own", calls, 1);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto requests = w.model.requests();
  ASSERT_EQ(requests.size(), 4u) << r.out;
  EXPECT_NE(requests[1].body.find("Echo: one"), std::string::npos);
  EXPECT_NE(requests[2].body.find("Echo: two"), std::string::npos)
      << requests[2].body.substr(requests[2].body.size() - 3000);
  EXPECT_NE(requests[3].body.find("Echo: three"), std::string::npos)
      << requests[3].body.substr(requests[3].body.size() - 3000);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
