// The App: the interface state of one interactive session, owned by the
// interface thread and touched by nothing else. Built by new_app.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/attach.h"
#include "core/context/prompt_templates.h"
#include "core/permit/mode.h"
#include "core/settings/record.h"
#include "platform/cancel.h"
#include "platform/clock.h"
#include "tui/accounts/model_state.h"
#include "tui/accounts/window.h"
#include "tui/agents/advisor_state.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/app/key_services_state.h"
#include "tui/books/window_state.h"
#include "tui/input/chips_state.h"
#include "tui/input/menu_state.h"
#include "tui/input/recall_state.h"
#include "tui/input/suggest_state.h"
#include "tui/input/text_field.h"
#include "tui/keys/palette_state.h"
#include "tui/keys/rotation_state.h"
#include "tui/keys/window_state.h"
#include "tui/main/cost.h"
#include "tui/main/sidebar_state.h"
#include "tui/main/status_facts_state.h"
#include "tui/memory/window_state.h"
#include "tui/prompts/question_state.h"
#include "tui/render/theme.h"
#include "tui/schedule/view.h"
#include "tui/services/state.h"
#include "tui/ship/state.h"
#include "tui/side/window_state.h"
#include "tui/term/input.h"
#include "tui/term/notify.h"
#include "tui/text/pager.h"
#include "tui/todo/view_state.h"
#include "tui/transcript/marker_hold.h"
#include "tui/transcript/streamed_text.h"
#include "tui/transcript/turn_spend.h"
#include "tui/ultra/step_state.h"
#include "tui/workflow/plan_view.h"
#include "tui/workflow/state.h"

namespace vx::core {
struct CrewRegistry;
}
namespace vx::tools {
struct JobTable;
}
namespace vx::core::schedule {
struct ScheduleHandle;
}
namespace vx::tools::index {
class IndexService;
struct Refusal;
}  // namespace vx::tools::index

namespace vx::platform {
class EnvLookup;
}
namespace vx::core::permit {
class ModeCell;
class CheckerChoiceSlot;
}  // namespace vx::core::permit
namespace vx::core::memory {
struct MemoryHub;
}
namespace vx::core::todo {
class TodoListService;
}

