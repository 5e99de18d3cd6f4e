// Alibaba Cloud request signing: the encoders, the signature checked against an
// independent computation with the openssl command, and signed requests sent to a
// scripted loopback server.
#include "ai/money/balance.h"

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::ai {
namespace VX_UNITY_ID {

using vx::test::run_command;
using vx::test::TempDir;
using vx::test::write_file;

TEST(Acs3, Encoders) {
  EXPECT_EQ(
      canonical_query(
          {{"topNum", "5"}, {"billMonth", "2026-03"}, {"groupBy", R"([{"code":"BASE_MODEL"}])"}}),
      "billMonth=2026-03&groupBy=%5B%7B%22code%22%3A%22BASE_MODEL%22%7D%5D&topNum=5");
  EXPECT_EQ(canonical_query({}), "");
  EXPECT_EQ(canonical_uri("/"), "/");
  EXPECT_EQ(canonical_uri("/modelstudio/a b/x~y"), "/modelstudio/a%20b/x~y");
  EXPECT_EQ(acs3_timestamps(0),
            (std::pair<std::string, std::string>{"1970-01-01T00:00:00Z", "1970-01"}));
  EXPECT_EQ(acs3_timestamps(951782400).first, "2000-02-29T00:00:00Z");
  EXPECT_EQ(acs3_timestamps(1767225599).first, "2025-12-31T23:59:59Z");
  EXPECT_EQ(hex_lower(std::string_view("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// No copy of the provider's published worked example is at hand offline, so the vector is
// made independently: the canonical request is written out here by hand from the scheme,
// and its digest and HMAC are computed by the openssl command line.
TEST(Acs3, SignatureMatchesAnIndependentComputation) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  Acs3Request r{"modelstudio.cn-hongkong.example.com",
                "/modelstudio/billing/overview",
                {{"topNum", "5"}, {"billMonth", "2026-03"}},
                "GetBillingOverview",
                "2026-02-10"};
  const AccessKeyPair key{"LTAI-test-id", "test-secret-0123"};
  const std::string nonce = "3156853299f313e23d1673dc12e1703d";
  Acs3Signed s = acs3_prepare(r, key, 1772323200, nonce);
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string canonical =
      "GET\n/modelstudio/billing/overview\nbillMonth=2026-03&topNum=5\n"
      "host:modelstudio.cn-hongkong.example.com\nx-acs-action:GetBillingOverview\n"
      "x-acs-content-sha256:" +
      empty_sha +
      "\nx-acs-date:2026-03-01T00:00:00Z\n"
      "x-acs-signature-nonce:" +
      nonce +
      "\nx-acs-version:2026-02-10\n\n"
      "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version\n" +
      empty_sha;
  EXPECT_EQ(s.canonical_request, canonical);

  TempDir dir;
  write_file(dir.path() / "canonical", canonical);
  auto digest =
      run_command("openssl dgst -sha256 -r '" + (dir.path() / "canonical").string() + "'");
  ASSERT_EQ(digest.status, 0);
  const std::string string_to_sign = "ACS3-HMAC-SHA256\n" + digest.out.substr(0, 64);
  EXPECT_EQ(s.string_to_sign, string_to_sign);
  write_file(dir.path() / "to_sign", string_to_sign);
  auto mac = run_command("openssl dgst -sha256 -hmac '" + key.secret + "' -r '" +
                         (dir.path() / "to_sign").string() + "'");
  ASSERT_EQ(mac.status, 0);
  EXPECT_EQ(s.signature, mac.out.substr(0, 64));
  EXPECT_EQ(s.authorization,
            "ACS3-HMAC-SHA256 Credential=LTAI-test-id,SignedHeaders=host;x-acs-action;"
            "x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version,Signature=" +
                s.signature);
  EXPECT_EQ(s.path_and_query, "/modelstudio/billing/overview?billMonth=2026-03&topNum=5");
}

TEST(Acs3, SendsOneSignedGetAndReadsTheAnswer) {
  vx::test::ScriptedHttpServer server;
  server.push(vx::test::http_answer(403, R"({"Code":"Abc.Def_1","Message":"no"})"));
  server.push(vx::test::http_answer(403, R"({"Code":"Abc-Def"})"));
  server.push(vx::test::http_answer(200, R"({"Data":{}})"));
  const std::string origin = server.url("");
  Acs3Request r{"business.example.com", "/", {}, "QueryAccountBalance", "2017-12-14"};
  const AccessKeyPair key{"id", "secret"};
  auto refused = sign_acs3(r, key, 1000, origin);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "QueryAccountBalance answered 403 (Abc.Def_1)");
  auto dashed = sign_acs3(r, key, 1000, origin);
  ASSERT_FALSE(dashed);
  EXPECT_EQ(dashed.error(), "QueryAccountBalance answered 403");
  auto ok = sign_acs3(r, key, 1000, origin);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, R"({"Data":{}})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& q = requests[2];
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.target, "/");
  EXPECT_EQ(q.header("x-acs-action"), "QueryAccountBalance");
  EXPECT_EQ(q.header("x-acs-date"), "1970-01-01T00:16:40Z");
  EXPECT_EQ(q.header("x-acs-signature-nonce").size(), 32u);
  EXPECT_NE(q.header("x-acs-signature-nonce"), requests[1].header("x-acs-signature-nonce"));
  EXPECT_TRUE(q.header("authorization").starts_with("ACS3-HMAC-SHA256 Credential=id,"));
  EXPECT_EQ(q.header("authorization").find("secret"), std::string::npos);
}

TEST(Acs3, AccessKeyFromTheEnvironment) {
  using platform::PairListEnv;
  EXPECT_EQ(
      alibaba_access_key_from_env(PairListEnv(std::vector<platform::EnvPair>{
          {"ALIBABA_CLOUD_ACCESS_KEY_ID", " id "}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "s"}})),
      (AccessKeyPair{"id", "s"}));
  EXPECT_FALSE(alibaba_access_key_from_env(PairListEnv(std::vector<platform::EnvPair>{
      {"ALIBABA_CLOUD_ACCESS_KEY_ID", "   "}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "s"}})));
  EXPECT_FALSE(alibaba_access_key_from_env(
      PairListEnv(std::vector<platform::EnvPair>{{"ALIBABA_CLOUD_ACCESS_KEY_ID", "id"}})));
}

}  // namespace
}  // namespace vx::ai

