// The checker's connection cache.
#include "core/permit/checker/side_model.h"

#include <fmt/format.h>

namespace vx::core::permit {

void SideModelSlotDeleter::operator()(SideModelSlot* s) const {
  delete s;
}

SideModelSlot& checker_slot_of(PermitState& state) {
  if (!state.checker) state.checker.reset(new SideModelSlot());
  return *state.checker;
}

SideModelSlot& checker_slot_up_to_date(PermitState& state) {
  SideModelSlot& slot = checker_slot_of(state);
  if (state.checker_slot)
    if (auto pending = state.checker_slot->take()) {
      cache_rule_source(slot, pending->choice);
      slot.effort = pending->effort;
    }
  return slot;
}

void cache_rule_source(SideModelSlot& slot, std::optional<std::string> choice) {
  if (slot.choice != choice) slot.connection.reset();
  slot.choice = std::move(choice);
}

std::expected<void, std::string> connect_side_model(SideModelSlot& slot) {
  if (!slot.choice || slot.connection) return {};
  if (!slot.connector) {
    return std::unexpected(
        fmt::format("the checker {}, cannot be built: there is no way to connect", *slot.choice));
  }
  auto c = slot.connector(*slot.choice);
  if (!c) return std::unexpected(fmt::format("checker {}: {}", *slot.choice, c.error()));
  slot.connection = std::move(*c);
  return {};
}

}  // namespace vx::core::permit
