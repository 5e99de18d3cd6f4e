#include "core/accounts/account.h"
#include "core/providers/providers.h"

#include <gtest/gtest.h>

namespace vx::core {

TEST(AccountAddress, ParsesAndRefusesWithWholeSentences) {
  struct Case {
    const char* text;
    const char* provider;
    const char* alias;
    const char* error;
  };
  const std::string a32(32, 'a'), a33(33, 'a');
  const Case cases[] = {
      {"openai", "openai", nullptr, nullptr},
      {"openai/work", "openai", "work", nullptr},
      {"Open AI/work", "Open AI", "work", nullptr},
      {"openai/", nullptr, nullptr, "invalid alias in \"openai/\": an alias is needed after the \"/\""},
      {"/work", nullptr, nullptr, "account address \"/work\": no provider name"},
      {"openai/a/b", nullptr, nullptr, "invalid alias in \"openai/a/b\": an account address has one \"/\""},
      {"openai/Work", nullptr, nullptr,
       "invalid alias in \"openai/Work\": only lowercase Latin letters, digits, \"_\", \".\" and \"-\" are allowed"},
      {"op@x/a", nullptr, nullptr,
       "account address \"op@x/a\": a provider name never has \"/\" or \"@\" in it"},
  };
  for (const auto& c : cases) {
    auto r = parse_account_address(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->provider, c.provider);
      EXPECT_EQ(r->alias.has_value(), c.alias != nullptr);
      if (c.alias) {
        EXPECT_EQ(*r->alias, c.alias);
      }
    }
  }
  EXPECT_TRUE(parse_account_address("x/" + a32));
  auto long_alias = parse_account_address("x/" + a33);
  ASSERT_FALSE(long_alias);
  EXPECT_TRUE(long_alias.error().ends_with("longer than 32 characters"));
}

TEST(ModelChoice, ParsesTheGrammarAndQuotesBadNames) {
  auto c = parse_model_choice("  gpt-5 @ openai/work ");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->model, "gpt-5");
  EXPECT_EQ(c->account->text(), "openai/work");

  auto acct_only = parse_model_choice("@anthropic");
  ASSERT_TRUE(acct_only);
  EXPECT_FALSE(acct_only->model);
  EXPECT_EQ(acct_only->account->text(), "anthropic");

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"gpt-5@", "an account is needed after the \"@\": \"gpt-5@provider[/alias]\""},
      {"@", "empty choice: it needs a model, an account \"@provider[/alias]\" or both"},
      {"   ", "empty choice: it needs a model, an account \"@provider[/alias]\" or both"},
      {"a@b@openai", "a model name never has \"@\" in it: \"a@b@openai\""},
      {"a\tb", "a model name never has spaces or control characters in it: \"a\\tb\""},
  };
  for (const auto& b : bad) {
    auto r = parse_model_choice(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(AccountAddress, MatchingAndFindingStoredAccounts) {
  auto work = *parse_account_address("openai/work");
  auto bare = *parse_account_address("openai");
  EXPECT_TRUE(address_matches(work, "openai/work"));
  EXPECT_FALSE(address_matches(work, "openai"));
  EXPECT_FALSE(address_matches(bare, "openai/work"));
  const std::vector<std::string> stored = {"openai/work", "openai", "openai/home", "anthropic"};
  auto found = find_accounts(stored, "openai");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text(), "openai");
  EXPECT_EQ(found[1].text(), "openai/work");
  EXPECT_EQ(found[2].text(), "openai/home");
  EXPECT_TRUE(find_accounts(stored, "openai/work").empty());
}

TEST(ProviderTable, RowsAndEncodedEndpoints) {
  EXPECT_EQ(provider_table().size(), 35u);
  const auto* google = find_provider("google");
  ASSERT_NE(google, nullptr);
  ASSERT_EQ(google->key_vars.size(), 2u);
  EXPECT_EQ(google->key_vars[0], "GEMINI_API_KEY");
  EXPECT_EQ(find_provider("Google"), nullptr);
  for (const char* none : {"claude-code", "codex", "muse", "antigravity", "custom"})
    EXPECT_TRUE(find_provider(none)->key_vars.empty()) << none;
  // A model name cannot climb out of its path segment.
  auto url = provider_endpoint_for(*google, "../x?y");
  EXPECT_NE(url.find("/models/..%2Fx%3Fy:streamGenerateContent"), std::string::npos) << url;
  EXPECT_TRUE(provider_names_joined().starts_with("deepseek, perplexity, anthropic"));
}

}  // namespace vx::core
