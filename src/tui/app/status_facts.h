// What the status line and the sidebar say about the session beyond the
// turn's own figures: the effort level, the checkout's branch, the provider's
// last word on its rate limits and the background jobs. Filled where the
// facts live today (the session, the checkout, the turn's events, the job
// table).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ai/effort.h"
#include "ai/limits.h"
#include "tui/app/sidebar.h"

namespace vx::tui {

struct App;

struct StatusFacts {
  ai::EffortLevel effort = ai::EffortLevel::None;
  bool effort_unsaved = false;  // differs from the level the settings keep for the model
  // The checkout's branch or head; none outside a checkout.
  std::optional<Git> git;
  bool git_in_status = true;  // settings' `git`
  // The last rate-limit reading and the account it belongs to.
  std::optional<ai::RateLimitHeaders> limits;
  std::string limits_account;
};

// The branch (or detached head) of the checkout the session works in, read
// from the repository's HEAD without running git; none outside a checkout.
[[nodiscard]] std::optional<Git> read_checkout_head(const std::string& dir);

// The provider's rate-limit reading of the request just answered.
void note_rate_limits(App& app, const ai::RateLimitHeaders& limits);

// The session's background jobs; 0 without a job table.
[[nodiscard]] std::size_t background_job_count(const App& app);

}  // namespace vx::tui
