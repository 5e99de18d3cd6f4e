// What the status line and the sidebar say about the session beyond the
// turn's own figures: the effort level, the checkout's branch, the provider's
// last word on its rate limits and the background jobs. Filled where the
// facts live today (the session, the checkout, the turn's events, the job
// table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/effort.h"
#include "ai/money/limits.h"
#include "tui/main/stream_pace.h"
#include "tui/agents/subagent_entry.h"
#include "tui/main/status_facts_state.h"

namespace vx::core {
struct ModelCatalog;
struct TurnEvent;
}
namespace vx::mcp {
struct McpStatusList;
}
namespace vx::tools {
struct ToolContext;
}
namespace vx::tools::index {
class IndexService;
}

namespace vx::core::session {
struct ScheduleEntry;
}

namespace vx::tui {

struct App;

// The peers' inbox tells the App its counts; the status line shows them.
void set_peer_letters(App& app, const LetterCounts& letters);

// What the status line and the sidebar follow of the turn's events: the
// answer's pace and the subagents of its `task` calls; and the turn's end.
void follow_turn_facts(App& app, const core::TurnEvent& e, platform::MonoTime now);
void end_turn_facts(App& app, platform::MonoTime now);

// The session's code index (from the tool context) and MCP servers, for the sidebar.
void connect_sidebar_sources(App& app, const tools::ToolContext* tools,
                             std::vector<std::string> mcp_names,
                             std::vector<std::string> mcp_summaries,
                             std::shared_ptr<mcp::McpStatusList> mcp_status);

// The speed tier the settings name and the catalogue that decides whether
// the model takes it, read again (the speed word follows at the next frame).
void note_speed_setting(App& app, const std::optional<std::string>& service_tier);

// Worked out before each frame from where the facts live: the speed tier and
// rotation place (when the model changed), the goal and the schedule lines.
void refresh_status_facts(App& app);

// The line the status line and the sidebar show for a schedule list: the
// next armed entry and when it fires, "loop" for a self-paced one; empty
// when nothing is armed. `now` in seconds since 1970.
void schedule_summary(const std::vector<core::session::ScheduleEntry>& entries, std::int64_t now,
                      std::string& out);

// The branch (or detached head) of the checkout the session works in, read
// from the repository's HEAD without running git; none outside a checkout.
[[nodiscard]] std::optional<Git> read_checkout_head(const std::string& dir);

// The provider's rate-limit reading of the request just answered.
void note_rate_limits(App& app, const ai::RateLimitHeaders& limits);
// The share of the tightest named limit still free, per mille; none when the
// headers name no whole count.
[[nodiscard]] std::optional<std::uint64_t> limit_left_per_mille(const ai::RateLimitHeaders& limits);

// The session's background jobs; 0 without a job table.
[[nodiscard]] std::size_t background_job_count(const App& app);

}  // namespace vx::tui
