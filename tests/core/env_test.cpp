#include "core/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "core/providers/providers.h"
#include "core/web/service.h"

namespace vx::core {
namespace VX_UNITY_ID {

using platform::EnvPair;
using platform::PairListEnv;

bool known(std::string_view name) {
  auto names = known_variables();
  return std::binary_search(names.begin(), names.end(), std::string(name));
}

TEST(KnownVariables, SortedOnceAndCoveringEveryProvider) {
  auto names = known_variables();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // OPENAI_API_KEY is both a provider key and a web-service key: it occurs once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "OPENAI_API_KEY"), 1);
  for (const ProviderRow& row : provider_table())
    for (std::string_view key : row.key_vars) EXPECT_TRUE(known(key)) << key;
  for (std::string_view v :
       {"HOME", "PATH", "VEXMOOR_BASE_URL", "CLOUDFLARE_ACCOUNT_ID", "XAI_OAUTH_CLIENT_ID",
        "QWEN_OAUTH_HOST", "KIMI_OAUTH_HOST", "OPENAI_OAUTH_CLIENT_ID", "OPENAI_OAUTH_HOST",
        "DEVIN_OAUTH_CLIENT_ID", "DEVIN_OAUTH_HOST", "CURSOR_OAUTH_HOST", "RUCAPTCHA_API_KEY",
        "CONTEXT_API_KEY"})
    EXPECT_TRUE(known(v)) << v;
  EXPECT_FALSE(known("CURSOR_OAUTH_CLIENT_ID"));
}

TEST(ProcessEnvironment, SnapshotHoldsOnlyKnownValidVariables) {
  ::setenv("XAI_OAUTH_HOST", "auth.example", 1);
  ::setenv("VX_NOT_KNOWN", "x", 1);
  auto snap = process_env().snapshot();
  auto has = [&](std::string_view n) {
    return std::any_of(snap->begin(), snap->end(), [&](const EnvPair& p) { return p.first == n; });
  };
  EXPECT_TRUE(has("XAI_OAUTH_HOST"));
  EXPECT_FALSE(has("VX_NOT_KNOWN"));
  EXPECT_EQ(process_env().lookup("VX_NOT_KNOWN"), "x");
  ::unsetenv("XAI_OAUTH_HOST");
  ::unsetenv("VX_NOT_KNOWN");
}

TEST(HidingEnv, HidesTheProvidersKeysAndItsWebServiceKey) {
  PairListEnv inner(std::vector<EnvPair>{
      {"XAI_API_KEY", "secret"}, {"OTHER_KEY", "o"}, {"HOME", "/home/u"}, {"OPENAI_API_KEY", "k"}});
  HidingEnv xai(inner, ProviderKeyRecord{"xai", {"OTHER_KEY"}});
  EXPECT_EQ(xai.lookup("XAI_API_KEY"), std::nullopt);
  EXPECT_EQ(xai.lookup("OTHER_KEY"), std::nullopt);
  EXPECT_EQ(xai.lookup("HOME"), "/home/u");
  EXPECT_EQ(xai.lookup("OPENAI_API_KEY"), "k");
  // The snapshot leaves out hidden and unset names (OTHER_KEY is not a known name anyway).
  auto snap = xai.snapshot();
  EXPECT_EQ(*snap, (std::vector<EnvPair>{{"HOME", "/home/u"}, {"OPENAI_API_KEY", "k"}}));
  EXPECT_FALSE(xai.stdin_is_terminal());

  HidingEnv none(inner, std::nullopt);
  EXPECT_EQ(none.lookup("XAI_API_KEY"), "secret");
}

// The record run setup hides: the provider the start rule would take from the environment.
TEST(HidingEnv, TheRecordIsTheFirstProviderWithAKeyInTableOrder) {
  struct Case {
    std::vector<EnvPair> env;
    std::optional<std::string> provider;
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, std::nullopt},
      {{{"ANTHROPIC_API_KEY", " \t"}}, std::nullopt},  // blank: no key
      {{{"ANTHROPIC_API_KEY", "sk-a"}, {"DEEPSEEK_API_KEY", "sk-d"}}, "deepseek"},
      {{{"DEEPSEEK_API_KEY", ""}, {"ANTHROPIC_API_KEY", "sk-a"}}, "anthropic"},
  };
  for (const Case& c : cases) {
    PairListEnv env(c.env);
    auto record = env_key_record(env);
    ASSERT_EQ(record.has_value(), c.provider.has_value()) << c.env.size();
    if (!record) continue;
    EXPECT_EQ(record->provider, *c.provider);
    const ProviderRow* row = find_provider(*c.provider);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(record->key_vars.size(), row->key_vars.size());
    // Through the filter the key is gone and the rest passes.
    HidingEnv hidden(env, record);
    EXPECT_EQ(hidden.lookup(record->key_vars.front()), std::nullopt);
    EXPECT_EQ(hidden.lookup("ANTHROPIC_API_KEY").has_value(), *c.provider != "anthropic");
  }
}

TEST(WebServices, KindsAndKeys) {
  EXPECT_EQ(web_service_kind("xai"), WebService::Xai);
  EXPECT_EQ(web_service_kind("2captcha"), WebService::Captcha);
  EXPECT_EQ(web_service_kind("context.dev"), WebService::ContextDev);
  EXPECT_EQ(web_service_kind("deepseek"), WebService::NotWeb);
  EXPECT_EQ(web_service_kind("XAI"), WebService::NotWeb);
  EXPECT_EQ(web_service_key_var(WebService::Google), "GEMINI_API_KEY");
  EXPECT_EQ(web_service_key_var(WebService::NotWeb), std::nullopt);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
