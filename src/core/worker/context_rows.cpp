#include "core/worker/context_rows.h"

#include "core/agent_session.h"
#include "core/session_facts.h"

namespace vx::core {

std::vector<ContextFigureRow> context_rows(const AgentSession& s) {
  std::vector<ContextFigureRow> rows;
  for (const ContextRow& r : measure_context_parts(s)) rows.push_back({r.name, r.bytes, r.tokens, r.count});
  return rows;
}

uint64_t rows_tokens(const std::vector<ContextFigureRow>& rows) {
  uint64_t total = 0;
  for (const ContextFigureRow& row : rows) total += (row.bytes + 3) / 4 + row.tokens;
  return total;
}

ContextEstimate estimate_context(const AgentSession& s, const std::vector<ContextFigureRow>& rows) {
  ContextEstimate e;
  e.tokens = rows_tokens(rows);
  e.window_known = s.request.context_window.known && s.request.context_window.window != 0;
  e.window = e.window_known ? s.request.context_window.window : 0;
  return e;
}

}  // namespace vx::core
