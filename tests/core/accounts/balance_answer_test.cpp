#include <gtest/gtest.h>

#include "core/accounts/balance_query.h"
#include "support/http_server.h"

namespace vx::core {
namespace VX_UNITY_ID {

using Kind = BalanceOutcome::Kind;

const ProviderRow& row(std::string_view name) {
  const ProviderRow* r = find_provider(name);
  EXPECT_TRUE(r) << name;
  return *r;
}

TEST(BalanceAnswer, AsksTheUsageAddressOnTheAccountsOwnOriginAndReadsIt) {
  test::ScriptedHttpServer server;
  server.push(test::http_answer(
      200, R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"4.20",)"
           R"("granted_balance":"1.00","topped_up_balance":"3.20"}]})"));
  BalanceCredential key{"sk-1", server.url("/v1/"), "", "", false};
  const BalanceOutcome b = parse_balance_answer(row("deepseek"), key, 0);
  ASSERT_EQ(b.kind, Kind::Balance) << b.text;
  ASSERT_TRUE(b.report);
  EXPECT_FALSE(b.text.empty());
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/user/balance");
  EXPECT_EQ(got[0].header("authorization"), "Bearer sk-1");
}

TEST(BalanceAnswer, ProvidersWithoutAReaderForTheCredentialAreNotAsked) {
  const BalanceRequest never = [](auto, auto, auto,
                                  auto) -> std::expected<ai::HttpResponse, std::string> {
    ADD_FAILURE() << "no request was expected";
    return std::unexpected("no");
  };
  struct Case {
    std::string_view provider;
    bool oauth;
    std::string_view text;
  } cases[] = {
      {"anthropic", false, "an API key: its usage is on the provider's site, not asked here"},
      {"openai", false, "an API key: its usage is on the provider's site, not asked here"},
      {"codex", false, "the provider publishes no usage"},
      {"mistral", false, "the provider publishes no usage"},
      {"qwen", true, "the provider publishes no usage"},
  };
  for (const Case& c : cases) {
    const BalanceOutcome b =
        parse_balance_answer(row(c.provider), {"k", "", "", "", c.oauth}, 0, never);
    EXPECT_EQ(b.kind, Kind::NotOffered) << c.provider;
    EXPECT_EQ(b.text, c.text) << c.provider;
  }
}

TEST(BalanceAnswer, RefusalsAndUnreadableAnswersAreFailures) {
  struct Case {
    int status;
    std::string body;
    std::string_view text;
    bool refused;
  } cases[] = {
      {401, "", "key rejected (401): check that it has not been revoked", true},
      {403, R"({"error":"unauthenticated"})",
       "access refused (403): the key was revoked, or the plan has no API access", true},
      {403, "plan", "access refused (403): the key was revoked, or the plan has no API access",
       false},
      {500, "oops", "answer 500: the balance was not given out", false},
      {200, R"({"code":1,"data":{"available_balance":5}})", "the answer could not be read", false},
  };
  for (const Case& c : cases) {
    const BalanceRequest answer = [&](auto, auto, auto,
                                      auto) -> std::expected<ai::HttpResponse, std::string> {
      return ai::HttpResponse{static_cast<uint16_t>(c.status), {}, c.body};
    };
    const BalanceOutcome b =
        parse_balance_answer(row("moonshot"), {"k", "", "", "", false}, 0, answer);
    EXPECT_EQ(b.kind, Kind::Failed) << c.status;
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.refused, c.refused) << c.status << " " << c.body;
  }
}

TEST(BalanceAnswer, CursorIsAskedWithAConnectPost) {
  std::string method, body;
  std::vector<ai::HttpHeader> headers;
  const BalanceRequest capture =
      [&](std::string_view m, std::string_view, std::span<const ai::HttpHeader> h,
          std::string_view b) -> std::expected<ai::HttpResponse, std::string> {
    method = m;
    body = b;
    headers.assign(h.begin(), h.end());
    return ai::HttpResponse{200, {}, R"({"planUsage":{"limit":2000,"remaining":500}})"};
  };
  const BalanceOutcome b =
      parse_balance_answer(row("cursor"), {"tok", "", "", "", true}, 0, capture);
  EXPECT_EQ(b.kind, Kind::Balance) << b.text;
  EXPECT_EQ(method, "POST");
  EXPECT_EQ(body, "{}");
  EXPECT_EQ(headers, (std::vector<ai::HttpHeader>{{"content-type", "application/json"},
                                                  {"connect-protocol-version", "1"},
                                                  {"accept-encoding", "identity"},
                                                  {"connect-accept-encoding", "identity"},
                                                  {"authorization", "Bearer tok"},
                                                  {"x-cursor-client-type", "cli"}}));
}

TEST(BalanceAnswer, HeadersFollowTheDialect) {
  auto names = [](const std::vector<ai::HttpHeader>& h) {
    std::string out;
    for (const auto& x : h) out += x.name + "=" + x.value + ";";
    return out;
  };
  EXPECT_EQ(names(balance_auth_headers(row("custom"), {"k", "", "", "Anthropic", false})),
            "x-api-key=k;anthropic-version=2023-06-01;");
  EXPECT_EQ(names(balance_auth_headers(row("anthropic"), {"", "", "", "", false})),
            "anthropic-version=2023-06-01;");
  EXPECT_EQ(names(balance_auth_headers(row("codex"), {"t", "", "acc", "", true})),
            "authorization=Bearer t;chatgpt-account-id=acc;");
  EXPECT_EQ(names(balance_auth_headers(row("codex"), {"t", "", "acc", "", false})),
            "authorization=Bearer t;");
  EXPECT_EQ(names(balance_auth_headers(row("deepseek"), {"", "", "", "", false})), "");
}

TEST(BalanceAnswer, UsageAddressMovesOntoTheBaseOrigin) {
  struct Case {
    std::string_view usage, base, out;
  } cases[] = {
      {"https://api.p.com/v1/usage?a=1", " https://eu.p.com/base ",
       "https://eu.p.com/v1/usage?a=1"},
      {"https://api.p.com/u", "no address", "https://api.p.com/u"},
      {"https://api.p.com/u", "https:///x", "https://api.p.com/u"},
      {"https://api.p.com", "http://127.0.0.1:9", "http://127.0.0.1:9"},
  };
  for (const Case& c : cases) EXPECT_EQ(usage_address_on_base(c.usage, c.base), c.out) << c.base;
  auto refused = send_balance_request("GET", "http://example.org/x", {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "http://example.org/x: a key is sent only over https");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
