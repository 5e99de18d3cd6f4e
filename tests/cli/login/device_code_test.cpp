// The device-code sign-in against a scripted OAuth host on 127.0.0.1 (XAI_OAUTH_HOST), and the
// renewal of an expiring token when its account is checked.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/login/dispatch.h"
#include "cli/oauth/helpers.h"
#include "cli/options.h"
#include "core/accounts/auth.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string jwt_with(std::string_view payload) {
  return base64url_nopad(R"({"alg":"none"})") + "." + base64url_nopad(payload) + ".sig";
}

struct DeviceHost {
  test::ScriptedHttpServer server;
  std::string access = jwt_with(R"({"email":"p@example.org"})");
  DeviceHost() {
    server.set_handler([this](const test::ReceivedRequest& r) {
      if (r.target == "/oauth2/device/code")
        return test::http_answer(200,
                                 "{\"device_code\":\"dc-secret\",\"user_code\":\"AB\\u001b[31mCD\","
                                 "\"verification_uri\":\"https://x.test/dev\",\"interval\":0,"
                                 "\"expires_in\":60}");
      if (r.target == "/oauth2/token" && r.body.find("device_code") != std::string::npos)
        return test::http_answer(200, fmt::format(R"({{"access_token":"{}","refresh_token":"rt",)"
                                                  R"("expires_in":3600,"resource_url":"{}"}})",
                                                  access, server.url("/v1")));
      if (r.target == "/oauth2/token")
        return test::http_answer(
            200, R"({"access_token":"renewed","refresh_token":"rt2","expires_in":3600})");
      if (r.target == "/v1/models") return test::http_answer(200, R"({"data":[]})");
      return test::http_answer(404, "<html><title>nope</title></html>");
    });
  }
};

TEST(DeviceCode, ASignInIsStoredAsAnOAuthAccountWithItsEmail) {
  test::TempDir home;
  DeviceHost host;
  const std::string origin = host.server.url("");
  auto r = test::run_command(fmt::format(
      "umask 000; env -i HOME='{}' XAI_OAUTH_HOST='{}' '{}' login xai --paste </dev/null 2>&1",
      home.path().string(), origin, test::program_path()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(
      r.out.starts_with("sign-in to xAI Grok: code AB^[[31mCD\npage: "
                        "https://x.test/dev\nopen it yourself and confirm the sign-in\n"
                        "waiting for the confirmation (the code lives 1 min)…\nkey accepted\n"))
      << r.out;
  EXPECT_EQ(r.out.find("dc-secret"), std::string::npos);
  EXPECT_EQ(r.out.find(host.access), std::string::npos);
  const auto requests = host.server.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].body,
            "client_id=vexmoor-cli&scope=openid%20profile%20email%20offline_access%20grok-cli%"
            "3Aaccess%20api%3Aaccess");
  EXPECT_EQ(requests[1].body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=vexmoor-"
            "cli&device_code=dc-secret");

  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  std::string out;
  BufferConsole console(out);
  LoginArgs list;
  list.kind = LoginKind::AuthList;
  ASSERT_EQ(login_dispatch(list, env, console, false).status, 0);
  EXPECT_NE(out.find("  xai                  oauth  auth.json · p@example.org        grok-4.6\n"),
            std::string::npos)
      << out;
}

TEST(DeviceCode, AnErrorBodyIsShownEscapedAndCut) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  const std::string body = "\x1b[31m" + std::string(300, 'z');
  server.set_handler([&](const test::ReceivedRequest&) { return test::http_answer(502, body); });
  auto r = test::run_command(
      fmt::format("env -i HOME='{}' KIMI_OAUTH_HOST='{}' '{}' login kimi </dev/null 2>&1",
                  home.path().string(), server.url(""), test::program_path()));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vexmoor: no device code issued (502): \\u{1b}[31m" + std::string(195, 'z') +
                       "\xE2\x80\xA6\n"),
            std::string::npos)
      << r.out;
}

