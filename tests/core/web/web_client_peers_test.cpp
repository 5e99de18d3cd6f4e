// The guarded web client against real servers on this machine, as a service an
// account places here is reached: over TLS to `openssl s_server` with a test
// authority (a certificate outside it refused, a hop from a service to another
// origin here refused before anything connects to it), and a Location that is
// relative though its query holds "://".
#include <gtest/gtest.h>

#include <chrono>

#include "ai/transport/tls_testing.h"
#include "core/web/client.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::core::web {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

WebRequest service_get(const std::string& url) {
  WebRequest r;
  r.url = url;
  r.deadline = std::chrono::steady_clock::now() + 10s;
  r.refuse_private_off_origin = true;
  return r;
}

TEST(WebClientTls, ServicesOverHttpsAndHopsAwayFromThem) {
  test::TestPki pki;
  ASSERT_TRUE(ai::testing::add_test_trust_anchors(pki.ca_pem()));
  test::TempDir www;
  test::write_file(www.path() / "page.json", R"({"data":{"markdown":"# From TLS"}})");
  test::OpensslServer good(pki.leaf("good", "DNS:localhost,IP:127.0.0.1"), www.path(), {});
  if (!good.ok()) GTEST_SKIP() << "openssl s_server is not available";
  auto r = web_client_request(
      service_get("https://localhost:" + std::to_string(good.port()) + "/page.json"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"data":{"markdown":"# From TLS"}})");

  test::OpensslServer stranger(pki.self_signed("stranger", "DNS:localhost"), www.path(), {});
  ASSERT_TRUE(stranger.ok());
  auto refused = web_client_request(
      service_get("https://localhost:" + std::to_string(stranger.port()) + "/page.json"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("web: ")) << refused.error();

  // The service sends us on to the https server: another origin on this machine.
  test::ScriptedHttpServer service;
  service.set_handler([&](const test::ReceivedRequest&) {
    return test::http_answer(
        302, "", {{"Location", "https://localhost:" + std::to_string(good.port()) + "/page.json"}});
  });
  auto hop = web_client_request(service_get(service.url("/scrape")));
  ASSERT_FALSE(hop) << hop->body;
  EXPECT_TRUE(hop.error().starts_with("web: ")) << hop.error();
  EXPECT_EQ(service.requests().size(), 1u);
}

// A Location holding "://" anywhere is taken whole as the address: one whose query holds
// a full address does not normalise, and nothing more is asked of anyone.
TEST(WebClientPeers, ALocationWithASchemeInItsQueryIsRefused) {
  test::ScriptedHttpServer service;
  service.set_handler([&](const test::ReceivedRequest&) {
    return test::http_answer(302, "", {{"Location", "/next?u=https://evil.example/x"}});
  });
  auto r = web_client_request(service_get(service.url("/start")));
  ASSERT_FALSE(r) << r->body;
  EXPECT_EQ(r.error(), "web: invalid redirect");
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::web
