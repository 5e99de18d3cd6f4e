// A fold of the history as the interface shows it: the row that stands for
// it under the input while it runs, its progress, and the notice that says
// what it left and what becomes of the message or turn around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/turn/compaction.h"
#include "core/turn/event.h"
#include "platform/clock.h"
#include "tui/app/event.h"

namespace vx::tui {

struct App;
struct FrameRows;

// What the last request held plus its answer, as the gauge counts it; 0 when
// not known.
[[nodiscard]] std::uint64_t history_in_use(const App& app);
// Starts the fold's row (none when one stands already).
void open_fold_entry(App& app, core::FoldReason reason, std::uint64_t tokens_before,
                     platform::MonoTime now);
// `/compact` with what the summary must keep (or none): false when a fold
// runs already (the flash says so) and nothing is to be asked.
bool start_compact(App& app, std::optional<std::string_view> focus, platform::MonoTime now);
// One event of a running fold (kinds FoldStart to FoldRecord).
void on_fold_progress(App& app, const TurnProgress& p, platform::MonoTime now);
// The fold's end: the row goes, the notice follows.
void on_fold_result(App& app, const FoldEnded& done, platform::MonoTime now);
// The row under the input while a fold runs.
void push_fold_row(const App& app, FrameRows& rows);

// The end notice: `tokens_before` 0 when not known.
[[nodiscard]] std::string fold_done_notice(const FoldEnded& done, std::uint64_t tokens_before,
                                           std::chrono::nanoseconds took);

}  // namespace vx::tui
