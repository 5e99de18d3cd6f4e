// The worker's commands about the context: /compact folds the history now,
// /context shows what the context is made of and how big it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/worker/state.h"

namespace vx::core {

// The context's parts as the interface shows them: the front end's measure
// when it installed one, else the session's own rows.
std::vector<ContextFigureRow> context_rows(const WorkerContext& ctx, const AgentSession& s);

// The tokens of the rows: a quarter token per byte plus the tokens counted.
uint64_t rows_tokens(const std::vector<ContextFigureRow>& rows);

// A quarter token per byte plus the tokens counted, over every row, with the
// session's window.
ContextEstimate estimate_context(const AgentSession& s, const std::vector<ContextFigureRow>& rows);

// The /context sheet: the total against the window, then one line a part.
std::string context_sheet(const ContextEstimate& estimate,
                          const std::vector<ContextFigureRow>& rows);

// The commands; each answers false when the interface has gone.
bool compact_on_worker(WorkerState& w, std::optional<std::string> words);
bool show_context(WorkerState& w, const ShowContextRequest& request);

}  // namespace vx::core
