// xAI's device-code sign-in against a real OpenID provider (npm oidc-provider, pinned in
// tests/peers/login) on 127.0.0.1: the device code, the polls, the ID token's e-mail in the
// listing, and a refresh of the expiring token with the provider's rotated refresh token.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

const std::string kLoginPeers = VX_SOURCE_DIR "/tests/peers/login";

// The provider for one test; it ends with the test (and by itself after a minute).
class OidcPeer {
 public:
  explicit OidcPeer(const fs::path& dir) {
    const fs::path port_file = dir / "oidc.port";
    auto started = test::run_command(fmt::format("cd '{}' && (node oidc.mjs '{}' >'{}' 2>&1 & echo $!)",
                                                 kLoginPeers, port_file.string(),
                                                 (dir / "oidc.log").string()));
    pid_ = std::stol(started.out);
    for (int i = 0; i < 200 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (fs::exists(port_file)) port_ = test::read_file(port_file);
    }
  }
  ~OidcPeer() {
    if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGTERM);
  }
  std::string origin() const { return "http://127.0.0.1:" + port_; }
  bool up() const { return !port_.empty(); }

 private:
  long pid_ = 0;
  std::string port_;
};

TEST(OidcPeer, XaiSignsInShowsTheEmailAndRenewsTheToken) {
  if (test::run_command("command -v node >/dev/null").status != 0)
    GTEST_SKIP() << "node is not installed";
  ASSERT_TRUE(fs::exists(kLoginPeers + "/node_modules/oidc-provider"))
      << "the login peers are not installed: scripts/setup runs npm ci in tests/peers/login";
  test::TempDir home;
  OidcPeer peer(home.path());
  ASSERT_TRUE(peer.up()) << test::read_file(home.path() / "oidc.log");
  auto vexmoor = [&](std::string_view words) {
    return test::run_command(fmt::format("umask 000; env -i HOME='{}' XAI_OAUTH_HOST='{}' '{}' {} "
                                         "</dev/null 2>&1",
                                         home.path().string(), peer.origin(),
                                         test::program_path(), words));
  };
  auto r = vexmoor("login xai --paste --no-check");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(fmt::format("page: {}/device?user_code=", peer.origin())), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("waiting for the confirmation (the code lives 10 min)…\nsigned in: "),
            std::string::npos)
      << r.out;
  r = vexmoor("auth");
  EXPECT_NE(r.out.find("  xai                  oauth  auth.json · person@example.org"),
            std::string::npos)
      << r.out;

  // Expired, and its API on a scripted host: `auth check` renews it with the peer first.
  test::ScriptedHttpServer api;
  api.set_handler([](const test::ReceivedRequest&) { return test::http_answer(200, R"({"data":[]})"); });
  const fs::path auth = home.path() / ".config" / "vexmoor" / "auth.json";
  const std::string before = test::read_file(auth);
  ASSERT_EQ(test::run_command(fmt::format(
                "python3 -c 'import json,sys; p=sys.argv[1]; d=json.load(open(p)); "
                "a=d[\"providers\"][\"xai\"]; a[\"expires\"]=1; a[\"base\"]=sys.argv[2]; "
                "json.dump(d,open(p,\"w\"))' '{}' '{}'",
                auth.string(), api.url("/v1")))
                .status,
            0);
  r = vexmoor("auth check xai");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "xai                  key accepted\n");
  const std::string renewed = test::read_file(auth);
  EXPECT_EQ(renewed.find("\"expires\":1,"), std::string::npos) << renewed;
  // The provider rotates refresh tokens of a public client: the new one is kept.
  const auto refresh_of = [](const std::string& text) {
    const auto at = text.find("\"refresh\":\"");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('"', at + 11) - at);
  };
  EXPECT_NE(refresh_of(renewed), refresh_of(before)) << renewed;
  EXPECT_NE(refresh_of(renewed), "");
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_NE(api.requests()[0].header("authorization"), "");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
