// The context's parts and their size as the interface shows them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/worker/types.h"

namespace vx::core {

std::vector<ContextFigureRow> context_rows(const AgentSession& s);

// The tokens of the rows: a quarter token per byte plus the tokens counted.
uint64_t rows_tokens(const std::vector<ContextFigureRow>& rows);

// The rows' tokens with the session's window.
ContextEstimate estimate_context(const AgentSession& s, const std::vector<ContextFigureRow>& rows);

}  // namespace vx::core
