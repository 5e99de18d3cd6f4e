// The main screen's small writers that its status facts share with the
// sidebar: declared here, in a header with no source file of its own, so that
// the status line's modules and the sidebar's include each other in one
// direction only (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

void push_coarse_duration(std::uint64_t seconds, std::string& out);

}  // namespace vx::tui
