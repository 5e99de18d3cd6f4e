// Context windows, fold points, speed tiers and catalogue name matching.
#include "core/catalog/context_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/providers/providers.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

ModelCatalogAccount entry(std::string name, std::vector<std::string> models,
                          std::vector<uint64_t> windows, std::vector<uint64_t> accepted = {}) {
  ModelCatalogAccount e;
  e.name = std::move(name);
  e.models = std::move(models);
  e.list(CatalogKey::Windows) = std::move(windows);
  e.list(CatalogKey::Accepted) = std::move(accepted);
  return e;
}

TEST(ContextWindowTest, SetByHandThenFoundAutomatically) {
  Settings s;
  s.windows.push_back({"gpt-5.4", 400000});
  CodexWindowConfig codex{272000, std::nullopt};
  ModelCatalog cat;
  ContextWindowInfo w = effective_context_window(codex, s, cat, "codex", "gpt-5.4", 0);
  EXPECT_EQ(w, (ContextWindowInfo{true, 400000, 80, false}));
  s.compact_at = 90;
  EXPECT_EQ(effective_context_window(codex, s, cat, "codex", "gpt-5.4", 0).fold_at, 90u);

  Settings plain;
  CodexWindowConfig limit{std::nullopt, 200000};
  EXPECT_EQ(effective_context_window(limit, plain, cat, "x", "y", 0).fold_at,
            200000 | kFoldAtTokens);
  limit.model_auto_compact_token_limit = 0;
  EXPECT_EQ(effective_context_window(limit, plain, cat, "x", "y", 0).fold_at, 80u);

  // A catalogue window below what requests already used is passed over.
  cat.accounts.push_back(entry("openai", {"gpt-5.4"}, {128000}, {200000}));
  w = effective_context_window({}, plain, cat, "openai", "gpt-5.4", 0);
  EXPECT_TRUE(w.found);
  EXPECT_TRUE(w.automatic);
  EXPECT_EQ(w.window, 1050000u);  // the built-in table
  // Found through another account's entry, widened over later entries.
  cat.accounts.push_back(entry("router", {"~vendor/model-x"}, {1000000}, {1}));
  cat.accounts.push_back(entry("other", {"model-x", "model-x"}, {900000, 1200000}));
  w = effective_context_window({}, plain, cat, "mine", "model-x", 0);
  EXPECT_EQ(w.window, 1200000u);
  EXPECT_FALSE(effective_context_window({}, plain, cat, "mine", "model-x", 2000000).found);
}

// A session that names no model runs on its provider's default: with an empty catalogue (no
// model list fetched) its window is still known, so the history is folded before the provider
// refuses it. The permission checker's service runs no turns and needs none.
TEST(ContextWindowTest, EveryDefaultModelHasAWindow) {
  for (const ProviderRow& row : provider_table()) {
    if (!row.default_model || row.wire == ai::Wire::CheckerService) continue;
    const ContextWindowInfo w =
        effective_context_window({}, Settings{}, ModelCatalog{}, row.name, *row.default_model, 0);
    EXPECT_TRUE(w.found) << row.name << " " << *row.default_model;
    EXPECT_GE(w.window, 100000u) << row.name;
  }
  EXPECT_EQ(
      effective_context_window({}, Settings{}, ModelCatalog{}, "anthropic", "claude-opus-5", 0)
          .window,
      200000u);
}

TEST(ContextWindowTest, NamesAndTiers) {
  EXPECT_EQ(split_choice_model("gpt-5@openai").model, "gpt-5");
  ChoiceModel c = split_choice_model("gemini-3-pro-high@antigravity/work");
  EXPECT_EQ(c.model, "gemini-3-pro");
  EXPECT_EQ(c.level, ai::EffortLevel::High);
  EXPECT_EQ(split_choice_model("x-high@antigravity-2").model, "x-high");
  EXPECT_TRUE(catalog_name_matches("model-x", "~~openrouter/model-x"));
  EXPECT_FALSE(catalog_name_matches("model-x", "model-x-beta"));

  ModelCatalog cat;
  EXPECT_EQ(pick_service_tier(cat, "anthropic", "claude-opus-4-8", "ultrafast"), "priority");
  EXPECT_EQ(pick_service_tier(cat, "anthropic", "claude-opus-4-7", "priority"), "");
  ModelCatalogAccount e = entry("openai", {"gpt-5.4"}, {});
  e.list(CatalogKey::Tiers) = {1};
  cat.accounts.push_back(e);
  EXPECT_EQ(pick_service_tier(cat, "openai", "gpt-5.4", "ultrafast"), "");
  EXPECT_EQ(pick_service_tier(cat, "openai", "gpt-5.4", "priority"), "priority");
  EXPECT_EQ(pick_service_tier(cat, "openai", "gpt-5.4", "flex"), "flex");
  EXPECT_EQ(pick_service_tier(cat, "openai", "unknown", "ultrafast"), "ultrafast");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
