// The keys a child vexmoor keeps: its own account's and no other provider's.
#include <gtest/gtest.h>

#include "core/account_keys.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(AccountKeys, AChildKeepsOnlyItsOwnAccountsKeys) {
  for (const char* provider : {"anthropic", "deepseek", ""}) {
    platform::Environment env = platform::Environment::of_process();
    for (const char* k : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                          "DEEPSEEK_API_KEY", "BRAVE_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "PATH"})
      env.set(k, "v");
    scrub_other_accounts_env(env, provider);
    const std::string p = provider;
    EXPECT_EQ(env.get("ANTHROPIC_API_KEY").has_value(), p == "anthropic") << p;
    EXPECT_EQ(env.get("DEEPSEEK_API_KEY").has_value(), p == "deepseek") << p;
    EXPECT_FALSE(env.get("OPENAI_API_KEY").has_value()) << p;
    EXPECT_FALSE(env.get("GEMINI_API_KEY").has_value()) << p;
    EXPECT_FALSE(env.get("GOOGLE_API_KEY").has_value()) << p;
    EXPECT_FALSE(env.get("CLAUDE_CODE_OAUTH_TOKEN").has_value()) << p;
    EXPECT_TRUE(env.get("BRAVE_API_KEY").has_value()) << p;
    EXPECT_TRUE(env.get("PATH").has_value()) << p;
  }
}
}  // namespace VX_UNITY_ID
}  // namespace vx::core
