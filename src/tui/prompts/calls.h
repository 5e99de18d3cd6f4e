// The prompts' functions that another prompt calls back: the question
// dialog draws the index-exclusion offer's rows. Declared here, in a header
// with no source file of its own, so that the two prompts' modules include
// each other in one direction only (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

// The open offer's rows for the frame.
void exclusion_offer_rows(const App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
