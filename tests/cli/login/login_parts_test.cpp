// The pieces of the sign-ins at function level: RFC 4648 and RFC 7636 vectors, form texts,
// endpoint checks, token answers that never leak a value, poll timing, and the Ctrl+C wait.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "cli/accounts/credentials.h"
#include "cli/accounts/signin_lines.h"
#include "cli/login/custom_endpoint.h"
#include "cli/oauth/device_code.h"
#include "cli/oauth/helpers.h"
#include "cli/oauth/requests.h"
#include "core/providers/providers.h"
#include "platform/sigint.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(LoginParts, Base64urlAndPkceFollowTheirRfcs) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "-_-_"}};
  for (auto [in, out] : vectors) EXPECT_EQ(base64url_nopad(in), out) << in;
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto verifier = random_verifier();
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verifier->size(), 64u);
  EXPECT_EQ(verifier->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(LoginParts, FormTextsAndAddresses) {
  EXPECT_EQ(form_body({{"scope", "a b"}}), "scope=a%20b");
  EXPECT_EQ(form_body({{"a", "é/"}, {"b", "-._~"}}), "a=%C3%A9%2F&b=-._~");
  EXPECT_EQ(url_decode_component("a+b%41%zz%4"), "a bA%zz%4");
  EXPECT_EQ(url_decode_component("%C3%A9"), "é");
  EXPECT_EQ(url_decode_component("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(rebase_url(std::nullopt, "https://a/b"), "https://a/b");
  EXPECT_EQ(rebase_url("10.0.0.5:8443/", "https://h/oauth/token?x=1"),
            "https://10.0.0.5:8443/oauth/token?x=1");
  EXPECT_EQ(rebase_url("http://127.0.0.1:9", "https://h/oauth2/token"),
            "http://127.0.0.1:9/oauth2/token");
  EXPECT_EQ(rebase_url("10.0.0.5:8443", "token"), "https://10.0.0.5:8443/");
}

TEST(LoginParts, TypedEndpointsAreJudgedBeforeAnythingIsSent) {
  const auto& custom = *core::find_provider("custom");
  const auto& deepseek = *core::find_provider("deepseek");
  const auto& cloudflare = *core::find_provider("cloudflare");
  const std::string id(32, 'a');
  struct Case {
    const core::ProviderRow* row;
    std::string url, api;
    std::string base, kind, error;
  };
  const std::vector<Case> cases = {
      {&custom, " https://h/v1/chat/completions/ ", "OpenAI", "https://h/v1", "openai", ""},
      {&custom, "https://h/models/chat/completions", "anthropic", "https://h/models", "anthropic",
       ""},
      {&custom, "https://h/v1?x=1", "openai", "", "",
       "the custom base URL must be HTTP(S), without credentials, query or fragment"},
      {&custom, "", "openai", "", "", "custom requires a base URL: use --url or /accounts"},
      {&custom, "https://h", "grpc", "", "", "custom requires an API type: openai or anthropic"},
      {&deepseek, "https://h", "openai", "", "", "--api is only for the custom provider"},
      {&deepseek, "https://api.deepseek.com", "", "", "", ""},
      {&deepseek, "https://api.openai.com/v1/", "", "", "",
       "https://api.openai.com/v1 is the address of `openai` (OpenAI): its keys work only there "
       "— choose that provider, or leave the base URL empty"},
      {&deepseek, "ftp://h", "", "", "",
       "the base URL must be an http(s):// address, e.g. "
       "https://host/compatible-mode/v1"},
      {&deepseek, "http://127.0.0.1:8/v1/chat/completions", "", "http://127.0.0.1:8/v1", "", ""},
      {&cloudflare, id, "", "https://api.cloudflare.com/client/v4/accounts/" + id, "", ""},
      {&cloudflare, id + "/ai/v1", "", "https://api.cloudflare.com/client/v4/accounts/" + id, "",
       ""},
      {&cloudflare, "https://api.cloudflare.com/client/v4/accounts/" + id, "",
       "https://api.cloudflare.com/client/v4/accounts/" + id, "", ""},
      {&cloudflare, id.substr(1), "", "", "",
       "type the Cloudflare account id (32 hex digits, from the dashboard URL) or "
       "https://api.cloudflare.com/client/v4/accounts/<id>"},
  };
  for (const auto& c : cases) {
    auto r = check_custom_base_url(*c.row, c.url, c.api);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.url << ": " << r.error();
      EXPECT_EQ(r->base, c.base) << c.url;
      EXPECT_EQ(r->api, c.kind) << c.url;
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(LoginParts, HeadersAndRefusalWords) {
  auto names = [](const std::vector<ai::HttpHeader>& hs) {
    std::string out;
    for (const auto& h : hs) out += h.name + "=" + h.value + ";";
    return out;
  };
  AccountCredential key;
  key.secret = "k";
  key.api = "Anthropic";
  EXPECT_EQ(names(api_auth_headers(*core::find_provider("custom"), key)),
            "x-api-key=k;anthropic-version=2023-06-01;");
  AccountCredential token;
  token.secret = "t";
  token.is_oauth = true;
  token.id_text = "acct";
  EXPECT_EQ(names(api_auth_headers(*core::find_provider("codex"), token)),
            "authorization=Bearer t;chatgpt-account-id=acct;");
  EXPECT_EQ(names(api_auth_headers(*core::find_provider("deepseek"), AccountCredential{})), "");
  // Plain http to another machine is refused before any request.
  auto refused =
      provider_api_call(*core::find_provider("deepseek"), key, "http://10.1.2.3:9/v1/models", 1024);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("credentials go over https only"), std::string::npos);
}

TEST(LoginParts, TokenAnswersAreDescribedWithoutTheirValues) {
  struct Case {
    std::string body, error;
  };
  const std::vector<Case> cases = {
      {R"({"error":"invalid_grant","error_description":"x"})",
       "no token in the answer: 49 bytes, fields: error, error_description"},
      {"[]", "no token in the answer: 2 bytes, not a JSON object"},
      {"{}", "no token in the answer: 2 bytes, not a JSON object"},
      {"<html><title>Bad</title></html>", "no token in the answer: 31 bytes, not a JSON object"},
      {R"({"refresh_token":"secret-r"})",
       "no token in the answer: 28 bytes, fields: refresh_token"},
  };
  for (const auto& c : cases) {
    auto r = parse_token_answer(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  auto zero = parse_token_answer(R"({"access_token":"a","expires_in":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(token_from_answer(*zero, 1000, "").expires, 0u);
  auto texty = parse_token_answer(R"({"access_token":"a","expires_in":"3600"})");
  ASSERT_TRUE(texty);
  EXPECT_EQ(token_from_answer(*texty, 1000, "").expires, 0u);
  EXPECT_EQ(json_u64_field(R"({"a":-1,"b":7})", "a"), std::nullopt);
  EXPECT_EQ(json_u64_field(R"({"a":-1,"b":7})", "b"), 7u);
}

TEST(LoginParts, UnusableAnswersAreDescribedOnOneSafeLine) {
  std::string e201;
  for (int i = 0; i < 201; ++i) e201 += "\xC3\xA9";
  struct Case {
    std::string body, said;
  } cases[] = {
      {"<html><title> Bad gateway </title></html>",
       "a page instead of an API answer (Bad gateway)"},
      {"<html><body>no title</body></html>", "a page instead of an API answer"},
      {"<html><title>  </title></html>", "a page instead of an API answer"},
      {"<title>a\x1b[2Jb</title>", "a page instead of an API answer (a\\u{1b}[2Jb)"},
      {"  upstream\x1b[31m down\n", "upstream\\u{1b}[31m down"},
      {e201, e201.substr(0, 400) + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_html_answer(c.body), c.said) << c.body;
  // The sign-in flows' reading of an error body: a string "code" under its raw name, the
  // first one; the rest is left to the caller, which describes the whole body.
  const struct {
    std::string_view body;
    std::optional<std::string> said;
  } errors[] = {
      {R"({"code":"E1","message":"bad\u001b[31m\nthing"})", "E1: bad\\u{1b}[31m\\nthing"},
      {R"({"code":"invalid_grant","message":"expired"})", "invalid_grant: expired"},
      {R"({"code":"invalid_grant","message":""})", "invalid_grant"},
      {R"({"code":"first","code":"second"})", "first"},
      {R"({"message":"expired"})", std::nullopt},
      {R"({"code":""})", std::nullopt},
      {R"({"code":401,"message":"no"})", std::nullopt},
      {R"({"\u0063ode":"x","message":"m"})", std::nullopt},
      {R"(["code"])", std::nullopt},
  };
  for (const auto& e : errors) EXPECT_EQ(error_code_message(e.body), e.said) << e.body;
}

TEST(LoginParts, DevicePollTiming) {
  using std::chrono::seconds;
  EXPECT_EQ(device_poll_plan(900, 5).lifetime, seconds(900));
  EXPECT_EQ(device_poll_plan(10, 5).lifetime, seconds(30));
  EXPECT_EQ(device_poll_plan(7200, 5).lifetime, seconds(1800));
  EXPECT_EQ(device_poll_plan(900, 0).wait, seconds(1));
  EXPECT_EQ(device_poll_plan(900, 300).wait, seconds(60));
  EXPECT_EQ(slow_down_wait(seconds(58), std::nullopt), seconds(60));
  EXPECT_EQ(slow_down_wait(seconds(1), std::nullopt), seconds(6));
  EXPECT_EQ(slow_down_wait(seconds(1), 0u), seconds(1));
  EXPECT_EQ(slow_down_wait(seconds(1), 2u), seconds(2));
}

TEST(LoginParts, CtrlCEndsAWaitWithinAStep) {
  platform::SigintFlagScope scope;
  EXPECT_TRUE(sleep_unless_stopped(std::chrono::nanoseconds(0)));
  std::raise(SIGINT);
  EXPECT_TRUE(platform::sigint_seen());
  const auto start = std::chrono::steady_clock::now();
  auto stopped = sleep_unless_stopped(std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Ctrl+C: the sign-in stopped");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
