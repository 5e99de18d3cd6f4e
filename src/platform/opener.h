// Opening an address in the person's browser. The opener runs with a small, scrubbed
// environment (no provider keys), no standard input, and not at all without a display: a
// text browser started headless would take over the terminal of a sign-in.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace vx::platform {

// True when `wslview` or `xdg-open`, found on PATH, ran and exited with status 0 within
// ten seconds. Only https, or http to this machine, is ever opened.
[[nodiscard]] bool open_in_browser(std::string_view address, const EnvLookup& env);

}  // namespace vx::platform
