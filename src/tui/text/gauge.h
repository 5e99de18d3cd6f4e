// The `/context` window: how full the model's context is, against its
// window, what it is made of, and where the history folds by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/worker/types.h"

namespace vx::tui {

struct SessionView;
struct TextPart;
struct TurnState;

// The figures of the App the report reads.
struct ContextFigures {
  std::uint64_t whole = 0;  // the provider's count of the last request and its answer; 0: none
  std::uint64_t window = 0;
  bool window_known = false;
  std::uint64_t fold = 0;  // top bit: a token count; low bits 0: no folding by itself
};

// "▕████▌░░░▏": `cells` columns between the edges, a half cell for four
// eighths or more.
void push_gauge_bar(std::string& out, std::uint64_t value, std::uint64_t total, std::size_t cells);
// The count's short form right-aligned in 7 columns.
void push_token_column(std::string& out, std::uint64_t count);

[[nodiscard]] std::string fold_point_text(const ContextFigures& f);
// The whole text; `parts` when the session's parts were measured.
// `turn_running` and `thread_busy` (a fold or a `!command` holds the agent's
// thread) put a first line saying the figures lag. `clearing`: the provider's
// own clearing of old tool results, shown with the parts; none when it clears none.
[[nodiscard]] std::string context_report(const ContextFigures& f,
                                         const std::vector<core::ContextFigureRow>* parts,
                                         bool turn_running, bool thread_busy = false,
                                         const core::ClearingStatus* clearing = nullptr);

// Opens (or refreshes) the context window with the parts the session
// measured; the window then follows the session while work runs.
void show_context_view(TextPart& window, SessionView& session, const TurnState& turn,
                       std::vector<core::ContextFigureRow> parts,
                       std::optional<core::ClearingStatus> clearing = std::nullopt);

// Rebuilds the open context window from the session's figures: after each
// event while it follows the session, until a refresh finds nothing under way.
void refresh_context_view(TextPart& window, SessionView& session, const TurnState& turn);

}  // namespace vx::tui
