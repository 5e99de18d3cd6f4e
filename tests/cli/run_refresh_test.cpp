// Renewal of OAuth tokens against a scripted token endpoint on 127.0.0.1: when a renewal is
// due, what is stored, how two processes share one renewal, and how failures classify.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "cli/credentials.h"
#include "core/auth.h"
#include "core/providers.h"
#include "platform/clock.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace {

using namespace std::chrono_literals;

struct RefreshFixture {
  test::TempDir dir;
  test::ScriptedHttpServer server;
  std::unique_ptr<platform::PairListEnv> env;
  const core::ProviderRow& row = *core::find_provider("xai");
  core::AccountAddress address{"xai", std::nullopt};

  RefreshFixture() {
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    env = std::make_unique<platform::PairListEnv>(
        std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                       {"XAI_OAUTH_HOST", "http://" + host},
                                       {"XAI_OAUTH_CLIENT_ID", "client-7"}});
  }
  std::filesystem::path config() const { return dir.path() / "config" / "vexmoor"; }
  void store(uint64_t expires, std::string refresh = "rt-old") {
    std::filesystem::create_directories(config());
    auto s = core::read_auth_json(config()).value();
    ASSERT_TRUE(core::upsert_account(
                    s, address, core::OAuthCredential{"at-old", refresh, "acct", "", "", expires})
                    .has_value());
    ASSERT_TRUE(core::write_auth_json(s).has_value());
  }
  core::OAuthCredential stored() {
    auto s = core::read_auth_json(config()).value();
    return std::get<core::OAuthCredential>(s.accounts.at(0).credential);
  }
  void answer_token(std::chrono::milliseconds delay = 0ms) {
    server.set_handler([delay](const test::ReceivedRequest&) {
      auto a = test::http_answer(
          200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})",
          {{"content-type", "application/json"}});
      a.first_byte_delay = delay;
      return a;
    });
  }
};

TEST(Refresh, RenewsShortlyBeforeExpiryAndStoresTheRotatedToken) {
  RefreshFixture f;
  f.answer_token();
  const uint64_t now = core::now_millis();
  f.store(now + 30000);
  // Whatever the umask, the rewritten file stays private.
  mode_t old_mask = ::umask(0);
  AuthStoreCache cache(*f.env);
  auto c = load_account_credential(f.row, f.address, cache);
  ::umask(old_mask);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->secret, "at-new");
  EXPECT_TRUE(c->is_oauth);
  EXPECT_GE(c->expires, now + 3600 * 1000);
  // The signed-in base of the device-code provider fills an empty base.
  EXPECT_EQ(c->base, "https://cli-chat-proxy.grok.com/v1");

  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/oauth2/token");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "grant_type=refresh_token&client_id=client-7&refresh_token=rt-old");

  auto saved = f.stored();
  EXPECT_EQ(saved.access, "at-new");
  EXPECT_EQ(saved.refresh, "rt-new");
  EXPECT_EQ(saved.account, "acct");
  struct stat st {};
  ASSERT_EQ(::stat((f.config() / "auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(f.config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The cache holds the new store too.
  EXPECT_EQ(std::get<core::OAuthCredential>(cache.get()->accounts.at(0).credential).access,
            "at-new");
}

TEST(Refresh, NotDueMeansNoRequest) {
  struct Case {
    int64_t ahead_ms;  // expiry relative to now; 0 means "never expires"
    bool refreshed;
  };
  for (Case c : {Case{0, false}, Case{120000, false}, Case{59000, true}, Case{-5000, true}}) {
    RefreshFixture f;
    f.answer_token();
    uint64_t now = core::now_millis();
    f.store(c.ahead_ms == 0 ? 0 : static_cast<uint64_t>(static_cast<int64_t>(now) + c.ahead_ms));
    AuthStoreCache cache(*f.env);
    auto cred = load_account_credential(f.row, f.address, cache);
    ASSERT_TRUE(cred.has_value());
    EXPECT_EQ(cred->secret, c.refreshed ? "at-new" : "at-old") << c.ahead_ms;
    EXPECT_EQ(f.server.requests().size(), c.refreshed ? 1u : 0u) << c.ahead_ms;
  }
  // A caller holding the stored token forces a renewal; another token gets the stored one.
  RefreshFixture f;
  f.answer_token();
  f.store(0);
  AuthStoreCache cache(*f.env);
  auto other = refresh_account_token(f.row, f.address, cache, std::string_view("at-elsewhere"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->access, "at-old");
  auto forced = refresh_account_token(f.row, f.address, cache, std::string_view("at-old"));
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(forced->access, "at-new");
  EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(Refresh, TwoProcessesAtOnceMakeOneRequest) {
  RefreshFixture f;
  f.answer_token(300ms);
  f.store(core::now_millis() + 1000);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AuthStoreCache cache(*f.env);
      auto r = refresh_account_token(f.row, f.address, cache);
      ::_exit(r && r->access == "at-new" ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(f.server.requests().size(), 1u);
  EXPECT_EQ(f.stored().refresh, "rt-new");
}

TEST(Refresh, FailuresClassify) {
  struct Case {
    int status;
    RefreshFailure kind;
  };
  for (Case c : {Case{401, RefreshFailure::SignInNeeded}, Case{400, RefreshFailure::SignInNeeded},
                 Case{503, RefreshFailure::RetryLater}}) {
    RefreshFixture f;
    f.server.push(test::http_answer(c.status, "{\"error\":\"invalid_grant\"}"));
    f.store(1);
    AuthStoreCache cache(*f.env);
    auto r = refresh_account_token(f.row, f.address, cache);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.kind) << c.status;
    EXPECT_EQ(f.stored().access, "at-old");
    // The stored token is still handed out, so that the request reports the refusal.
    AuthStoreCache again(*f.env);
    EXPECT_EQ(load_account_credential(f.row, f.address, again)->secret, "at-old");
  }
  {
    RefreshFixture f;
    f.store(1, "");
    AuthStoreCache cache(*f.env);
    EXPECT_EQ(refresh_account_token(f.row, f.address, cache).error(), RefreshFailure::SignInNeeded);
  }
  struct TextCase {
    std::string text;
    RefreshFailure kind;
  };
  for (auto& c :
       std::vector<TextCase>{{"token not refreshed (401): no — run `vexmoor login` again",
                              RefreshFailure::SignInNeeded},
                             {"token not refreshed (+403): x", RefreshFailure::SignInNeeded},
                             {"token not refreshed (499)", RefreshFailure::SignInNeeded},
                             {"token not refreshed (500): x", RefreshFailure::RetryLater},
                             {"token not refreshed (4x1): x", RefreshFailure::RetryLater},
                             {"connection refused", RefreshFailure::RetryLater}})
    EXPECT_EQ(refresh_failure_kind(c.text), c.kind) << c.text;
}

TEST(Refresh, PlainHttpHostOverrideToAnotherMachineIsRefused) {
  RefreshFixture f;
  f.store(1);
  platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"XDG_CONFIG_HOME", (f.dir.path() / "config").string()},
                                     {"XAI_OAUTH_HOST", "http://auth.example"}});
  AuthStoreCache cache(env);
  auto r = refresh_account_token(f.row, f.address, cache);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RefreshFailure::RetryLater);
  EXPECT_EQ(f.stored().access, "at-old");
}

