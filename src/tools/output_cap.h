// The cap on one tool answer (the session's tool_output_bytes): an answer past
// it keeps its first whole lines, and the whole of it goes to a spill file
// that the mark names, so nothing is dropped unsaid and the model can read the
// rest in parts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/toolset/types.h"

namespace vx::tools {

// Cuts `out.text` so that it and `tail` (a note the answer ends with, kept
// whole) fit in `cap` bytes: the whole lines that fit (the first line cut on a
// character's start when it alone is longer), the truncation mark, then the
// tail. The spill file is named "<n>-<stream>.txt". False when it fitted and
// only the tail was added.
bool cap_tool_output(core::ToolOutput& out, uint64_t cap, std::string_view stream,
                     std::string_view tail = {});
// The same with a tail made from the number of whole lines kept before the
// mark; `tail_most` is the most bytes it can take.
bool cap_tool_output(core::ToolOutput& out, uint64_t cap, std::string_view stream,
                     const std::function<std::string(size_t kept_lines)>& tail, size_t tail_most);

}  // namespace vx::tools
