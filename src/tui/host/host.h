// The interactive host: runs one full-screen session on the terminal from
// the first byte written to it to the last. It takes the terminal, builds
// the interface's state, starts the input reader and the session worker,
// writes the welcome banner, runs the event loop and, when the loop ends,
// stops the threads in order and gives the terminal back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_session.h"
#include "core/catalog/context_window.h"
#include "core/permit/setup.h"
#include "core/settings/record.h"
#include "core/tui_services.h"
#include "core/update/install.h"
#include "core/update/stamp.h"
#include "core/worker/types.h"
#include "tools/restart_record.h"
#include "tools/shell/jobs.h"
#include "tui/side/question.h"
#include "tui/workflow/plan_view.h"
#include "tui/workflow/state.h"

namespace vx::tools {
class BookService;
}
namespace vx::core::session {
struct SessionRecorder;
}
namespace vx::mcp {
struct McpStatusList;
}
namespace vx::core::schedule {
struct ScheduleHandle;
}

namespace vx::tui {

// What the run assembly hands the host. The session, the model slot and the
// recorder belong to the caller and outlive the call; the worker's thread
// alone uses them while the session runs.
struct SessionStackRun {
  core::AgentSession* session = nullptr;
  core::WorkerModel* model = nullptr;
  core::session::SessionRecorder* recorder = nullptr;  // none with --no-session
  const core::Settings* settings = nullptr;
  // What the settings file holds that the run could not take, named at the start.
  std::optional<std::string> settings_notice;
  // The worker's context as the run assembly filled it (limits switch,
  // fold recorder, compactor); the host adds the interface's channel.
  core::WorkerContext worker;
  bool full_screen = true;
  std::string version_line;
  std::optional<std::string> project_root;
  // The command layer's services; the interface keeps them for its windows.
  core::TuiServices services;
  // The session's background jobs (none when it takes none); jobs a restart
  // carried here are in it already.
  tools::JobTablePtr jobs;
  // The hand-off this process started from, when it was the session's own:
  // the draft and its notice come back, and an inline run that follows an
  // inline one does not write the banner again.
  std::optional<tools::RestartHandoff> handoff;
  // "NAME@account" for the restart's --model.
  std::string model_choice;
  // The session's schedules (none when the `schedules` setting is off).
  std::shared_ptr<core::schedule::ScheduleHandle> schedules;
  // What a side question (/btw) reads with, and how it reaches a model;
  // without a factory a side question says it cannot be asked here.
  std::shared_ptr<tools::ToolContext> tool_context;
  SideBackendFactory side_backend;
  // The short build label ("VERSION·COMMIT") the window title ends with.
  std::string build_label;
  // The installed command the upkeep thread follows (none without a home to
  // install into), and the build this process runs.
  std::optional<core::InstallPaths> install_paths;
  std::optional<core::BuildStamp> running_stamp;
  // Shared with the shell runner when the session takes jobs: Ctrl+B sends
  // a running `!` command to the background.
  std::optional<platform::CancelFlag> background_switch;
  // The MCP servers mcp.toml names, in its order, and their states kept
  // current by the hub; the sidebar lists them.
  std::vector<std::string> mcp_names;
  std::vector<std::string> mcp_summaries;  // by the same index
  std::shared_ptr<mcp::McpStatusList> mcp_status;
  // `/mcp restart [NAME]`: the immediate answer or an error text; `done` is
  // called once, from the restart's own thread, with its report.
  std::function<std::expected<std::string, std::string>(std::string_view argument,
                                                        std::function<void(std::string)> done)>
      mcp_restart;
  // The session's subagents by name (/agents, the let-go key, the end of a let-go one).
  std::shared_ptr<core::CrewRegistry> crew;
  // How the plan sheet starts a workflow; none where workflows do not run.
  WorkflowStarter start_workflow;
  // The session is in ultra mode from its start.
  bool ultra = false;
  // Stop, run again, walk on and the runs' news; empty where workflows do not run. With
  // `workflow_offer`, the run the session left unfinished is offered to walk on.
  WorkflowControl workflow_control;
  bool workflow_offer = false;
  // The books service (none without a configuration or data directory) and the warm-up of
  // the books that are on, started with the session.
  std::shared_ptr<tools::BookService> books;
  std::function<void()> books_refresh;
  // What an account's own configuration says about its context window, read
  // anew on each call; none: the settings and the catalogue alone decide.
  std::function<core::CodexWindowConfig(std::string_view account)> window_facts;
  // Shown under the banner at once: why no model can be reached yet, else the
  // assembly's own note.
  std::optional<std::string> startup_notice;
  // When only a key is missing: the account ("provider" or "provider/alias")
  // whose sign-in Enter on the empty line opens.
  std::optional<std::string> sign_in_account;
  // A bare --resume: the list of this directory's sessions opens at once.
  bool resume_picker = false;
};

// The person asked for a restart in place.
struct RestartRequest {
  std::string draft;  // the input line, folded pastes expanded
  std::string first;  // a message for the new process; empty for a plain restart
  std::string said;   // a notice for the new process; may be empty
  std::string model;  // NAME@account, or the name alone
  // A program to start instead of this one: the build the command was seen
  // to run, with the SHA-256 its bytes had then; it runs only while they
  // still have it.
  std::optional<std::string> target;
  std::string target_sha256;
  std::optional<std::string> into;  // the worktree of a move
  uint64_t cursor = 0;              // in `draft`, bytes
  bool fresh = false;
  ai::EffortLevel effort = ai::EffortLevel::Off;
  uint8_t mode = 3;  // 0 ask, 1 auto, 2 yolo; 3 none
  // The notes of finished `!` commands that the next message was to carry.
  std::vector<std::string> notes;
  // The person's hand changes to facts, not yet reported to the model.
  std::vector<core::memory::PersonEdit> edits;
};

// How the session ended, for the resume hint.
struct InteractiveExit {
  std::vector<core::permit::SessionGrant> grants;
  // The running jobs a restart carries; their descriptors are close-on-exec
  // duplicates owned by this record.
  std::vector<tools::HandoffJob> jobs;
  std::optional<std::string> session_id;
  std::optional<std::string> log_path;
  std::optional<std::string> note;
  uint8_t mode = 3;
  std::optional<RestartRequest> restart;
  // The signal (SIGTERM, SIGHUP, SIGINT) that ended the session; 0 when the
  // person quit.
  int signal = 0;
};

// Hangup (the terminal closed), termination and interrupt signals end an
// interactive session as a quit does, with its log finished and the
// terminal given back. Blocks them in the calling thread, so that every
// thread started afterwards inherits the mask and the host's own signal
// thread receives them; call it before any other thread starts.
void block_session_signals();

// The error is the reason the interactive mode could not start (the terminal
// cannot be taken, the reader cannot start) or the loop's own error.
[[nodiscard]] std::expected<InteractiveExit, std::string> run_session_stack(SessionStackRun run);

}  // namespace vx::tui