namespace vx::ai {
namespace VX_UNITY_ID {

struct Answers {
  int balance_status = 200;
  std::string balance;
  int billing_status = 200;
  std::string billing;
};

std::expected<BalanceAnswer, std::string> ask(const Answers& a) {
  vx::test::ScriptedHttpServer server;
  server.set_handler([&](const vx::test::ReceivedRequest& r) {
    if (r.header("x-acs-action") == "QueryAccountBalance")
      return vx::test::http_answer(a.balance_status, a.balance);
    EXPECT_EQ(r.target,
              "/modelstudio/billing/overview?billMonth=2026-03&groupBy=%5B%7B%22code%22%3A%22BASE_"
              "MODEL%22%7D%5D&topNum=5");
    return vx::test::http_answer(a.billing_status, a.billing);
  });
  return alibaba_balance("https://dashscope-intl.aliyuncs.com/compatible-mode/v1",
                         AccessKeyPair{"id", "secret"}, 1772323200, server.url(""));
}

TEST(AlibabaBalance, Regions) {
  EXPECT_EQ(alibaba_region("https://x.cn-hongkong.example/v1"), "cn-hongkong");
  EXPECT_EQ(alibaba_region("https://us-east-1.ap-southeast-1.example"), "ap-southeast-1");
  EXPECT_EQ(alibaba_region("https://dashscope-us.aliyuncs.com/v1"), "us-east-1");
  EXPECT_EQ(alibaba_region("https://dashscope.aliyuncs.com/v1"), "cn-beijing");
  EXPECT_EQ(alibaba_region(""), "ap-southeast-1");
}

TEST(AlibabaBalance, AnswersCombine) {
  const std::string month =
      R"({"data":{"currency":"USD","totalAmount":"3.5","groups":[{"name":"-","amount":"1"},)"
      R"({"key":"qwen-max","amount":"2.5"},{"amount":"9"}]}})";
  auto both = ask({200, R"({"Data":{"AvailableAmount":"12.5","Currency":"usd"}})", 200, month});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->text,
            "12.50 USD left · this month 3.50 USD: other (no model) 1.00 USD, qwen-max 2.50 USD");

  auto nothing =
      ask({200, R"({"RequestId":"x"})", 200, R"({"data":{"totalAmount":"0","groups":[]}})"});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->text, "nothing billed this month");
  EXPECT_FALSE(nothing->report);

  // An answer that says it failed is not a zero balance.
  auto said_no = ask({200, R"({"Success":false,"Data":{"AvailableAmount":"0","Currency":"USD"}})",
                      200, R"({"data":{"totalAmount":"0","groups":[]}})"});
  ASSERT_FALSE(said_no);
  EXPECT_EQ(said_no.error(),
            "QueryAccountBalance: the answer says it failed, so the balance was not given");

  auto half = ask({403, R"({"Code":"Forbidden.RAM"})", 200, month});
  ASSERT_TRUE(half);
  EXPECT_TRUE(half->text.ends_with(" · QueryAccountBalance answered 403 (Forbidden.RAM)"));
  auto none = ask({500, "", 500, ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "QueryAccountBalance answered 500; GetBillingOverview answered 500");
}

}  // namespace
}  // namespace vx::ai
