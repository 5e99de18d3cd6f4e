// The session facts of the status line and the sidebar as the App holds them
// (tui/main/status_facts.h fills them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/effort.h"
#include "ai/money/limits.h"
#include "core/git/status.h"
#include "tui/agents/subagent_entry.h"
#include "tui/main/sidebar_state.h"
#include "tui/main/stream_pace.h"

namespace vx::core {
struct ModelCatalog;
}
namespace vx::mcp {
struct McpStatusList;
}
namespace vx::tools::index {
class IndexService;
}

namespace vx::tui {

// The letters other sessions sent this one, as the peers' inbox counts them.
struct LetterCounts {
  std::uint32_t waiting = 0;                   // for the next turn
  std::uint32_t taken = 0;                     // taken into the running turn
  std::uint32_t held = 0;                      // held for the person's approval
  std::uint32_t turns_in_row = 0;              // peer turns without the person
  std::optional<std::uint32_t> turns_ceiling;  // settings' `peer_turns`
};

struct StatusFacts {
  ai::EffortLevel effort = ai::EffortLevel::None;
  bool effort_unsaved = false;  // differs from the level the settings keep for the model
  // The checkout's branch or head; none outside a checkout.
  std::optional<Git> git;
  // The checkout's last status: its changed files and their hunks are the
  // sidebar's Files and what a click on one of them shows.
  std::shared_ptr<const core::git::GitStatus> checkout;
  bool git_in_status = true;  // settings' `git`
  // The last rate-limit reading and the account it belongs to.
  std::optional<ai::RateLimitHeaders> limits;
  std::string limits_account;
  std::optional<std::uint64_t> limits_resets;  // seconds since 1970
  // The answer's pace: time to first token and tokens a second.
  StreamPace pace;
  // The speed tier the requests ask for ("fast", "ultrafast"), empty when
  // none; worked out again when the model or account changes.
  std::string speed_word;
  std::string speed_for;                    // the model@account it was worked out for
  std::optional<std::string> service_tier;  // settings' `service_tier`
  std::shared_ptr<const core::ModelCatalog> catalog;
  // The settings' rotation and the place of the current model in it (0: not
  // in it), worked out with the speed tier.
  std::vector<std::string> rotation;
  std::size_t rotation_place = 0;
  // One line on the standing goal and one on the next schedule; empty when
  // there is none. Refreshed before each frame.
  std::string goal_text;
  std::string schedule_text;
  // The session's code index and MCP servers, for the sidebar; none when the
  // session has none.
  std::shared_ptr<tools::index::IndexService> index;
  std::vector<std::string> mcp_names;
  std::vector<std::string> mcp_summaries;  // mcp.toml's `summary` of each, by the same index
  std::shared_ptr<mcp::McpStatusList> mcp_status;
  LetterCounts letters;
  // The subagents of the turn's `task` calls, for their rows.
  SubagentList subagents;
};

}  // namespace vx::tui
