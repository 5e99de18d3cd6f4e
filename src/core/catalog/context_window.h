// How large a model's context window is and where its history is folded, from
// the person's settings, an outside Codex home, the model catalogue and the
// built-in table; the speed tier a request carries; and the small name helpers
// these share. No state: every answer is worked out from the arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/choice.h"
#include "core/catalog/catalog.h"
#include "core/settings/record.h"

namespace vx::core {

// Bit 63 of `fold_at`: the low bits are a token count, not a percent.
inline constexpr uint64_t kFoldAtTokens = uint64_t{1} << 63;

struct ContextWindowInfo {
  bool found = false;
  uint64_t window = 0;
  uint64_t fold_at = 80;
  bool automatic = true;  // neither [windows] nor the Codex configuration set it
  friend bool operator==(const ContextWindowInfo&, const ContextWindowInfo&) = default;
};

// The two values of a Codex home's config.toml; 0 counts as absent.
struct CodexWindowConfig {
  std::optional<uint64_t> model_context_window;
  std::optional<uint64_t> model_auto_compact_token_limit;
};

// Leading '~' taken off the stored name; equal, or equal after its last '/'.
bool catalog_name_matches(std::string_view model, std::string_view stored);
// The widest window of the entry's models from `from` on that match the name
// and are not below their "accepted" size; `start` when none is wider.
uint64_t widest_catalog_window(uint64_t start, const ModelCatalogAccount& entry, size_t from,
                               std::string_view model);
// `minimum`: the catalogue's "accepted" size of the model (0 when unknown); a
// found window below it does not count.
ContextWindowInfo effective_context_window(const CodexWindowConfig& codex, const Settings& settings,
                                           const ModelCatalog& catalog, std::string_view account,
                                           std::string_view model, uint64_t minimum);

// The tier word a request carries ("priority", "ultrafast", ...), or empty.
std::string pick_service_tier(const ModelCatalog& catalog, std::string_view account,
                              std::string_view model, std::string_view tier);

}  // namespace vx::core
