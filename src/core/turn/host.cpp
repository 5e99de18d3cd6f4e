// The activity record's marks.
#include "core/turn/host.h"

namespace vx::core {

namespace {

// REQUIRES: state.mu held.
void recompute(ActivityState& state) {
  const uint8_t now = state.marks.empty() ? state.base : static_cast<uint8_t>(state.marks.back());
  if (now == state.current) return;
  state.current = now;
  ++state.changes;
  state.changed.notify_all();
}

}  // namespace

void push_activity(ActivityState& state, ActivityMark mark) {
  std::lock_guard lock(state.mu);
  state.marks.push_back(mark);
  recompute(state);
}

void pop_activity(ActivityState& state) {
  std::lock_guard lock(state.mu);
  if (state.marks.empty()) return;
  state.marks.pop_back();
  recompute(state);
}

std::string activity_label(ActivityState& state) {
  std::lock_guard lock(state.mu);
  return state.label;
}

}  // namespace vx::core
