// Context windows, fold points, speed tiers and catalogue name matching.
#include "core/catalog/context_window.h"

#include <algorithm>

#include "ai/traits.h"

namespace vx::core {
namespace {

std::string_view provider_part(std::string_view account) {
  return account.substr(0, account.find('/'));
}

// The model's windows value when it counts: windows parallel to the models and,
// when "accepted" is parallel too, at least the accepted size.
std::optional<uint64_t> counted_window(const ModelCatalogAccount& entry, size_t i) {
  const auto& windows = entry.list(CatalogKey::Windows);
  if (windows.size() != entry.models.size()) return std::nullopt;
  const auto& accepted = entry.list(CatalogKey::Accepted);
  if (accepted.size() == entry.models.size() && windows[i] < accepted[i]) return std::nullopt;
  return windows[i];
}

}  // namespace

bool catalog_name_matches(std::string_view model, std::string_view stored) {
  while (stored.starts_with('~')) stored.remove_prefix(1);
  if (stored == model) return true;
  size_t slash = stored.rfind('/');
  return slash != std::string_view::npos && stored.substr(slash + 1) == model;
}

uint64_t widest_catalog_window(uint64_t start, const ModelCatalogAccount& entry, size_t from,
                               std::string_view model) {
  uint64_t widest = start;
  for (size_t i = from; i < entry.models.size(); ++i) {
    if (!catalog_name_matches(model, entry.models[i])) continue;
    if (std::optional<uint64_t> w = counted_window(entry, i)) widest = std::max(widest, *w);
  }
  return widest;
}

ContextWindowInfo effective_context_window(const CodexWindowConfig& codex, const Settings& settings,
                                           const ModelCatalog& catalog, std::string_view account,
                                           std::string_view model, uint64_t minimum) {
  std::string_view name = split_choice_model(model).model;
  auto present = [](const std::optional<uint64_t>& v) { return v && *v != 0; };

  std::optional<uint64_t> by_hand;
  for (const WindowEntry& w : settings.windows) {
    if (w.model == name) {
      by_hand = w.tokens;
      break;
    }
  }
  if (!by_hand && present(codex.model_context_window)) by_hand = codex.model_context_window;

  ContextWindowInfo info;
  if (settings.compact_at)
    info.fold_at = *settings.compact_at;
  else if (present(codex.model_auto_compact_token_limit))
    info.fold_at = (*codex.model_auto_compact_token_limit & ~kFoldAtTokens) | kFoldAtTokens;
  else
    info.fold_at = 80;

  if (by_hand) {
    info.found = true;
    info.window = *by_hand;
    info.automatic = false;
    return info;
  }
  info.automatic = true;
  if (std::optional<ModelCatalogInfo> m = catalog_model_info(catalog, account, model)) {
    if (m->windows >= m->accepted && m->windows != 0 && m->windows >= minimum) {
      info.found = true;
      info.window = m->windows;
      return info;
    }
  }
  if (std::optional<uint64_t> w = ai::context_window_for(account, model); w && *w >= minimum) {
    info.found = true;
    info.window = *w;
    return info;
  }
  for (size_t e = 0; e < catalog.accounts.size(); ++e) {
    const ModelCatalogAccount& entry = catalog.accounts[e];
    for (size_t i = 0; i < entry.models.size(); ++i) {
      if (!catalog_name_matches(model, entry.models[i])) continue;
      std::optional<uint64_t> w = counted_window(entry, i);
      if (!w || *w == 0) continue;
      uint64_t widest = widest_catalog_window(*w, entry, i + 1, model);
      for (size_t later = e + 1; later < catalog.accounts.size(); ++later)
        widest = widest_catalog_window(widest, catalog.accounts[later], 0, model);
      if (widest >= minimum) {
        info.found = true;
        info.window = widest;
      }
      return info;
    }
  }
  return info;
}

std::string pick_service_tier(const ModelCatalog& catalog, std::string_view account,
                              std::string_view model, std::string_view tier) {
  if (tier.empty()) return {};
  std::string_view provider = provider_part(account);
  std::optional<ModelCatalogInfo> info = catalog_model_info(catalog, account, model);
  if (provider == "anthropic" || provider == "claude-code") {
    bool refused = info && (info->refused & kRefusedPriorityTier);
    if (ai::is_claude_opus_4_8_or_later(model) && !refused) return "priority";
    return {};
  }
  uint64_t wanted = tier_bit(tier);
  if (info && info->tiers != 0 && wanted != 0 && !(info->tiers & wanted)) return {};
  return std::string(tier);
}

}  // namespace vx::core
