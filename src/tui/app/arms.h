// The arms of handle_event for the work that ran away from the interface
// thread: a `!` command's end and a model the worker moved the session to;
// and the submission of a `!` command that starts such work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/app/state.h"

namespace vx::tui {

// The text after "!": refused (with a notice) while a turn or another `!`
// runs or when it is empty; otherwise marked running and asked of the loop.
[[nodiscard]] CommandOutcome run_shell_escape(App& app, std::string_view command);

// A line that is not a message for the model: "!command" (with its outcome);
// none for a message.
[[nodiscard]] std::optional<CommandOutcome> submit_escape(App& app, std::string_view line,
                                                          platform::MonoTime now);

// The rows of a `!` command's end. No turn starts: the model sees what it
// printed with the person's next message.
[[nodiscard]] AppAction on_shell_done(App& app, ShellDone done);

// The account the App names has just become current (at start, after a
// switch, after a resume): its provider is known from its name, and its plan
// usage is read soon when `fresh`, then followed closely.
void note_current_account(App& app, platform::MonoTime now, bool fresh);

// A fallback or a switch after an error: the note as a warning in the
// transcript and the whole-text log; the App now names the new model, and the
// plan usage of the account now in use is watched.
[[nodiscard]] AppAction on_model_switch(App& app, const ModelSwitch& record, std::uint8_t kind,
                                        platform::MonoTime now);

// A theme chosen while the session runs (on disk, by `/theme` or in the
// settings window): its name and overrides are taken from `disk`, the
// terminal's own facts stay the App's. The new theme's colours replace the old
// ones in every row already shown and in the answer still to come (NO_COLOR
// keeps none).
void on_theme_change(App& app, const ThemeChoice& disk);

// The terminal answered the background-colour query: theme `auto` follows it.
void on_background_report(App& app, bool light);

// A background subagent's end: announced as "subagent K (NAME) finished in
// the background" (or "was stopped", "failed"); an id not listed changes
// nothing.
[[nodiscard]] AppAction on_subagent_finished(App& app, const SubagentFinished& done);

// The model and account a fallback note names ("… → NAME@account — …").
[[nodiscard]] ModelSwitch fallback_record(std::string note);

}  // namespace vx::tui
