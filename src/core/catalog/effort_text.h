// Texts that say which effort levels a model accepts and where that knowledge
// comes from, for the accounts window and the effort commands. The words are
// fixed English texts; the callers translate them for display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/capability.h"
#include "ai/effort.h"

namespace vx::core {

enum class EffortSourceKind : std::uint8_t {
  Settings = 0,       // "your settings"
  Provider = 1,       // "provider"
  Learned = 2,        // "learned: LEVEL refused[ DATE]"
  Documentation = 3,  // "documentation"
  Guessed = 4,        // "guessed"
};

// The caller's record of where a model's levels come from.
struct EffortSource {
  EffortSourceKind kind = EffortSourceKind::Guessed;
  ai::EffortLevel refused = ai::EffortLevel::None;  // meaningful for Learned
  std::uint64_t refused_at = 0;     // seconds since 1970 of the refusal; 0 when none
  std::uint64_t catalog_flags = 0;  // the flags model_efforts takes
};

// Where resolved traits took their levels from, with their refusal and flags.
[[nodiscard]] EffortSource effort_source_of(const ai::ModelTraits& traits);

// Each appends to `out` and never fails. `now` is seconds since 1970, nullopt
// when the clock is before 1970 (a refusal date then always shows its year).

// The source's words.
void effort_source_text(const EffortSource& source, std::optional<std::int64_t> now,
                        std::string& out);

// The model's levels joined by "·", then " (", the source's words, ")".
void effort_list_text(const EffortSource& source, std::string_view model,
                      std::optional<std::int64_t> now, std::string& out);

// "low..max (source)" when the model has three or more levels without a gap;
// the list text otherwise.
void effort_ladder_text(const EffortSource& source, std::string_view model,
                        std::optional<std::int64_t> now, std::string& out);

}  // namespace vx::core
