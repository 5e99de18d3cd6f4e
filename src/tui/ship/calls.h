// The /ship flow's functions that the git window calls back when the person
// answers or the git worker reports: declared here, in a header with no
// source file of its own, so that the git window's modules never include
// /ship's (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

// The person's answer to the drafted action's confirmation.
void ship_confirmation_answered(App& app, bool yes, core::git::GitAction action,
                                platform::MonoTime now);

// Ends `/ship` as a failure with `message`: the running steps, or with none
// running every step of the first waiting one's kind, are marked failed.
void ship_report_line(App& app, std::string_view message);
// The permission check allowed /ship's deploy line: it runs as the person's `!` command.
[[nodiscard]] CommandOutcome ship_deploy_allowed(App& app, std::string_view command);

// An action's result while `/ship` runs it: its step is done, or `/ship`
// ends with the failure.
void ship_action_done(App& app, const core::git::GitActionResult& result);

// The status a typed `/ship` asked for came (`read`), or could not be read:
// `/ship` starts on it, or says why not. Nothing for another ticket.
[[nodiscard]] CommandOutcome ship_status_read(App& app, std::uint64_t ticket, bool read);

// After a status or a GitHub answer: the next step, or the checks' verdict.
[[nodiscard]] CommandOutcome ship_after_git_data(App& app, bool github);

// The repository worker's plan for the commit or the pull request.
[[nodiscard]] CommandOutcome ship_plan_arrived(App& app, const core::git::reply::Prepared& plan);
// The repository worker's free name for the branch /ship makes.
[[nodiscard]] CommandOutcome ship_branch_named(App& app, const core::git::reply::FreeBranch& named);

}  // namespace vx::tui
