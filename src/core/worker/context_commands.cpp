#include "core/worker/context_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/session/signature.h"
#include "core/worker/road.h"

namespace vx::core {
namespace {

uint64_t row_tokens(const ContextFigureRow& row) { return rows_tokens({row}); }

std::string short_count(uint64_t n) {
  std::string out;
  session::format_token_count(out, n);
  return out;
}

}  // namespace

std::string context_sheet(const ContextEstimate& estimate,
                          const std::vector<ContextFigureRow>& rows) {
  std::string out = fmt::format("context \xE2\x89\x88{} tokens", short_count(estimate.tokens));
  if (estimate.window_known)
    out += fmt::format(" of {} \xC2\xB7 {}%", short_count(estimate.window),
                       estimate.tokens * 100 / estimate.window);
  else
    out += " \xC2\xB7 window unknown";
  size_t width = 0;
  for (const ContextFigureRow& row : rows) width = std::max(width, row.name.size());
  for (const ContextFigureRow& row : rows)
    out += fmt::format("\n  {:<{}}  \xE2\x89\x88{}", row.name, width, short_count(row_tokens(row)));
  return out;
}

bool compact_on_worker(WorkerState& w, std::optional<std::string> words) {
  AgentSession& s = *w.session;
  std::optional<std::string_view> focus;
  if (words) focus = *words;
  if (!fold_between_turns(s, *w.model, w.ctx, focus)) return false;
  UiEvent figures;
  figures.kind = UiEvent::Kind::ContextFigures;
  figures.rows = context_rows(s);
  UiEvent estimate;
  estimate.kind = UiEvent::Kind::ContextEstimate;
  estimate.estimate = estimate_context(s, figures.rows);
  return send(w, std::move(figures)) && send(w, std::move(estimate));
}

bool show_context(WorkerState& w, const ShowContextRequest& request) {
  (void)request;  // the sheet's subcommands are the interface's
  AgentSession& s = *w.session;
  if (s.services.assemble_context) s.services.assemble_context(s);
  const std::vector<ContextFigureRow> rows = context_rows(s);
  UiEvent sheet;
  sheet.kind = UiEvent::Kind::Sheet;
  sheet.sheet_kind = kSheetContext;
  sheet.text = context_sheet(estimate_context(s, rows), rows);
  // The interface lays the parts out against the provider's own count.
  sheet.rows = rows;
  sheet.clearing = server_clearing_status(s);
  return send(w, std::move(sheet));
}

}  // namespace vx::core
