#include "cli/accounts/model_list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/accounts/model_cards.h"
#include "core/session/spend.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

core::AuthStore store_of(std::string_view providers) {
  auto s = core::parse_auth_json(fmt::format(R"({{"providers":{{{}}}}})", providers), "auth.json");
  EXPECT_TRUE(s.has_value());
  return s.value_or(core::AuthStore{});
}

TEST(ModelList, CountsAndPrices) {
  const std::pair<uint64_t, std::string_view> counts[] = {
      {999, "999"}, {1000, "1k"}, {200000, "200k"}, {1048576, "1M"}, {1500000, "1.5M"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(compact_count(n), text) << n;
  const std::pair<uint64_t, std::string_view> prices[] = {
      {3000000, "$3"}, {250000, "$0.25"}, {75000, "$0.075"}, {1250000, "$1.25"},
      {0, "$0"},       {1, "$0.000001"},  {15000000, "$15"}, {1234567, "$1.23"}};
  for (const auto& [v, text] : prices) EXPECT_EQ(format_price(v), text) << v;
}

// deepseek's default model (deepseek-flash) is listed once, as saved, without the default mark.
TEST(ModelList, RowsComeFromTheStoreTheDefaultTheCatalogueAndOutside) {
  const core::AuthStore s =
      store_of(R"("deepseek":{"type":"api-key","key":"k","models":["deepseek-flash","mine"]})");
  const core::ModelCatalog catalog = core::parse_model_catalog(
      "[deepseek]\nupdated = 1000\nmodels = [\"vision-1\", \"deepseek-flash\", \"pinned-x\"]\n"
      "added = [86400, 0, 0]\nimages = [1, 0, 0]\nwindows = [128000, 64000, 0]\n"
      "widest = [128000, 128000, 0]\ninput = [270000, 0, 0]\noutput = [1100000, 0, 0]\n"
      "pinned = [0, 0, 1]\n");
  ModelListRequest req{"deepseek", {{"mine", "", 32000, 7}, {"outside:free", "", 0, 0}}};
  const AccountModelListing l = model_info_text(s.accounts, catalog, req, 1000 + 3 * 86400, true);

  EXPECT_TRUE(l.catalog_age_known);
  EXPECT_EQ(l.catalog_age_days, 3u);
  ASSERT_EQ(l.rows.size(), 5u);
  EXPECT_EQ(l.rows[0].name, "deepseek-flash");
  EXPECT_EQ(l.rows[0].tag, "recent");
  EXPECT_EQ(l.rows[0].default_mark, 0);
  EXPECT_EQ(l.rows[0].context, "64k/128k");
  EXPECT_EQ(l.rows[1].name, "mine");
  EXPECT_EQ(l.rows[1].context, "32k");
  EXPECT_EQ(l.rows[1].efforts, 7u);
  EXPECT_EQ(l.rows[2].name, "vision-1");
  EXPECT_EQ(l.rows[2].tag, "02.01 · images");
  EXPECT_EQ(l.rows[2].price, "$0.27/$1.1");
  EXPECT_EQ(l.rows[3].name, "pinned-x");
  EXPECT_EQ(l.rows[3].tag, "added");
  EXPECT_EQ(l.rows[4].tag, "subscription");
  EXPECT_EQ(l.rows[4].price, "free");

  ASSERT_EQ(l.cards.size(), 5u);
  const ModelInfoCard& vision = l.cards[2].second;
  EXPECT_EQ(vision[0], "This build: conversational tools supported by the adapter");
  EXPECT_EQ(vision[1], "Context: 128000 tokens (provider catalog)");
  EXPECT_EQ(vision[3], "Images: taken in (provider catalog); reasoning not verified");
  EXPECT_EQ(vision[4], "Price: $0.27 read · $1.1 written per million tokens (provider catalog)");
  EXPECT_EQ(l.cards[0].second[1],
            "Context: 64000 tokens, up to 128000 — /context window 128k (provider catalog)");
  EXPECT_EQ(l.cards[1].second[1], "Context: unknown");
  EXPECT_EQ(l.cards[1].second[4], "Price: unknown; a subscription does not imply unlimited use");
  EXPECT_EQ(l.status, "Key saved; server acceptance not checked");
}

TEST(ModelList, CatalogueImagesAloneMakeTheTag) {
  const core::ModelCatalog catalog =
      core::parse_model_catalog("[kimi]\nmodels = [\"k-vision\"]\nimages = [1]\n");
  const AccountModelListing l = model_info_text({}, catalog, {"kimi/w", {}}, 0, false);
  ASSERT_FALSE(l.rows.empty());
  const auto it = std::find_if(l.rows.begin(), l.rows.end(),
                               [](const ModelRow& r) { return r.name == "k-vision"; });
  ASSERT_NE(it, l.rows.end());
  EXPECT_EQ(it->tag, "images");
  EXPECT_TRUE(l.cards.empty());
  EXPECT_FALSE(l.catalog_age_known);
}

TEST(ModelList, WebOnlyAndUnreadableAccounts) {
  const AccountModelListing brave = model_info_text({}, {}, {"brave", {}}, 0, true);
  EXPECT_TRUE(brave.rows.empty());
  EXPECT_EQ(brave.status, "Web-only account: configure the search chain in Session preferences");
  const AccountModelListing bad = model_info_text({}, {}, {"Not/an/address", {}}, 0, true);
  EXPECT_TRUE(bad.rows.empty());
  EXPECT_TRUE(bad.status.empty());
}

TEST(ModelCards, PricesFallBackToTheVersionMatchAndNeverReadZero) {
  const core::ModelCatalog catalog = core::parse_model_catalog(
      "[a]\nmodels = [\"m-1\"]\ninput = [0]\noutput = [0]\n"
      "[b]\nmodels = [\"m-1\", \"n\"]\ninput = [2500000, 0]\noutput = [10000000, 0]\n");
  auto p = catalog_prices(catalog, "m-1@a");
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->first, 2.5);
  EXPECT_DOUBLE_EQ(p->second, 10.0);
  EXPECT_FALSE(catalog_prices(catalog, "zzz@a"));
  EXPECT_FALSE(catalog_prices(catalog, "n@b"));

  const std::pair<std::string_view, std::string_view> parts[] = {
      {"m@kimi/work", "kimi"}, {"m@anthropic", "anthropic"}, {"m", ""}, {"m@", ""}};
  for (const auto& [in, out] : parts) EXPECT_EQ(core::session::provider_part(in), out) << in;
  EXPECT_TRUE(core::session::is_kimi_or_anthropic("kimi"));
  EXPECT_TRUE(core::session::is_kimi_or_anthropic("anthropic"));
  EXPECT_FALSE(core::session::is_kimi_or_anthropic("Kimi"));
  EXPECT_FALSE(core::session::is_kimi_or_anthropic("anthropic/x"));
}

TEST(ModelCards, CardWithoutConfigurationUsesTheDefaultModels) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{});
  const AccountModelListing l = model_info_card(env, "claude-code/w");
  // The provider's default model comes first; the other defaults are outside models.
  ASSERT_EQ(l.rows.size(), 5u);
  EXPECT_EQ(l.rows[0].name, "claude-sonnet-5");
  EXPECT_EQ(l.rows[0].tag, "default");
  EXPECT_EQ(l.rows[1].name, "claude-sonnet-5-5");
  EXPECT_EQ(l.rows[1].tag, "subscription");
  EXPECT_EQ(l.cards.size(), 5u);
  EXPECT_EQ(l.status, "Sign-in uses a private Claude profile, selected by email");

  // The catalogue's own models are not listed for Claude Code; the person's pins are.
  const core::ModelCatalog catalog = core::parse_model_catalog(
      "[claude-code/w]\nmodels = [\"claude-old\", \"claude-pin\"]\npinned = [0, 1]\n");
  const AccountModelListing pinned = model_info_text({}, catalog, {"claude-code/w", {}}, 0, false);
  ASSERT_EQ(pinned.rows.size(), 2u);
  EXPECT_EQ(pinned.rows[1].name, "claude-pin");
  EXPECT_EQ(pinned.rows[1].tag, "added");
}

}  // namespace
}  // namespace vx::cli
