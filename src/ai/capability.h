// Which effort levels a model accepts and two habits of its wire, for an
// account and a model: from the person's [levels] ladder, the catalogue's
// recorded efforts, the built-in capability table, or the effort rule of the
// model's name. Pure functions over their arguments and a constant table.
#pragma once

#include <cstdint>
#include <string_view>

#include "ai/effort.h"
#include "ai/traits.h"

namespace vx::ai {

// Flags: the levels' bits 0x01..0x20 and the bits of traits.h; kTraitOwnList
// (the levels are known) is set in every answer.

struct ModelTraits {
  // 0 the [levels] ladder; 1 the catalogue's efforts; 2 the table or the rule
  // with refused levels taken out; 3 the capability table; 4 the effort rule.
  uint8_t source = 4;
  EffortLevel refused_level = EffortLevel::None;  // source 2: the highest level taken out
  uint64_t refused_on = 0;                        // source 2: the catalogue's refused_on
  uint64_t flags = kTraitOwnList;
  friend bool operator==(const ModelTraits&, const ModelTraits&) = default;
};

// What the caller looked up beyond the names; all zero when nothing was.
struct TraitsHints {
  bool ladder_found = false;
  uint64_t ladder = 0;
  uint64_t efforts = 0;
  uint64_t refused = 0;  // bits 0..5 refused levels, bit 62 a refused priority tier
  uint64_t refused_on = 0;
};

struct AccountModel {
  std::string_view account;
  std::string_view model;
};

// Splits "NAME@account" (the given account, when not empty, wins); an
// "antigravity" model loses its effort suffix.
AccountModel split_account_model(std::string_view account, std::string_view model);

ModelTraits resolve_model_traits(std::string_view account, std::string_view model,
                                 const TraitsHints& hints);

// The level bits 0x01..0x20 of a set.
uint64_t effort_set_bits(EffortSet set);

}  // namespace vx::ai
