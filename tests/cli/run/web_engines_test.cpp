#include "cli/run/web_engines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using core::WebService;
using platform::PairListEnv;

core::AuthStore store_of(std::string_view providers) {
  auto s = core::parse_auth_json(fmt::format(R"({{"providers":{{{}}}}})", providers), "auth.json");
  EXPECT_TRUE(s.has_value());
  return s.value_or(core::AuthStore{});
}

// A configuration directory holding auth.json (and models.toml), and an environment that
// points at it.
struct Home {
  test::TempDir dir;
  std::vector<platform::EnvPair> vars;
  Home(std::string_view auth, std::string_view models = {}) {
    test::write_file(dir.path() / "vexmoor" / "auth.json", auth);
    if (!models.empty()) test::write_file(dir.path() / "vexmoor" / "models.toml", models);
    vars.emplace_back("XDG_CONFIG_HOME", dir.path().string());
  }
};

TEST(WebEngines, AutomaticChainTakesAccountsThenTheEnvironmentInKindOrder) {
  Home home(
      R"({"providers":{"openai":{"type":"api-key","key":"sk-o","base":"https://o.example/v1/"}}})");
  home.vars.emplace_back("TAVILY_API_KEY", "tv-1");
  PairListEnv env(home.vars);
  AuthStoreCache cache(env);
  const SearchSetup s =
      resolve_search_setup(cache, core::SearchChain{}, core::FetchFallback::Off, env);
  ASSERT_EQ(s.chain.size(), 2u);
  EXPECT_EQ(s.chain[0].label, "openai");
  EXPECT_EQ(s.chain[0].key, "sk-o");
  EXPECT_EQ(s.chain[0].endpoint, "https://o.example/v1/responses");
  EXPECT_EQ(s.chain[1].label, "tavily/env");
  EXPECT_EQ(s.chain[1].key, "tv-1");
  EXPECT_FALSE(s.chain[1].endpoint);
  EXPECT_FALSE(s.fetch_fallback_engine);
}

TEST(WebEngines, BlankKeysAndSignInsGiveNoEngine) {
  PairListEnv env(std::vector<platform::EnvPair>{{"XAI_API_KEY", "   "}, {"BRAVE_API_KEY", "\t"}});
  EXPECT_FALSE(search_key_from_env(env, WebService::Xai));
  EXPECT_FALSE(search_engine_for_kind(env, {}, WebService::Brave));

  const core::AuthStore s =
      store_of(R"("firecrawl":{"type":"oauth","access":"t"},"exa":{"type":"api-key","key":" "})");
  EXPECT_FALSE(search_engine_for_kind(env, s.accounts, WebService::Firecrawl));
  EXPECT_FALSE(search_engine_for_kind(env, s.accounts, WebService::Exa));
}

TEST(WebEngines, ProviderRowVariablesComeBeforeTheKindsOwn) {
  // The google row lists GEMINI_API_KEY, then GOOGLE_API_KEY; a key is returned as read.
  PairListEnv env(
      std::vector<platform::EnvPair>{{"GEMINI_API_KEY", " "}, {"GOOGLE_API_KEY", " goo "}});
  EXPECT_EQ(search_key_from_env(env, WebService::Google), " goo ");
  // Kinds without a provider row read only their own variable.
  PairListEnv onion(
      std::vector<platform::EnvPair>{{"ONION_API_KEY", "on"}, {"GOOGLE_API_KEY", "g"}});
  EXPECT_EQ(search_key_from_env(onion, WebService::Onion), "on");
  EXPECT_FALSE(search_key_from_env(onion, WebService::Tavily));
}

TEST(WebEngines, ChainEntriesNameAccountsAndModels) {
  Home home(
      R"({"providers":{"google/work":{"type":"api-key","key":"g-1","base":"https://g.example///"},)"
      R"("deepseek":{"type":"api-key","key":"d"}}})",
      "[google/work]\nmodels = [\"gemini-x\"]\nsearches = [7]\n");
  PairListEnv env(home.vars);
  AuthStoreCache cache(env);
  core::SearchChain chain{
      core::SearchKind::Items,
      {"gemini-x@google/work", "@google/work", "chat@deepseek", "bad entry", "brave"}};
  const SearchSetup s = resolve_search_setup(cache, chain, core::FetchFallback::Onion, env);
  ASSERT_EQ(s.chain.size(), 2u);
  EXPECT_EQ(s.chain[0].endpoint, "https://g.example/models/gemini-x:generateContent");
  EXPECT_EQ(s.chain[0].model, "gemini-x");
  EXPECT_EQ(s.chain[0].searches_figure, 7000);
  EXPECT_EQ(s.chain[1].endpoint, "https://g.example/models/gemini-3.5-flash-lite:generateContent");
  EXPECT_FALSE(s.chain[1].searches_figure);
  EXPECT_FALSE(s.fetch_fallback_engine);  // no onion key anywhere
}

TEST(WebEngines, OffEmptiesTheChainButKeepsTheFetchFallback) {
  PairListEnv env(
      std::vector<platform::EnvPair>{{"XAI_API_KEY", "x"}, {"FIRECRAWL_API_KEY", "fc"}});
  AuthStoreCache cache(env);
  const SearchSetup s = resolve_search_setup(cache, core::SearchChain{core::SearchKind::Off, {}},
                                             core::FetchFallback::Firecrawl, env);
  EXPECT_TRUE(s.chain.empty());
  ASSERT_TRUE(s.fetch_fallback_engine);
  EXPECT_EQ(s.fetch_fallback_engine->label, "firecrawl/env");
}

TEST(WebEngines, AliasedAccountKeyAndBareAccountFallBackToTheEnvironment) {
  PairListEnv env(std::vector<platform::EnvPair>{{"EXA_API_KEY", "env-exa"}});
  const core::AuthStore s = store_of(R"("exa/b":{"type":"api-key","key":"k-b"})");
  auto bare =
      search_engine_for_account(env, s.accounts, WebService::Exa, {"exa", std::nullopt}, {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->key, "env-exa");
  auto aliased = search_engine_for_account(env, s.accounts, WebService::Exa, {"exa", "b"}, {});
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->key, "k-b");
  EXPECT_FALSE(search_engine_for_account(env, s.accounts, WebService::Exa, {"exa", "c"}, {}));

  // A key never goes to another machine in the clear; to this one it may.
  const core::AuthStore plain =
      store_of(R"("exa/p":{"type":"api-key","key":"k","base":"http://search.example"},)"
               R"("exa/l":{"type":"api-key","key":"k","base":"http://127.0.0.1:8080"})");
  EXPECT_FALSE(search_engine_for_account(env, plain.accounts, WebService::Exa, {"exa", "p"}, {}));
  auto local = search_engine_for_account(env, plain.accounts, WebService::Exa, {"exa", "l"}, {});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->endpoint, "http://127.0.0.1:8080");
}

TEST(WebEngines, WebOnlyRowsShowWhereEachKeyComesFrom) {
  PairListEnv env(std::vector<platform::EnvPair>{{"BRAVE_API_KEY", "b"}, {"TAVILY_API_KEY", " "}});
  const core::AuthStore s =
      store_of(R"("firecrawl":{"type":"oauth","access":"not-a-jwt"},)"
               R"("firecrawl/w":{"type":"oauth","access":"x","account":"me@example.org"},)"
               R"("brave/k":{"type":"api-key","key":"bk","base":"https://b.example"},)"
               R"("openai":{"type":"api-key","key":"sk"})");
  const std::vector<AccountListRow> rows = web_only_account_rows(env, s.accounts);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].label, "firecrawl");
  EXPECT_EQ(rows[0].source, "subscription");
  EXPECT_EQ(rows[1].source, "subscription · me@example.org");
  EXPECT_EQ(rows[2].label, "brave/env");
  EXPECT_EQ(rows[2].source, "BRAVE_API_KEY");
  EXPECT_TRUE(rows[2].from_env);
  EXPECT_FALSE(rows[2].base);
  EXPECT_EQ(rows[3].label, "brave/k");
  EXPECT_EQ(rows[3].source, "key · auth.json");
  EXPECT_EQ(rows[3].base, "https://b.example");
}

