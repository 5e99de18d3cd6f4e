// The model lists that come from elsewhere than a JSON list: the Devin protobuf answer and the
// muse catalogue on disk; the renewal of a refused OAuth token when a balance is asked; and the
// catalogue refresh a run makes before it starts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "ai/dialects/protobuf.h"
#include "cli/login/console.h"
#include "cli/login/dispatch.h"
#include "cli/login/limit_reset.h"
#include "cli/login/model_fetch.h"
#include "cli/login/muse_catalog.h"
#include "cli/options.h"
#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// The account commands read Devin's list with the protocol's one reader: an id that is not
// UTF-8 leaves its entry out, and a nested window does not replace a window already read.
TEST(DevinModelList, TheProtocolReaderServesTheAccountCommands) {
  auto model = [](std::string_view id, uint64_t window, uint64_t nested) {
    std::string m, inner;
    ai::write_proto_varint_field(m, 18, window);
    ai::write_proto_field(m, 22, id);
    ai::write_proto_varint_field(inner, 4, nested);
    ai::write_proto_field(m, 23, inner);
    return m;
  };
  std::string body;
  ai::write_proto_field(body, 1, model("swe-2", 200000, 64000));
  ai::write_proto_field(body, 1, model("bad\xff", 1000, 0));
  auto list = read_model_list_answer("devin", body);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].name, "swe-2");
  EXPECT_EQ(list->entries[0].windows, 200000u);
  auto none = read_model_list_answer("devin", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "the server named no models");
}

TEST(MuseCatalog, VisibleRowsOfEveryFileAndTheStandIns) {
  test::TempDir data;
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"XDG_DATA_HOME", data.path().string()}});
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : read_muse_model_catalog(env)) out.push_back(e.name);
    return out;
  };
  const std::vector<std::string> stand_ins = {"muse-wonder-full-1.0", "muse-wonder-1.0",
                                              "muse-spark-1.3", "muse-spark-1.2"};
  EXPECT_EQ(names(), stand_ins);
  const fs::path dir = data.path() / "muse" / "model-catalog";
  test::write_file(dir / "a.json", R"({"rows":[{"model_id":"x","visibility":"hidden"}]})");
  EXPECT_EQ(names(), stand_ins);
  EXPECT_EQ(read_muse_model_catalog(env)[0].windows, 1007997u);

  test::write_file(dir / "b.json",
                   R"({"other":1,"rows":[{"model_id":"m1","release_date":"2025-06-01",)"
                   R"("context_limit":"200000"},{"model_id":"m2","visibility":"visible",)"
                   R"("context_limit":300000},{"model_id":"m3"},{"model_id":)");
  test::write_file(dir / "c.json", R"({"rows":[{"model_id":"m1","context_limit":5}]})");
  fs::create_directories(dir / "sub");
  auto entries = read_muse_model_catalog(env);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "m1");
  EXPECT_EQ(entries[0].added, 1748736000u);
  EXPECT_EQ(entries[0].windows, 0u);  // a number written as text is no number
  EXPECT_TRUE(entries[0].images);
  EXPECT_EQ(entries[1].windows, 300000u);
  EXPECT_EQ(entries[2].name, "m3");
}

TEST(MuseCatalog, AuthModelsListsAndRemembersIt) {
  test::TempDir home;
  test::write_file(home.path() / "bin" / "muse", "#!/bin/sh\nexit 0\n");
  fs::permissions(home.path() / "bin" / "muse", fs::perms::owner_all);
  test::write_file(home.path() / ".local" / "share" / "muse" / "model-catalog" / "m.json",
                   R"({"rows":[{"model_id":"old","release_date":"2024-01-02"},)"
                   R"({"model_id":"new","release_date":"2025-03-04"}]})");
  auto run = [&](std::string_view path) {
    return test::run_command(fmt::format("env -i HOME='{}' PATH='{}' '{}' auth models muse 2>&1",
                                         home.path().string(), path, test::program_path()));
  };
  auto r = run("/usr/bin:/bin");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("vexmoor: muse: `muse` is not found"), std::string::npos) << r.out;
  r = run((home.path() / "bin").string() + ":/usr/bin:/bin");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("models of muse (2 in all):\n  new  04.03.25\n  old  02.01.24\n"))
      << r.out;
  const std::string toml = test::read_file(home.path() / ".config" / "vexmoor" / "models.toml");
  EXPECT_NE(toml.find("new"), std::string::npos) << toml;
}

