// Where the Alibaba balance query takes its key and base address from.
#include "core/accounts/balance_query.h"

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(BalanceQuery, KeyAndBaseFromTheStoreOrTheEnvironment) {
  vx::test::TempDir dir;
  vx::test::write_file(
      dir.path() / "auth.json",
      R"({"providers":{"alibaba":{"key":"k","base":"https://x.cn-hongkong.example/v1",)"
      R"("access_key_id":"sid","access_key_secret":"ssecret"},"alibaba/bare":{"key":"k"}}})");
  AuthStoreHolder holder{dir.path(), std::nullopt};
  platform::PairListEnv env(std::vector<platform::EnvPair>{
      {"ALIBABA_CLOUD_ACCESS_KEY_ID", "eid"}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "esecret"}});
  platform::PairListEnv empty(std::vector<platform::EnvPair>{});
  EXPECT_EQ(account_access_key(*parse_account_address("alibaba"), holder, env)->id, "sid");
  EXPECT_EQ(account_access_key(*parse_account_address("alibaba/bare"), holder, env)->id, "eid");
  EXPECT_EQ(account_access_key(*parse_account_address("alibaba/env"), holder, env)->id, "eid");

  auto no_key = fetch_balance(*parse_account_address("alibaba/bare"), "https://d.example", holder,
                              std::nullopt, empty, 0);
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->text,
            "usage needs an Alibaba Cloud AccessKey: «Cloud AccessKey» in the account's panel of "
            "/accounts, vexmoor login alibaba/bare --access-key (or ALIBABA_CLOUD_ACCESS_KEY_ID "
            "and ALIBABA_CLOUD_ACCESS_KEY_SECRET)");

  // The account's base picks the region of the billing request.
  vx::test::ScriptedHttpServer server;
  server.set_handler([](const vx::test::ReceivedRequest&) {
    return vx::test::http_answer(200, R"({"data":{}})");
  });
  auto asked = fetch_balance(*parse_account_address("alibaba"), "https://d.example", holder,
                             std::nullopt, empty, 0, server.url(""));
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->text, "nothing billed this month");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].header("authorization").find("Credential=sid,"), std::string::npos);
}

}  // namespace
}  // namespace vx::core
