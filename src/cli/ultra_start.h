// Whether an interactive session starts in ultra mode.
#pragma once

namespace vx::cli {

// True: every interactive session is in ultra mode from its start.
[[nodiscard]] bool ultra_mode_at_start();

}  // namespace vx::cli