TEST(AuthBalance, ARefusedTokenIsRenewedOnceAndAskedWithAgain) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  std::atomic<int> renewals = 0;
  bool renew_works = true;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (r.target == "/api/oauth/token") {
      ++renewals;
      return renew_works ? test::http_answer(200, R"({"access_token":"renewed","refresh_token":"rt2",)"
                                                  R"("expires_in":3600})")
                         : test::http_answer(200, R"({"access_token":"still-bad","expires_in":3600})");
    }
    if (r.target == "/coding/v1/usages" && r.header("authorization") == "Bearer renewed")
      return test::http_answer(200, R"({"usages":{"limit_Month_Total":{"used_ratio":0.25}}})");
    return test::http_answer(401, "{}");
  });
  const fs::path config = home.path() / ".config" / "vexmoor";
  auto store_token = [&] {
    core::AuthStore store;
    store.path = config / "auth.json";
    core::OAuthCredential token;
    token.access = "old";
    token.refresh = "rt";
    token.base = server.url("/coding/v1");
    token.expires = core::now_millis() + 3'600'000;  // not due: only the refusal renews it
    ASSERT_TRUE(core::upsert_account(store, core::AccountAddress{"kimi", std::nullopt}, token));
    fs::create_directories(config);
    ASSERT_TRUE(core::write_auth_json(store));
  };
  store_token();
  platform::PairListEnv env(std::vector<platform::EnvPair>{
      {"HOME", home.path().string()}, {"KIMI_OAUTH_HOST", server.url("")}});
  LoginArgs args;
  args.kind = LoginKind::AuthBalance;
  args.account = "kimi";
  std::string out;
  BufferConsole console(out);
  EXPECT_EQ(login_dispatch(args, env, console, false).status, 0) << out;
  EXPECT_NE(out.find("25"), std::string::npos) << out;
  EXPECT_EQ(renewals, 1);
  const std::string stored = test::read_file(config / "auth.json");
  EXPECT_NE(stored.find(R"("access":"renewed")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("refresh":"rt2")"), std::string::npos) << stored;

  // A renewed token that is refused as well stands: one renewal, one more try.
  store_token();
  renew_works = false;
  renewals = 0;
  out.clear();
  EXPECT_EQ(login_dispatch(args, env, console, false).status, 1) << out;
  EXPECT_EQ(renewals, 1);
  EXPECT_NE(out.find("key rejected (401)"), std::string::npos) << out;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(LimitReset, OnlyAChatGptPlanSpendsOneAndTheAnswerBecomesASentence) {
  test::TempDir home;
  test::ScriptedHttpServer server;
  std::string reply;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (r.target != "/backend-api/wham/rate-limit-reset-credits/consume" || r.method != "POST")
      return test::http_answer(404, "");
    return reply == "401" ? test::http_answer(401, "{}") : test::http_answer(200, reply);
  });
  const fs::path config = home.path() / ".config" / "vexmoor";
  core::AuthStore store;
  store.path = config / "auth.json";
  core::OAuthCredential token;
  token.access = "at";
  token.base = server.url("/backend-api/codex");
  token.id = "acc-9";
  token.expires = core::now_millis() + 3'600'000;
  ASSERT_TRUE(core::upsert_account(store, core::AccountAddress{"openai", std::nullopt}, token));
  ASSERT_TRUE(core::upsert_account(store, core::AccountAddress{"openai", "key"}, core::ApiKey{"sk"}));
  fs::create_directories(config);
  ASSERT_TRUE(core::write_auth_json(store));
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"HOME", home.path().string()}});

  const std::vector<std::pair<std::string, LimitResetResult>> answers = {
      {R"({"code":"reset","windows_reset":2})", {false, "the limit is reset: 2 windows turned over"}},
      {R"({"code":"reset","windows_reset":"1"})", {false, "the limit is reset: 1 window turned over"}},
      {R"({"code":"reset"})", {false, "the limit is reset: 0 windows turned over"}},
      {R"({"code":"already_redeemed"})", {false, "the limit is reset"}},
      {R"({"code":"nothing_to_reset"})", {true, "the usage does not need a reset right now"}},
      {R"({"code":"no_credit"})", {true, "no limit resets are left on this plan"}},
      {"{\"code\":\"RESET\x1b\"}", {true, "the server answered `RESET^[`"}},
      {R"({"windows_reset":1})", {true, "answer 200: the reset was not used"}},
      {"401", {true, "key rejected (401): check that it has not been revoked"}},
  };
  for (const auto& [answer, expected] : answers) {
    reply = answer;
    const LimitResetResult got = run_limit_reset("openai", env);
    EXPECT_EQ(got.failed, expected.failed) << answer;
    EXPECT_EQ(got.sentence, expected.sentence) << answer;
  }
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), answers.size());
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at");
  EXPECT_EQ(sent[0].header("chatgpt-account-id"), "acc-9");
  EXPECT_TRUE(sent[0].body.starts_with(R"({"redeem_request_id":")")) << sent[0].body;

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"openai/key", "limit resets belong to a ChatGPT plan: an API key has none"},
      {"deepseek", "deepseek has no limit resets: only a ChatGPT plan gives them"},
      {"muse", "muse has no limit resets: only a ChatGPT plan gives them"},
  };
  for (const auto& [account, sentence] : refusals)
    EXPECT_EQ(run_limit_reset(account, env).sentence, sentence);
  EXPECT_NE(run_limit_reset("claude-code", env).sentence.find("Anthropic does not give them to other programs"),
            std::string::npos);
  EXPECT_EQ(server.requests().size(), answers.size());
  EXPECT_EQ(limit_reset_url("https://h/backend-api/wham/usages"), std::nullopt);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

