// The slash commands' functions that the layers below them call back: a
// window's key that runs a command or opens another window, the turn's end
// that moves the goal on, the prompts and the input line that hand a line to
// the dispatcher. Declared here, in a header with no source file of its own,
// so that no window's module includes a command's (the linker joins the
// calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

// Before a work window opens: the pager, the list view and every other window close.
void close_work_windows(App& app);

// A window or dialog taking the screen closes the Pager (and the job it
// followed) and the list view.
void close_pager_and_list_view(App& app);

// The rule a refused call's row offers Ctrl+N; an empty text withdraws it.
void offer_rule(App& app, std::string rule);

// /jobs: the jobs window, or the notice when the session keeps no jobs.
[[nodiscard]] CommandOutcome jobs_command(App& app, std::string_view args);

// The person approved a plan whose check the model wrote: with a goal set it
// becomes the goal's check, shown whole, and runs only as the permissions
// allow a `bash` call.
void adopt_model_check(App& app, std::string command);

// After a turn ends: an interrupted goal pauses; a running one starts its
// next turn when nothing else waits and the automatic turns are on.
[[nodiscard]] KeyOutcome next_goal_turn(App& app, bool interrupted, bool failed,
                                        platform::MonoTime now);

// The worker judged a goal turn: the goal as it now stands. `restored`: the
// goal the log of a resumed or switched-to session held.
void on_goal_update(App& app, std::optional<core::session::GoalState> goal, bool restored = false);

// Fresh repository or GitHub data arrived: a goal waiting for its pull
// request's checks reads them. Passed meets the goal; failed gives the
// goal's next turn (returned); still running keeps it waiting; a pull
// request that cannot be waited on pauses it as blocked.
[[nodiscard]] KeyOutcome goal_after_git_data(App& app, platform::MonoTime now);

// As `/goal pause` when the goal runs, with the cycle's reason kept for
// `/goal` to show; nothing otherwise.
void pause_goal_for_cycle(App& app, std::string_view why);

// The goal goes, with nothing said.
void remove_goal(App& app);

// Resumes a goal that is not running; false when there is none or it may not resume.
bool resume_goal_for_cycle(App& app);

// The ultra cycle's goal from the model's `GOAL:` and `CHECK:` lines, replacing any other: its
// header is shown and the worker told; the refusal's text when the goal does not validate.
[[nodiscard]] std::optional<std::string> set_cycle_goal(App& app, std::string_view text,
                                                        const std::optional<std::string>& check);

// The restart or the move into a worktree that waits for the session to be
// idle: true when it is to happen now (the loop then ends and the host
// restarts). While busy, a waiting move flashes its reason once per reason;
// what would be lost drops the move or the restart with a notice; running
// jobs turn the restart into the person's question.
[[nodiscard]] bool try_pending_worktree_move(App& app, platform::MonoTime now);

// Why the repository cannot be asked, as the person's notice: no repository,
// or one whose worker did not start.
[[nodiscard]] std::string_view repository_refusal(const App& app);

[[nodiscard]] CommandOutcome books_command(App& app, std::string_view args);

// /theme NAME: the theme in force now and kept in settings.toml.
[[nodiscard]] CommandOutcome theme_command(App& app, std::string_view args,
                                           platform::MonoTime now = {});

// /permissions and /optimize.
[[nodiscard]] CommandOutcome permissions_command(App& app, std::string_view word,
                                                 std::string_view args);

// The levels a model named as the person types it ("NAME@account", an effort suffix allowed;
// empty: the session's model) takes.
[[nodiscard]] ai::EffortSet model_efforts_of(const App& app, std::string_view model);

// The same with the catalogue read once for many models; `model` names its account.
[[nodiscard]] ai::EffortSet model_efforts_of(const App& app, const core::ModelCatalog& catalog,
                                             std::string_view model);

// The session's level in force becomes `level`; the outcome hands it to the
// session worker.
[[nodiscard]] CommandOutcome set_effort_level(App& app, ai::EffortLevel level);

// Opens the Pager on the key table in the interface language.
void open_key_table(App& app);

// `/index on|off|auto`: `index` written as the mode's word.
void write_index_setting(App& app, core::IndexMode mode, platform::MonoTime now);

// The tier the speed key chose and still to be written, when there is one:
// `service_tier` into settings.toml (left out for standard), and the worker
// told.
void hand_speed_tier(App& app);

// The check's answer: "LABEL<TAB>NOTE" (installed when the note is empty), a line without a
// label when nothing is newer, or the failure. `requested`: the person asked with /update.
void show_update_answer(App& app, bool requested, bool failed, std::string_view text);

[[nodiscard]] CommandOutcome agents_command(App& app, std::string_view args);

[[nodiscard]] CommandOutcome todo_command(App& app, std::string_view args, platform::MonoTime now);

// None when the line is no command and goes to the model as a message.
[[nodiscard]] KeyOutcome run_slash_command(App& app, std::string_view line, platform::MonoTime now);

// Whether the turn that starts folds the history first (a last request that
// reached the fold point, or a last turn refused for its size), and whether
// it may fold once when the provider refuses it for its size.
void plan_automatic_fold(App& app, TurnRequest& request);

// The session's `/context window` and `/context clear`, and what changed in
// settings.toml, for the worker, on the request of the turn that starts.
void apply_context_settings(App& app, TurnRequest& request);
// The limits switch's options as the App knows them now: the settings' ring,
// mode and threshold, the plan accounts and the pools.
core::SwitchConfig turn_context_options(const App& app);

// The notice of the model a burst reached, once its deadline has passed and
// no switch is on its way; `forced` at a turn's start.
void check_rotation(App& app, platform::MonoTime now, bool forced);

// The choice names this model on this account (never when the account is empty).
[[nodiscard]] bool model_ids_match(std::string_view choice, std::string_view model,
                                   std::string_view account);

// The rows of bare `/workflow`: each saved workflow (run at once), each built-in template and
// the planner's row (into the input line, for the task).
[[nodiscard]] std::vector<PaletteItem> workflow_picker_rows(const std::vector<std::string>& saved);

// The palette's window (Ctrl+P) as a list of the caller's rows under its own title.
void open_list_view(App& app, std::string title, std::vector<PaletteItem> entries);

// The line that says `/workflow`'s forms, for a word that needs more.
inline constexpr std::string_view kWorkflowUsage =
    "`/workflow` — saved workflows and templates · `/workflow NAME|TASK` · `/workflow template "
    "NAME [TASK]` · `/workflow status` · `/workflow runs`";

}  // namespace vx::tui
