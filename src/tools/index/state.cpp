// The code index's shared record: waking the interface when it changes.
#include "tools/index/state.h"

namespace vx::tools::index {

void wake_index_listener(CodeIndexState& state) {
  std::lock_guard lock(state.listener_mutex);
  if (state.listener) state.listener();
}

}  // namespace vx::tools::index