struct CatalogWorld {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  CatalogWorld() {
    server.set_handler([](const test::ReceivedRequest& r) {
      if (r.target.ends_with("/models"))
        return test::http_answer(200, R"({"data":[{"id":"deepseek-flash","created":1750000000}]})");
      return test::event_stream_answer(test::chat_text_answer("Done."));
    });
    test::write_file(home.config_dir() / "auth.json",
                     fmt::format(R"({{"providers":{{"deepseek":{{"type":"api-key","key":"sk-stored",)"
                                 R"("base":"{}"}}}}}})",
                                 server.url("")));
  }
  test::CommandResult run(std::string_view extra) {
    return test::run_command(fmt::format("cd '{}' && '{}' --model deepseek-flash@deepseek {} -p hi 2>&1",
                                         project.path().string(), test::program_path(), extra));
  }
};

TEST(RunCatalog, ARunRefreshesAMissingListOnce) {
  CatalogWorld w;
  auto r = w.run("");
  ASSERT_EQ(r.status, 0) << r.out;
  auto requests = w.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-stored");
  const std::string toml = test::read_file(w.home.config_dir() / "models.toml");
  EXPECT_NE(toml.find("deepseek-flash"), std::string::npos) << toml;
  EXPECT_NE(toml.find("updated = "), std::string::npos) << toml;
  // Fresh now: the next run asks nothing first.
  ASSERT_EQ(w.run("").status, 0);
  requests = w.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].target, "/v1/models");
}

TEST(RunCatalog, ARunSentToAnotherAddressAsksNoList) {
  CatalogWorld w;
  ASSERT_EQ(w.run(fmt::format("--url '{}'", w.server.url("/v1/chat/completions"))).status, 0);
  const auto requests = w.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].target, "/v1/models");
  EXPECT_FALSE(std::filesystem::exists(w.home.config_dir() / "models.toml"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
