// `/ship`: the session's work from the working tree to a merged pull
// request, between turns, as steps (branch, commit, push, PR, checks, merge,
// deploy) that the repository worker, the GitHub reader and a model's draft
// move on; and the cleaning of that draft.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/panel.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/ship/state.h"
#include "tui/ship/calls.h"

namespace vx::tui {

struct App;

// Each step as its glyph, its word and, with a text, a space and the text,
// joined by " · ".
void render_ship_steps(const std::vector<ShipStep>& steps, std::string& out);

// The first step of that kind takes the state and the text.
void set_ship_step(std::vector<ShipStep>& steps, ShipKind kind, ShipStepState state,
                   std::string text);

// "/ship · " and the steps, for the row shown while it runs; empty when no
// `/ship` runs.
[[nodiscard]] std::string ship_row_text(const App& app);

// `/ship [--no-ci] [--no-deploy]`: refuses, or builds the steps and starts.
[[nodiscard]] CommandOutcome ship_command(App& app, std::string_view args);

// Moves on to the next step: asks a plan, hands an action over, starts the
// wait for the checks, or ends `/ship` when no step is left.
[[nodiscard]] CommandOutcome ship_deploy(App& app);

// Ends `/ship`: its row goes into the transcript with the message.
void take_ship_report(App& app, bool success, std::string_view message);

// The model's draft came (an errand's result of kind `kShipDraftErrand`):
// cleaned, it becomes the commit or the pull request the person confirms in
// the git window.
void ship_draft_arrived(App& app, const ServiceJobDone& done);

// The deploy line's `!` command ended; `status` is empty when it exited 0.
void ship_shell_done(App& app, std::string_view status);

// A tool's successful edit or write of `path`: a commit of the session's
// own changes takes it.
void note_session_change(App& app, std::string_view path);

// A draft as a model wrote it, cleaned: trimmed, a code fence around it
// taken off, control characters dropped, cut at 16,384 bytes on a
// character. Empty when nothing is left.
[[nodiscard]] std::string clean_draft_text(std::string_view text);

// The title and the body of a pull request out of a cleaned draft; the
// person's request goes under "## The request" when it is not empty.
struct PullRequestText {
  std::string title;
  std::string body;
};
[[nodiscard]] PullRequestText split_pull_request_draft(std::string_view draft,
                                                       std::string_view request);

// The prompt the drafting model gets.
[[nodiscard]] std::string ship_draft_prompt(const DraftRequest& request);

}  // namespace vx::tui