TEST(WebEngines, SubscriptionSourceReadsTheTokensIdentity) {
  // {"sub":"1","preferred_username":"ann","email":"a@example.org"} as a JWT payload.
  const std::string payload =
      "eyJzdWIiOiIxIiwicHJlZmVycmVkX3VzZXJuYW1lIjoiYW5uIiwiZW1haWwiOiJhQGV4YW1wbGUub3JnIn0";
  core::OAuthCredential c;
  c.access = "h." + payload + ".s";
  EXPECT_EQ(subscription_source(c), "subscription · a@example.org");
  c.access = "h.%%%.s";
  EXPECT_EQ(subscription_source(c), "subscription");
}

}  // namespace
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

// A key saved under any name of a page-fetch service serves it: `vexmoor login context.dev`
// writes "context.dev", `vexmoor login 2captcha` writes "2captcha".
TEST(WebEngines, TheFetchFallbackTakesAKeySavedUnderAnyOfTheServicesNames) {
  struct Case {
    const char* saved;
    core::FetchFallback fallback;
  };
  const Case cases[] = {
      {"context.dev", core::FetchFallback::ContextDev},
      {"context-dev", core::FetchFallback::ContextDev},
      {"context.dev/work", core::FetchFallback::ContextDev},
      {"2captcha", core::FetchFallback::Rucaptcha},
      {"rucaptcha", core::FetchFallback::Rucaptcha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    Home home(fmt::format(R"({{"providers":{{"{}":{{"type":"api-key","key":"K"}}}}}})", c.saved));
    PairListEnv env(home.vars);
    AuthStoreCache cache(env);
    const SearchSetup s =
        resolve_search_setup(cache, core::SearchChain{core::SearchKind::Off, {}}, c.fallback, env);
    ASSERT_TRUE(s.fetch_fallback_engine);
    EXPECT_EQ(s.fetch_fallback_engine->key, "K");
    EXPECT_EQ(s.fetch_fallback_engine->label, c.saved);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
