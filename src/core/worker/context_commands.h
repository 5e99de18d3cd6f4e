// The worker's commands about the context: /compact folds the history now,
// /context shows what the context is made of and how big it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/worker/context_rows.h"
#include "core/worker/state.h"

namespace vx::core {

// The /context sheet: the total against the window, then one line a part.
std::string context_sheet(const ContextEstimate& estimate,
                          const std::vector<ContextFigureRow>& rows);

// The commands; each answers false when the interface has gone.
bool compact_on_worker(WorkerState& w, std::optional<std::string> words);
bool show_context(WorkerState& w, const ShowContextRequest& request);

}  // namespace vx::core
