// The command layer's side of the interactive interface's services: binds
// each slot of core::TuiServices to the function that serves it.
#pragma once

#include "core/tui_services.h"
#include "platform/env.h"

namespace vx::cli {

// The slots served by this build, over the run's environment (which outlives
// the object and its jobs). Sign-in and update slots stay empty until their
// bodies exist.
[[nodiscard]] core::TuiServices make_tui_services(const platform::EnvLookup& env);

}  // namespace vx::cli