TEST(Refresh, UnsavedRenewalIsReportedAndKeptForTheRun) {
  // A file-size limit makes the rewrite of auth.json fail, for root too; the renewal runs in
  // a child process so that the limit binds nothing else.
  RefreshFixture f;
  f.answer_token();
  f.store(1);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    AuthStoreCache cache(*f.env);
    auto r = refresh_account_token(f.row, f.address, cache);
    bool kept =
        r && r->access == "at-new" &&
        std::get<core::OAuthCredential>(cache.get()->accounts.at(0).credential).refresh == "rt-new";
    ::_exit(kept ? 0 : 1);
  }
  ::close(fds[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(err.find("vexmoor: xai: the renewed sign-in could not be saved ("), std::string::npos)
      << err;
  EXPECT_EQ(f.stored().access, "at-old");
}

}  // namespace
}  // namespace vx::cli

namespace vx::cli {
namespace {

TEST(Refresh, CursorTokenRenewsOverConnectWithTheRefreshTokenAsBearer) {
  test::TempDir dir;
  test::ScriptedHttpServer server;
  platform::PairListEnv env(std::vector<platform::EnvPair>{
      {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
      {"CURSOR_OAUTH_HOST", "http://127.0.0.1:" + std::to_string(server.port()) + "/"}});
  const core::ProviderRow& row = *core::find_provider("cursor");
  const core::AccountAddress address{"cursor", std::nullopt};
  const auto config = dir.path() / "config" / "vexmoor";
  std::filesystem::create_directories(config);
  auto s = core::read_auth_json(config).value();
  ASSERT_TRUE(core::upsert_account(s, address,
                                   core::OAuthCredential{"at-old", "rt-old", "acct", "", "id-1", 1})
                  .has_value());
  ASSERT_TRUE(core::write_auth_json(s).has_value());

  server.set_handler([](const test::ReceivedRequest&) {
    return test::http_answer(200, R"({"accessToken":"at-new","exp":4102444800})",
                             {{"content-type", "application/json"}});
  });
  AuthStoreCache cache(env);
  auto renewed = refresh_account_token(row, address, cache);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->access, "at-new");
  EXPECT_EQ(renewed->refresh, "rt-old");  // the answer named none: the old one stays
  EXPECT_EQ(renewed->id, "id-1");
  EXPECT_EQ(renewed->expires, 4102444800000u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/auth/exchange_user_api_key");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer rt-old");
  EXPECT_EQ(requests[0].header("connect-protocol-version"), "1");

  // A refusal with a Connect error body asks for a sign-in; a server failure does not.
  struct Case {
    int status;
    std::string body;
    RefreshFailure want;
  };
  for (const Case& c : {Case{401, R"({"code":"unauthenticated","message":"expired"})",
                             RefreshFailure::SignInNeeded},
                        Case{503, "busy", RefreshFailure::RetryLater}}) {
    server.set_handler([&](const test::ReceivedRequest&) {
      return test::http_answer(c.status, c.body, {{"content-type", "application/json"}});
    });
    AuthStoreCache again(env);
    auto failed = refresh_account_token(row, address, again, "at-new");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.want) << c.status;
  }
  EXPECT_EQ(error_code_message(R"({"code":"unauthenticated","message":"expired"})"),
            "unauthenticated: expired");
  EXPECT_EQ(error_code_message("<html>"), std::nullopt);
}

}  // namespace
}  // namespace vx::cli
