// Renewal of OAuth tokens against a scripted token endpoint on 127.0.0.1: when a renewal is
// due, what is stored, how two processes share one renewal, and how failures classify.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "cli/accounts/credentials.h"
#include "cli/codex_context/homes.h"
#include "cli/run/endpoint.h"
#include "core/accounts/auth.h"
#include "core/providers/providers.h"
#include "json/jsonw.h"
#include "platform/clock.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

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

// Runs `renew` in a child process whose file-size limit makes every rewrite fail, for root
// too; answers whether the child said yes, and what it wrote to standard error.
std::pair<bool, std::string> in_child_that_cannot_write(const std::function<bool()>& renew) {
  int fds[2];
  if (::pipe(fds) != 0) return {false, "no pipe"};
  pid_t pid = ::fork();
  if (pid < 0) return {false, "no fork"};
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(renew() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {false, err};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, err};
}

TEST(Refresh, UnsavedRenewalIsReportedAndKeptForTheRun) {
  RefreshFixture f;
  f.answer_token();
  f.store(1);
  auto [kept, err] = in_child_that_cannot_write([&] {
    AuthStoreCache cache(*f.env);
    auto r = refresh_account_token(f.row, f.address, cache);
    return r && r->access == "at-new" &&
           std::get<core::OAuthCredential>(cache.get()->accounts.at(0).credential).refresh ==
               "rt-new";
  });
  EXPECT_TRUE(kept);
  EXPECT_NE(err.find("vexmoor: xai: the renewed sign-in could not be saved ("), std::string::npos)
      << err;
  EXPECT_EQ(f.stored().access, "at-old");
}

// A JWT whose payload carries `exp` (Unix seconds); none without one.
std::string jwt_with_expiry(std::optional<uint64_t> exp) {
  std::string payload = exp ? fmt::format("{{\"exp\":{}}}", *exp) : std::string("{}");
  std::string encoded;
  json::base64_append(encoded, payload);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "eyJhbGciOiJub25lIn0." + encoded + ".sig";
}

// A codex account whose sign-in lives in a temporary Codex home, renewed at a loopback
// sign-in host.
struct CodexFixture {
  test::TempDir dir;
  test::ScriptedHttpServer server;
  std::unique_ptr<platform::PairListEnv> env;
  const core::ProviderRow& row = *core::find_provider("codex");
  const core::AccountAddress address{"codex", std::nullopt};
  std::string access;

  CodexFixture() {
    env = std::make_unique<platform::PairListEnv>(std::vector<platform::EnvPair>{
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"CODEX_HOME", home().string()},
        {"OPENAI_OAUTH_HOST", "http://127.0.0.1:" + std::to_string(server.port())},
        {"OPENAI_OAUTH_CLIENT_ID", "client-c"}});
    server.set_handler([](const test::ReceivedRequest&) {
      return test::http_answer(
          200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})",
          {{"content-type", "application/json"}});
    });
  }
  std::filesystem::path home() const { return dir.path() / "codex"; }
  std::filesystem::path file() const { return home() / "auth.json"; }
  void sign_in(std::optional<uint64_t> exp_seconds, std::string refresh = "rt-old") {
    access = jwt_with_expiry(exp_seconds);
    test::write_file(file(), fmt::format(R"({{"OPENAI_API_KEY": null, "tokens": {{"id_token": )"
                                         R"("id-old", "access_token": "{}", "refresh_token": )"
                                         R"("{}", "account_id": "acct-1"}}, "kept": [1, 2]}})",
                                         access, refresh));
  }
};

