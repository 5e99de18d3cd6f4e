// `/index`: where the project's code index stands, and building, dropping or
// switching it; the index's threads do the work, the command only asks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"

namespace vx::tools {
struct ToolContext;
}
namespace vx::tools::index {
struct IndexStatusView;
}

namespace vx::tui {

struct App;

[[nodiscard]] KeyOutcome run_index_command(App& app, std::string_view args,
                                          platform::MonoTime now);

// The App takes the session's index service (from its tool context), and the service's change hook
// wakes the interface through `wake`.
void attach_code_index(App& app, const std::shared_ptr<tools::ToolContext>& tools,
                       std::function<void()> wake);

// After each event: a build that has just finished shows "code index ready".
void note_code_index(App& app, platform::MonoTime now);

// The one-line status `/index` shows, given the wall clock in Unix milliseconds.
[[nodiscard]] std::string index_status_text(const tools::index::IndexStatusView& view,
                                            uint64_t now_ms);

}  // namespace vx::tui
