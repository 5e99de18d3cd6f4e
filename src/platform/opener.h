// Opening an address in the person's browser. The opener runs with a small, scrubbed
// environment (no provider keys), no standard input, and not at all without a display: a
// text browser started headless would take over the terminal of a sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace vx::platform {

// True when `wslview`, `xdg-open` or `open`, found on PATH, ran and exited with status 0
// within ten seconds. Only https, or http to this machine, is ever opened.
[[nodiscard]] bool open_sign_in_page(std::string_view address, const EnvLookup& env);

// The full path of an opener program `name` through `path_value`, or none. A program that is
// openvt under another name is none: Debian installs openvt as `open`, and given an address
// it would try to start it as a command on another virtual console.
[[nodiscard]] std::optional<std::string> find_opener_program(
    std::string_view name, std::optional<std::string_view> path_value);

}  // namespace vx::platform