// A sign-in host that does not take the client id: the refusal names the variable that sets a
// registered one, on each way that sends one; a Cursor answer without a token says so.
TEST(DeviceCode, ARefusedClientIdNamesItsVariable) {
  struct Case {
    const char* provider;
    const char* host_var;
    const char* said;
  };
  const Case cases[] = {
      {"xai", "XAI_OAUTH_HOST",
       "vexmoor: no device code issued (400): {\"error\":\"invalid_client\"}\nthe sign-in "
       "service does not take this client id: set a registered one in XAI_OAUTH_CLIENT_ID\n"},
      {"qwen", "QWEN_OAUTH_HOST", "set a registered one in QWEN_OAUTH_CLIENT_ID\n"},
      {"kimi", "KIMI_OAUTH_HOST", "set a registered one in KIMI_OAUTH_CLIENT_ID\n"},
      {"openai", "OPENAI_OAUTH_HOST",
       "vexmoor: no code issued (400): {\"error\":\"invalid_client\"}\nthe sign-in service does "
       "not take this client id: set a registered one in OPENAI_OAUTH_CLIENT_ID\n"},
      {"cursor", "CURSOR_OAUTH_HOST",
       "vexmoor: no token in the answer: 18 bytes, fields: accessToken\n"},
  };
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (r.target.starts_with("/auth/poll")) return test::http_answer(200, R"({"accessToken":""})");
    return test::http_answer(400, R"({"error":"invalid_client"})");
  });
  for (const Case& c : cases) {
    test::TempDir home;
    auto r = test::run_command(fmt::format(
        "env -i HOME='{}' {}='{}' BROWSER=true '{}' login {} --paste </dev/null 2>&1",
        home.path().string(), c.host_var, server.url(""), test::program_path(), c.provider));
    EXPECT_EQ(r.status, 1) << c.provider << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.provider << "\n" << r.out;
    EXPECT_FALSE(fs::exists(home.path() / ".config" / "vexmoor" / "auth.json")) << c.provider;
  }
}

TEST(DeviceCode, AnExpiringTokenIsRenewedAndStoredWhenChecked) {
  test::TempDir home;
  DeviceHost host;
  const fs::path config = home.path() / ".config" / "vexmoor";
  core::AuthStore store;
  store.path = config / "auth.json";
  core::OAuthCredential token;
  token.access = "old";
  token.refresh = "rt";
  token.base = host.server.url("/v1");
  token.expires = core::now_millis() + 5000;  // inside the minute before expiry
  ASSERT_TRUE(core::upsert_account(store, core::AccountAddress{"xai", std::nullopt}, token));
  fs::create_directories(config);
  ASSERT_TRUE(core::write_auth_json(store));

  platform::PairListEnv env(std::vector<platform::EnvPair>{
      {"HOME", home.path().string()}, {"XAI_OAUTH_HOST", host.server.url("")}});
  std::string out;
  BufferConsole console(out);
  LoginArgs check;
  check.kind = LoginKind::AuthCheck;
  check.account = "xai";
  EXPECT_EQ(login_dispatch(check, env, console, false).status, 0);
  EXPECT_EQ(out, "xai                  key accepted\n");
  const std::string stored = test::read_file(config / "auth.json");
  EXPECT_NE(stored.find(R"("access":"renewed")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("refresh":"rt2")"), std::string::npos) << stored;
  const auto requests = host.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer renewed");
}

TEST(AuthBalance, EachAccountGetsOneLineAndARefusalFailsTheCommand) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (r.header("authorization") != "Bearer good") return test::http_answer(401, "{}");
    return test::http_answer(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                                  R"("total_balance":"4.20","granted_balance":"1.00",)"
                                  R"("topped_up_balance":"3.20"}]})");
  });
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});
  auto run = [&](std::vector<std::string> words) {
    auto options = parse_args(words);
    std::string out;
    BufferConsole console(out);
    int status = login_dispatch(options->login, env, console, false).status;
    return std::pair{status, out};
  };
  ASSERT_EQ(
      run({"login", "deepseek", "--no-check", "--key", "good", "--url", server.url("")}).first, 0);
  ASSERT_EQ(
      run({"login", "deepseek/b", "--no-check", "--key", "bad", "--url", server.url("")}).first, 0);
  auto [status, out] = run({"auth", "balance", "deepseek"});
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.starts_with("deepseek             ")) << out;
  EXPECT_NE(out.find("4.2"), std::string::npos) << out;
  EXPECT_NE(
      out.find("\ndeepseek/b           key rejected (401): check that it has not been revoked\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(run({"auth", "balance", "nosuch"}).first, 2);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
