// The session's running money total for the sidebar, added up from the spend
// record of every turn.
#pragma once

#include <cstdint>

#include "core/session/signature.h"

namespace vx::tui {

struct SessionSpend {
  std::uint64_t total = 0;          // saturating, in the signatures' unit
  std::uint64_t running_total = 0;  // grows by what `total` grows by
  bool priced = false;              // some money was added
  bool partial = false;             // some usage was left unpriced
  bool partial_seen = false;
};

// Adds one spend record: its cost, or marks the total partial when tokens
// were used that nothing priced.
void add_turn_cost(SessionSpend& spend, const core::session::Signature& sig);

}  // namespace vx::tui
