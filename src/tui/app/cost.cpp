// Sums stop at the largest amount instead of wrapping.
#include "tui/app/cost.h"

#include "ai/usage.h"

namespace vx::tui {

void add_turn_cost(SessionSpend& spend, const core::session::Signature& sig) {
  const std::uint64_t before = spend.total;
  spend.partial = spend.partial || sig.cost_partial;
  spend.partial_seen = spend.partial_seen || sig.cost_partial;
  auto add = [&](std::uint64_t cost) {
    spend.priced = true;
    spend.total = ai::sat_add(spend.total, cost);
  };
  if (sig.cost) {
    add(*sig.cost);
  } else if (sig.request) {
    const core::session::PricedUsage& u = *sig.request;
    if (u.cost_partial) spend.partial = spend.partial_seen = true;
    if (u.cost) {
      add(*u.cost);
    } else if (u.input + u.output != 0) {
      spend.partial = true;
    }
  } else if (sig.input + sig.output != 0) {
    spend.partial = true;
  }
  spend.running_total = ai::sat_add(spend.running_total, spend.total - before);
}

}  // namespace vx::tui
