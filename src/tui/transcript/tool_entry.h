// A tool call's entry in the transcript as it begins: the verdict the
// permission engine gave it first, the rule a refusal offers, the advisor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/turn/event.h"
#include "tui/app/state.h"

namespace vx::tui {

// " √ auto approved in 1.2s · ", " × cached denied · ": who decided (the
// checker of the auto mode, or a repeated decision) and how long it took.
[[nodiscard]] std::string verdict_chip(bool approved, std::string_view decided_by,
                                       std::uint64_t ms);

// Keeps what a permission event says of a call until the call's entry
// begins; verdicts of calls that never begin are dropped past 16.
void note_permission_verdict(App& app, const core::TurnEvent& e);

// Takes the call's pending verdict into the entry, offers its rule for
// Ctrl+N, and labels an advisor's task as the advisor's.
void begin_tool_entry(App& app, ToolRow& row);

// "  why: DOMAIN · next time RULE · Ctrl+N remembers it for the project";
// the why part only when the reason's first word names a checker domain.
[[nodiscard]] std::string verdict_line(std::string_view reason, std::string_view rule);

}  // namespace vx::tui
