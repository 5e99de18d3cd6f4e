// The limit counts turns started by letters since the person last typed;
// the caller resets `used` on the person's own message.
#include "tui/services/peer_gate.h"

#include "tui/term/fold.h"

namespace vx::tui {

std::optional<std::string> peer_turn_refusal(std::optional<std::uint32_t> peer_turns,
                                             std::uint32_t used) {
  const std::uint32_t limit = peer_turns.value_or(kDefaultPeerTurns);
  if (limit == 0) return std::string("peer_turns = 0");
  if (used < limit) return std::nullopt;
  std::string out = "peer_turns = ";
  push_decimal(limit, out);
  out += ": ";
  push_decimal(used, out);
  out += " turns in a row were started by letters — your message lets them go on";
  return out;
}

}  // namespace vx::tui