TEST(Refresh, CodexAccountRenewsInItsOwnHome) {
  CodexFixture f;
  const uint64_t now_s = core::now_millis() / 1000;
  f.sign_in(now_s - 10);
  AuthStoreCache cache(*f.env);
  // The Codex home's sign-in makes the account usable; auth.json holds nothing for it.
  auto found = find_stored_credential(cache, f.address);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::get<core::OAuthCredential>(*found).expires, (now_s - 10) * 1000);

  auto c = load_account_credential(f.row, f.address, cache);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->secret, "at-new");
  EXPECT_TRUE(c->is_oauth);
  // The backend is told the ChatGPT account by its id, and the renewed token still goes to
  // ChatGPT's Codex backend.
  EXPECT_EQ(c->id_text, "acct-1");
  EXPECT_EQ(c->base, kChatgptCodexBase);
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/oauth/token");
  // OpenAI's token endpoint is asked with a JSON object, not a form.
  EXPECT_EQ(requests[0].body,
            R"({"client_id":"client-c","grant_type":"refresh_token","refresh_token":"rt-old"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");

  // The new tokens replace the old in the same file; the rest of it stays.
  const std::string text = test::read_file(f.file());
  auto saved = parse_codex_tokens(text);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->access, "at-new");
  EXPECT_EQ(saved->refresh, "rt-new");
  EXPECT_EQ(saved->id, "id-old");
  EXPECT_EQ(saved->account, "acct-1");
  EXPECT_TRUE(text.starts_with(R"({"OPENAI_API_KEY":null,"tokens":{)")) << text;
  EXPECT_NE(text.find(R"("kept":[1, 2],"last_refresh":")"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Refresh, CodexRenewalIsDueOnlyWhenExpiredOrRejected) {
  struct Case {
    std::string name;
    std::optional<int64_t> exp_ahead_s;  // none: the token names no expiry
    std::optional<std::string> caller;   // "file": the token the file holds
    bool renewed;
  };
  const std::vector<Case> cases = {
      {"valid for an hour", 3600, std::nullopt, false},
      // Unlike stored accounts, no minute of margin: the file's token serves to its end.
      {"valid for 30 s", 30, std::nullopt, false},
      {"expired", -5, std::nullopt, true},
      {"no expiry", std::nullopt, std::nullopt, false},
      {"the caller holds the file's token", 3600, "file", true},
      {"the caller holds another token", -5, "at-elsewhere", false},
  };
  for (const Case& c : cases) {
    CodexFixture f;
    const int64_t now_s = static_cast<int64_t>(core::now_millis() / 1000);
    f.sign_in(c.exp_ahead_s ? std::optional<uint64_t>(now_s + *c.exp_ahead_s) : std::nullopt);
    std::optional<std::string> caller = c.caller;
    if (caller == "file") caller = f.access;
    AuthStoreCache cache(*f.env);
    auto r = caller ? refresh_account_token(f.row, f.address, cache, std::string_view(*caller))
                    : refresh_account_token(f.row, f.address, cache);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->access, c.renewed ? "at-new" : f.access) << c.name;
    EXPECT_EQ(f.server.requests().size(), c.renewed ? 1u : 0u) << c.name;
  }
  // Nothing to renew with, or a refusal of the sign-in host: sign in again.
  {
    CodexFixture f;
    f.sign_in(1, "");
    AuthStoreCache cache(*f.env);
    EXPECT_EQ(refresh_account_token(f.row, f.address, cache).error(), RefreshFailure::SignInNeeded);
  }
  {
    CodexFixture f;
    f.sign_in(1);
    f.server.set_handler([](const test::ReceivedRequest&) { return test::http_answer(401, "{}"); });
    AuthStoreCache cache(*f.env);
    EXPECT_EQ(refresh_account_token(f.row, f.address, cache).error(), RefreshFailure::SignInNeeded);
    EXPECT_EQ(parse_codex_tokens(test::read_file(f.file()))->access, f.access);
  }
  // No Codex home, or a sign-in file that is not one: later, and no stored credential.
  {
    CodexFixture f;
    AuthStoreCache cache(*f.env);
    EXPECT_EQ(refresh_account_token(f.row, f.address, cache).error(), RefreshFailure::RetryLater);
    EXPECT_FALSE(load_account_credential(f.row, f.address, cache).has_value());
    test::write_file(f.file(), "{\"tokens\": {\"refresh_token\": \"rt\"}}");
    EXPECT_EQ(refresh_account_token(f.row, f.address, cache).error(), RefreshFailure::RetryLater);
    EXPECT_FALSE(find_stored_credential(cache, f.address).has_value());
  }
}

TEST(Refresh, CodexRenewalThatCannotBeWrittenIsReportedAndStillUsed) {
  CodexFixture f;
  f.sign_in(1);
  const std::string before = test::read_file(f.file());
  auto [used, err] = in_child_that_cannot_write([&] {
    AuthStoreCache cache(*f.env);
    auto r = refresh_account_token(f.row, f.address, cache);
    return r && r->access == "at-new";
  });
  EXPECT_TRUE(used);
  EXPECT_NE(err.find(fmt::format("codex: the renewed sign-in was not written into {} (",
                                 f.file().string())),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(") — Codex CLI will ask you to sign in again\n"), std::string::npos) << err;
  EXPECT_EQ(test::read_file(f.file()), before);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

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
  EXPECT_EQ(requests[0].header("x-cursor-client-type"), "cli");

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

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
