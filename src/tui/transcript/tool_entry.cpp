// A refused call says why and which rule would let it through; Ctrl+N then
// writes that rule (tui/keys/windows.h).
#include "tui/transcript/tool_entry.h"

#include <algorithm>
#include <chrono>

#include "ai/dialects/connect.h"
#include "core/lang/lang.h"
#include "core/permit/checker/checker.h"
#include "platform/text/text.h"
#include "tui/commands/calls.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

constexpr std::size_t kPendingVerdicts = 16;

}  // namespace

std::string verdict_chip(bool approved, std::string_view decided_by, std::uint64_t ms) {
  std::string out = approved ? " √ " : " × ";
  out += decided_by == "cache" ? core::translate("cached") : core::translate("auto");
  out += ' ';
  out += approved ? core::translate("approved") : core::translate("denied");
  if (ms != 0) {
    out += core::translate(" in ");
    push_duration_short(std::chrono::milliseconds(ms), out);
  }
  out += " · ";
  return out;
}

std::string verdict_line(std::string_view reason, std::string_view rule) {
  std::string out = "  ";
  if (std::optional<int> domain = core::permit::refusal_domain(reason)) {
    const auto table = core::permit::checker_domain_table();
    const std::size_t row = static_cast<std::size_t>(*domain) + 1;
    if (row < table.size()) {
      out += core::translate("why: ");
      out += table[row].name;
      out += " · ";
    }
  }
  out += core::translate("next time ");
  platform::push_terminal_safe(rule, out);
  out += core::translate(" · Ctrl+N remembers it for the project");
  return out;
}

void note_permission_verdict(App& app, const core::TurnEvent& e) {
  PendingVerdict v;
  v.id = e.id;
  v.approved = !e.failed;
  if (e.decided_by == "judge" || e.decided_by == "cache")
    v.chip = verdict_chip(v.approved, e.decided_by, e.wait_ms);
  // The line says why the checker refused, also when the person kept its refusal.
  v.reason = e.checker_reason.empty() ? e.reason : e.checker_reason;
  if (e.failed) v.rule = e.offered_rule;
  if (v.chip.empty() && !v.rule) return;
  auto& pending = app.turn.pending_verdicts;
  std::erase_if(pending, [&](const PendingVerdict& p) { return p.id == v.id; });
  if (pending.size() >= kPendingVerdicts) pending.erase(pending.begin());
  pending.push_back(std::move(v));
}

void begin_tool_entry(App& app, ToolRow& row) {
  auto& pending = app.turn.pending_verdicts;
  auto it = std::find_if(pending.begin(), pending.end(),
                         [&](const PendingVerdict& p) { return p.id == row.id; });
  if (it != pending.end()) {
    PendingVerdict v = std::move(*it);
    pending.erase(it);
    row.chip = std::move(v.chip);
    if (v.rule && !v.rule->empty()) {
      row.verdict_line = verdict_line(v.reason, *v.rule);
      offer_rule(app, std::move(*v.rule));
    }
  }
  if (row.name == "task" && ai::json_string_field(row.args, "subagent_type") == "advisor" &&
      row.summary.starts_with("task")) {
    row.summary.replace(0, 4, "advisor ·");
  }
}

}  // namespace vx::tui