namespace vx::tui {

// The screen's renderers the App owns: the frame painter, the answer's
// Markdown renderer and the whole-text log (tui/app/screen.h). Held through
// a pointer so that this header needs only the name.
struct ScreenParts;
struct ScreenPartsDelete {
  void operator()(ScreenParts* p) const;
};

// Turn state: idle, a turn works, the turn is being stopped.
enum class RunState : std::uint8_t { Idle = 0, Working = 1, Stopping = 2 };

struct PeerLink;

// One message typed while a turn ran, waiting for the next turn.
struct QueuedMessage {
  std::string text;
  std::vector<core::Attachment> attachments;
};

// A tool call of the running turn whose result has not come yet.
struct ToolRow {
  std::string id;
  std::string name;
  std::string args;     // the call's arguments as the model sent them
  std::string summary;  // one line, terminal-safe
  platform::MonoTime started{};
  // The permission verdict that came first (tui/transcript/tool_entry.h): its chip,
  // and for a refusal the line saying which rule would allow it.
  std::string chip;
  std::string verdict_line;
};

// A permission verdict waiting for its call's entry.
struct PendingVerdict {
  std::string id;
  std::string chip;                 // empty when neither the checker nor a cached verdict decided
  std::string reason;               // the refusal's reason
  std::optional<std::string> rule;  // offered for a refused call
  bool approved = false;
};

// A large paste folded into a short marker until the line is sent.
struct PastedText {
  std::string marker;
  std::string content;
};

// A notice that arrived while an answer was being written; it follows the
// answer.
struct DeferredNotice {
  std::string text;
  StyleSlot slot = StyleSlot::dim;
};

// One row of the permission prompt.
enum class ConsentChoice : std::uint8_t { Once, Always, Refuse, Auto, Yolo };

// The open permission prompt.
struct ConsentPrompt {
  ConsentRequest request;
  std::string title;                 // the tool's name, its summary and the reason
  std::string verdict;               // the checker's domain and its words; may be empty
  std::string scratch;               // where a draft belongs instead; may be empty
  std::vector<std::string> preview;  // styled rows: the diff or the command
  std::vector<std::string> full;     // what Ctrl+O shows instead; empty when all is shown
  std::vector<std::pair<ConsentChoice, std::string>> choices;
  std::size_t selected = 0;  // the choice under the cursor
  std::size_t scroll = 0;    // first full row shown while expanded
  bool expanded = false;
};

// The open question dialog: the current question and the answers so far.
struct QuestionDialog {
  QuestionRequest request;
  std::size_t current = 0;        // the number of questions: the review tab
  std::size_t selected = 0;       // the highlighted row of the tab shown
  std::vector<std::size_t> rows;  // per tab: its row when last left
  // The chosen options; the typed words live in `typed` until they are sent.
  std::vector<core::QuestionAnswer> answers;
  std::vector<TextField> typed;  // per question: its typed answer
  // Where the last frame drew the tabs and rows, lines counted from the
  // window's first row; a key forgets them until the next frame.
  std::vector<ClickTarget> targets;
};

// A turn the App will start again by itself once its wait is over.
struct PendingRetry {
  platform::MonoTime due{};
  std::string text;       // what the working line shows while it waits
  std::uint8_t kind = 0;  // 0 the network, 1 a provider's limit
};

// A skill the session found: the word that runs it and its one line.
struct SkillEntry {
  std::string name;
  std::string description;
};

// A tool the model may call, as `/tools` lists it.
struct ToolEntry {
  std::string name;
  std::string description;
};

struct GitLink;

// The App is cut into parts by what a person sees. Every part is plain data
// owned by the interface thread: only the session loop's thread reads or
// writes it, through handle_event and the frame's drawing; other threads reach
// the screen only by sending a UiEvent. A window's code takes its own part and
// what it reads wherever it can, so a line of the interface can tell which
// state is its to touch.

// Buffers the frame keeps from one frame to the next, so that a steady frame
// allocates nothing.
struct FrameScratch {
  std::vector<std::string> listed;  // rows other windows hand over as a list
  std::string line;                 // the working line being composed
  std::string input;                // the input made safe for the box
  std::vector<std::pair<std::size_t, std::size_t>> input_rows;  // byte ranges of `input`
};

// The screen: geometry, theme, the frame last drawn and what goes to the
// terminal with the next one. Written by resizes, the frame and the timers.
struct ScreenState {
  // The terminal's size (each at least 1), the transcript's width and the
  // width the answer is rendered at (at least 8).
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  std::uint16_t content_width = 80;
  std::uint64_t wrap_width = 80;
  bool full_screen = true;
  ThemeChoice theme_choice;
  Theme theme;
  // The terminal's rows when the App was built: the page of the scrolling
  // keys, never changed afterwards.
  std::uint16_t rows_at_start = 24;
  // The terminal reports size changes in-band: no idle wake-up polls for them.
  bool size_reports_inband = false;
  std::unique_ptr<ScreenParts, ScreenPartsDelete> renderers;  // made by new_app
  // The frame: bottom rows, the cursor within them.
  std::vector<std::string> frame_rows;
  std::size_t frame_rows_used = 0;
  FrameScratch frame_scratch;
  // Rows the last frame dropped off its top to fit the screen: a click's line
  // plus these is the line the frame was composed with.
  std::size_t frame_rows_dropped = 0;
  std::size_t cursor_row = 0;        // within the bottom rows
  std::size_t cursor_column = 0;     // within the bottom rows
  std::size_t rows_above_input = 0;  // bottom rows above the input line, at the last render
  std::size_t input_rows_shown = 0;
  std::string queued_bytes;  // for the terminal, sent with the next frame
  std::string title_new;
  std::string title_last;
  std::optional<platform::MonoTime> clock;  // set by every timer sweep
  std::string flash;
  std::optional<platform::MonoTime> flash_until;
  std::uint64_t scrolled_rows = 0;  // the transcript view's rows above its end
  // A copied selection goes to the desktop's copy program too (not over SSH,
  // not where the terminal copies OSC 52 by itself).
  bool copy_by_program = false;
  // The attention signal asked for by a turn's end, a goal's end or finished
  // checks: sent with the next frame, as a desktop notification when wanted,
  // else as the bell (or the multiplexer's notification).
  bool attention_request = false;
  bool attention_desktop = false;
  std::string attention_text;
  AttentionState attention_signal;  // the terminal's forms, read at start
  // The desktop notices of schedule runs and reminders, each key at most
  // once in five minutes; the form is the attention signal's. The notice
  // mark leads the title with "● " until the person's next input.
  Notifier notifier;
  bool notice_mark = false;
};

// The input line: the undecoded bytes, the line being typed with its cursor,
// history, pastes, recall, chips, the `/` menu and the suggester's tail.
// Written by the keys; the session loop takes the sent history from it.
struct InputLine {
  InputBuffer input_bytes;
  bool decode_more = false;                        // a read stopped at a request; the rest waits
  std::optional<platform::MonoTime> esc_deadline;  // a lone ESC becomes Esc then
  std::string input;                               // the input line
  std::size_t cursor = 0;                          // byte offset in `input`
  std::vector<std::string> request_history;        // oldest first
  std::optional<std::size_t> history_pos;          // browsing: entries back from the newest
  std::string saved_draft;                         // the line when browsing began
  std::vector<PastedText> pastes;                  // folded pastes of the line
  std::optional<std::size_t> sticky_column;        // kept by repeated Up and Down
  std::vector<core::Attachment> pending_attachments;
  std::optional<platform::MonoTime> last_input;
  bool away = false;
  // Request recall (Ctrl+R), the attachment chips for the next message with
  // the directory their relative paths resolve against (read once), and the
  // sent inputs the session loop has not yet handed to the worker.
  RecallState recall;
  std::vector<AttachmentChip> chips;
  std::optional<std::string> attach_dir;
  std::size_t unsent_history = 0;
  // The `/` completion menu under the input line (tui/input/menu.h).
  CommandMenu menu;
  // The input line as the model's words left it (a side answer taken with
  // Tab): submitted unchanged it goes to the model as a message.
  std::optional<std::string> model_line;
  // The suggester's grey tail and the requests for it (tui/input/suggest.h).
  SuggestState suggest;
};

// One `!` command the person ran and how it ended: not back yet, or back, ok or failed, with
// what it printed (for a failure that printed nothing, the reason it failed: its exit code, the
// signal, the time-out or the person's Ctrl+C).
struct PersonShellCommand {
  std::string command;
  std::string output;
  bool back = false;
  bool failed = false;
};
inline constexpr std::size_t kShellCommandsKept = 5;

// The turn: what runs now, what waits for the next one, and what the running
// turn has streamed so far. Written by the turn's events and by submitting.
struct TurnState {
  RunState run_state = RunState::Idle;
  std::deque<QueuedMessage> queue;  // messages typed during the turn
  std::vector<std::string> steer;   // texts waiting to steer the turn
  std::optional<platform::MonoTime> turn_start;
  std::optional<platform::MonoTime> last_turn_event;
  std::optional<PendingRetry> retry;      // the provider asked us to wait
  std::uint32_t retry_count = 0;          // failures of the current run of retries
  std::optional<std::string> state_line;  // the turn's own state (a retry, a wait)
  std::optional<platform::MonoTime> state_since;
  std::optional<platform::MonoTime> state_due;  // a wait for a limit: when it resets
  std::optional<platform::MonoTime> thinking_since;
  bool thinking_now = false;  // the model is thinking right now
  bool step_limit = false;
  std::optional<TurnRequest> last_request;  // kept to run the turn again
  std::string first_request;                // the session's first message
  StreamedText answer;                      // the turn's streamed answer so far
  std::size_t answer_logged = 0;            // bytes of `answer` already in the whole-text log
  MarkerHold answer_hold;                   // what of it the screen does not show yet
  std::string answer_shown;                 // reused for each piece the screen gets
  std::string thinking;                     // the turn's thinking, shown as a tail
  std::vector<ToolRow> tools;               // calls awaiting their results
  std::string working_summary;              // the running call, for the title
  bool failed_last = false;
  bool usage_limit = false;
  // The last turn failed because the history did not fit the window: the
  // next turn folds first, whatever the fill says.
  bool context_overflow = false;
  std::optional<std::string> signin_account;  // offered a new sign-in
  // The offered sign-in was made and the refused turn goes on: the turn that ends next says
  // whether it took, instead of offering it again.
  bool signin_tried = false;
  // A turn started as a skill word no listed skill bears: its echo waits
  // until the worker finds the skill, so that a word it does not find
  // leaves no request in the transcript.
  std::string held_skill;
  std::vector<std::string> held_echo;
  // The offer came with the start (the account has no key yet), not with a
  // refused turn: Enter on the empty line takes it while no turn waits.
  bool signin_at_start = false;
  std::uint64_t turn_tokens_in = 0;
  std::uint64_t turn_tokens_out = 0;
  // Permission verdicts whose calls have not begun yet, oldest first.
  std::vector<PendingVerdict> pending_verdicts;
  // The running turn's spend for its usage line.
  TurnSpend spend;
  // The `!` command running between turns (its command text); none when idle.
  std::optional<std::string> shell_running;
  // The person's `!` commands of this session with their results, oldest first: the newest
  // kShellCommandsKept, which the background requests' turn block tells of.
  std::deque<PersonShellCommand> shell_commands;
  // Raised by Ctrl+B while a `!` command runs: the shell runner hands the
  // command to the job table. None when the session takes no jobs.
  std::optional<platform::CancelFlag> background_switch;
  // Commands for the worker that go before the action of this pass.
  std::vector<core::WorkerCommand> worker_outbox;
};

// The transcript: rows waiting to be handed to the display and the notices
// around them. Written by the turn, the commands and every window that writes
// a notice.
struct TranscriptState {
  std::vector<std::string> pending_rows;
  std::uint64_t rows_handed = 0;
  bool last_row_empty = true;
  bool answer_last = false;    // the last rows written are answer lines
  bool separate_next = false;  // an answer starting now needs a blank row first
  std::optional<std::string> last_notice;
  std::uint64_t last_notice_rows = 0;  // the total row count right after it
  std::vector<DeferredNotice> deferred;
};

// The prompts over the transcript; further requests wait their turn. Written
// by the askers' events and the prompts' keys.
struct PromptsState {
  std::optional<ConsentPrompt> consent;
  std::deque<ConsentRequest> consent_waiting;
  std::optional<QuestionDialog> question;
  std::deque<QuestionRequest> question_waiting;
  // The question dialog of the shared record (tui/prompts/question_state.h);
  // the start-up question asks through it.
  std::optional<InquiryDialog> inquiry;
  // The index-exclusion offer waiting for the person to be free, its refusal,
  // and the refusal of the offer shown in `inquiry`.
  std::optional<InquiryDialog> parked_offer;
  std::shared_ptr<const tools::index::Refusal> parked_refusal;
  std::shared_ptr<const tools::index::Refusal> open_offer_refusal;
  // The choice prompt of /new and /restart.
  std::optional<ConfirmPrompt> confirm;
  // The rule a refused call offered (Ctrl+N).
  OfferedRule offered_rule;
};

// What the interface knows of its session: the model that answers, the
// project, the tools and templates found at start, and the figures of the
// status line and the sidebar. Written at start and by the turn's and the
// worker's events.
struct SessionView {
  std::string account;   // the session's account
  std::string model;     // the session's model
  std::string provider;  // its provider's name
  ai::EffortLevel effort = ai::EffortLevel::None;
  // For the title and the header.
  std::optional<std::filesystem::path> project_dir;
  std::string build_label;
  std::string session_title;
  std::optional<std::filesystem::path> config_dir;          // settings.toml, permissions.toml
  std::shared_ptr<core::permit::ModeCell> permission_mode;  // none: no permission layer
  // The mode Ctrl+Y left for yolo; none when Ctrl+Y was not used.
  std::optional<core::PermissionMode> mode_before_yolo;
  // The session's tools, as the host found them (/tools).
  std::vector<ToolEntry> tools;
  std::vector<SkillEntry> skills;                          // the loaded skills
  std::vector<core::PromptTemplateFile> prompt_templates;  // the project's first
  bool window_known = false;
  std::uint64_t context_window = 0;
  bool window_learned = false;        // from the catalogue: a larger request unlearns it
  std::uint64_t fold_at = 0;          // top bit: a token count; low bits 0: no folding by itself
  std::uint64_t last_request_in = 0;  // the last request's counts
  std::uint64_t last_request_out = 0;
  std::uint64_t folded_from = 0;  // the history's figure when a message last folded it
  std::uint64_t session_in = 0;   // the session's totals
  std::uint64_t session_out = 0;
  std::uint64_t session_cache_read = 0;
  std::uint64_t session_cache_write = 0;
  // The money the session's turns cost so far (the sidebar's Tokens).
  SessionSpend session_spend;
  // The session facts of the status line: effort, branch, rate limits.
  StatusFacts status_facts;
  // The parts the worker last measured for `/context` with the provider's own
  // clearing of old tool results (none: it clears none), and whether its open
  // window follows the session (tui/text/gauge.h).
  std::optional<std::vector<core::ContextFigureRow>> context_parts;
  std::optional<core::ClearingStatus> context_clearing;
  bool context_view_live = false;
};

// The main screen's furniture: the tip, the sidebar, the follow-ups under the
// answer, the key services, the rotation and the palette, and what a quit or a
// restart has already said. Written by the keys and the turn's end.
struct Furniture {
  std::uint64_t tip_counter = 0;
  bool tip_turn_counted = false;  // the running turn moved the tip on
  std::uint8_t sidebar_mode = 3;  // settings' sidebar: 0 off, 1 compact, 2 wide, 3 unset
  SidebarState sidebar;
  bool sidebar_focus = false;
  std::uint8_t sidebar_folds = 0;  // the sections folded to their heading (SidebarModel::folded)
  // The running subagent under the input that the keys act on (its id): Down
  // past the input's last row picks the first.
  std::optional<std::string> picked_subagent;
  // The three next prompts offered under the last answer (terminal-safe);
  // empty when none are shown.
  std::vector<std::string> follow_ups;
  // Steering, the double Esc, Enter to continue, the usage reset's second
  // ask and the running fold (tui/app/key_services_state.h).
  KeyServiceState key_services;
  // F2 and the arrows with Alt: the walk through the rotation.
  RotationState rotation;
  PaletteState palette;
  bool quit_asked_once = false;
  // The quit's warnings already given (tui/app/quit_warnings.h).
  bool quit_schedules_warned = false;
  bool quit_work_warned = false;
  // The person asked to restart the program in place (/restart); the host
  // reads it when the loop has ended.
  bool restart_asked = false;
  // The message a move into a worktree handed over (the words of /wt): sent
  // once the conversation it continues is back on the screen.
  std::optional<std::string> handed_message;
  // The busy reason last flashed for a waiting move into a worktree.
  std::optional<std::string> move_wait_reason;
};

// settings.toml as the session last read or wrote it, and the settings in
// force: those with the session's own edits not written yet; when the session
// last wrote the file itself, whether it has read an existing file, and the
// file's problem last shown (tui/services/settings_reload.h).
struct SettingsState {
  core::Settings file;
  core::Settings session;
  // Where a new checker choice goes to the permission checker; none without
  // a permission layer.
  std::shared_ptr<core::permit::CheckerChoiceSlot> checker_slot;
  std::optional<platform::MonoTime> own_write_at;
  bool file_seen = false;
  std::optional<std::string> last_problem;
};

// The jobs window and the session's background jobs, when it takes them.
struct JobsPart {
  std::shared_ptr<tools::JobTable> table;
  JobsWindow window;
};

// The todo list: its display rows, the shared list and its window.
struct TodoPart {
  TodoView view;
  std::shared_ptr<core::todo::TodoListService> list;
  TodoWindow window;
};

// The session's schedules (none when the `schedules` setting is off), whether
// /new said that armed schedules stay behind, and the schedule window with the
// firings waiting and the run under way (tui/schedule/schedule.h).
struct SchedulesPart {
  std::shared_ptr<core::schedule::ScheduleHandle> handle;
  bool warned = false;
  ScheduleView view;
};

// The session's workflow runs, their window and todo mirror
// (tui/workflow/runs.h); a saved workflow shown before it runs
// (tui/workflow/plan_sheet.h) and the command layer's start of a plan; none:
// workflows do not run in this session.
struct WorkflowsPart {
  WorkflowViews runs;
  PlanView plan;
  WorkflowStarter start;
};

// The session's remembered facts (none when `memory` is off) and the memory
// window with its form (/memory).
struct MemoryPart {
  std::shared_ptr<core::memory::MemoryHub> hub;
  MemoryWindow window;
  // The sidebar's Memory counts, read again when the memory changes rather
  // than on every frame.
  std::optional<Remembered> counts;
};

// The accounts and settings window (F3, /model, /accounts, /settings) and the
// current model's traits, remembered efforts and change requests
// (tui/accounts/current_model.h).
struct AccountsPart {
  AccountsWindow window;
  ModelState model;
};

// The text window over the transcript (file excerpts, the Ctrl+O transcript),
// a source line the next drawing brings to its top, and the job it follows.
struct TextPart {
  Pager pager;
  std::optional<std::size_t> top_line;
  std::optional<PagerJob> job;
};

// One subagent of the session as the screen lists it.
struct SessionSubagent {
  std::string id;
  std::string name;
  std::uint8_t state = 0;  // below 2 running; 2 finished; 4 stopped
};

// The subagents the crew let go, oldest first (their display numbers are
// those of the status facts' subagent list), the crew by name (/agents, the
// let-go key; none: it starts none), and the advisor's questions under way
// (/ask) with the answers waiting for the turn to end.
struct AgentsPart {
  std::vector<SessionSubagent> list;
  std::shared_ptr<core::CrewRegistry> crew;
  std::vector<AdvisorCall> advisor_calls;
  std::vector<SignedBlock> signed_blocks;
  std::uint32_t advisor_requests = 0;  // the last number given
};

// The ultra cycle, moved on at the end of each turn, and the turns nobody
// typed.
struct UltraPart {
  UltraCycle cycle;
  AutoTurns auto_turns;
};

// The background services' data: plan usage, outside accounts and updates;
// the session as a peer of the machine's other sessions (none when peers are
// off), the turns letters started since the person's last input, the input
// they were counted after and the `peer_turns` setting; the project's code
// index (none without a data directory) and its status last seen.
struct ServicesPart {
  ServiceState state;
  std::shared_ptr<PeerLink> peers;
  std::uint32_t peer_turns_in_row = 0;
  std::optional<platform::MonoTime> peer_turns_mark;
  std::optional<std::uint32_t> peer_turns_limit;
  std::shared_ptr<tools::index::IndexService> code_index;
  std::uint8_t code_index_seen = 0;
};

struct App {
  ScreenState screen;
  InputLine line;
  TurnState turn;
  TranscriptState transcript;
  PromptsState prompts;
  SessionView session;
  Furniture furniture;
  SettingsState settings;
  // One part per window.
  JobsPart jobs;
  TodoPart todo;
  SchedulesPart schedules;
  WorkflowsPart workflows;
  std::shared_ptr<GitLink> git;  // the git window's worker link; none outside a repository
  MemoryPart memory;
  // The books window; none without a configuration or data directory.
  std::optional<BooksWindow> books;
  AccountsPart accounts;
  SideWindow side;  // the side question's window (/btw)
  TextPart text;
  AgentsPart agents;
  ShipState ship;  // `/ship` and its model drafts
  UltraPart ultra;
  ServicesPart services;
};

// What the session starts the App with.
struct AppOptions {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  bool full_screen = true;
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::string> theme_setting;  // settings.toml's `theme`
  std::optional<std::filesystem::path> project_dir;
  std::string build_label;
  std::string account;
  std::string provider;
  std::string model;
};

// The theme comes from NO_COLOR, COLORFGBG, the colour depth the environment
// announces, the `theme` setting and theme.toml.
[[nodiscard]] App new_app(const AppOptions& options, const platform::EnvLookup& env);

// Asks for the attention signal with the next frame.
void ask_attention(App& app, std::string_view text, bool desktop);
// The bell setting asks for the signal when the keys have been left alone
// for 10 s or more (or never touched): the turn's end, finished checks.
void ask_attention_if_away(App& app, std::string_view text, platform::MonoTime now);

// Nothing is pending: no turn, no prompt or dialog waiting for an answer.
[[nodiscard]] bool app_is_idle(const App& app);

}  // namespace vx::tui
