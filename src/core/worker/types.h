// What the interactive session worker and the engine hand each other around
// one message of the person: the request that starts a turn, the events that
// go back to the interface, the interface's channel and the worker's own
// state that outlives single turns. The full-screen interface implements the
// channel; until it exists, these records carry only what the turn's road
// reads and sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ai/backend.h"
#include "core/accounts/account.h"
#include "core/turn/agent.h"
#include "core/attach.h"
#include "core/turn/compaction.h"
#include "core/providers/extra.h"
#include "core/limits/limit_table.h"
#include "core/limits/limits_switch.h"
#include "core/permit/setup.h"
#include "core/session/record.h"
#include "core/session/resume_list.h"
#include "core/session/transcript_tail.h"
#include "core/session_facts.h"
#include "platform/cancel.h"
#include "platform/channel.h"
#include "platform/clock.h"

namespace vx::core {

namespace session {
struct SessionRecorder;
}
namespace schedule {
struct ScheduleHandle;
}
struct CrewRegistry;

// The copy of a running goal that a turn needs; the goal layer builds it and
// reads the rest of it in its goal round.
struct GoalSnapshot {
  std::string condition;
  std::optional<std::string> check;
  std::optional<std::string> note;  // for the model, once
  uint32_t turn = 0;
  bool spend_known = false;
  uint64_t spend = 0;  // whole US cents the session spent since the goal was set
};

// Edits of settings.toml that are in force at once.
struct SettingsChange {
  std::optional<uint64_t> clear_tools;
  std::optional<std::vector<std::string>> fallback_chain;  // NAME@account choices
  std::optional<std::chrono::nanoseconds> bash_timeout;
  uint64_t tool_output_bytes = 0;  // taken together with bash_timeout
  std::optional<SwitchConfig> rotation;
  uint8_t follow_ups = 2;  // 0 off, 1 on, 2 unchanged
};

// What the interface hands the worker to start a turn.
struct TurnRequest {
  std::string text;  // empty for a continuation
  std::vector<Attachment> attachments;
  std::vector<std::string> letters;        // from other sessions, let in by the person
  std::optional<uint32_t> fold_first;      // fold before the message; the fill that asked for it
  std::optional<uint64_t> fold_threshold;  // the compaction threshold; none: the loop works it out
  std::optional<SettingsChange> settings_change;
  std::optional<GoalSnapshot> goal;
  std::optional<std::string> skill;  // the name of /NAME, later its block
  std::optional<std::string> frame;  // ultra mode's frame, sent before the message
  uint32_t window = 0;           // low 31 bits: the window in tokens; top bit: inverse of learned
  uint8_t fold_on_overflow = 0;  // 1: one fold after a refusal for size
  uint8_t skill_invoked = 0;
};

// One row of the context figures: a named part and its size.
struct ContextFigureRow {
  std::string name;
  uint64_t bytes = 0;
  uint64_t tokens = 0;
  uint64_t count = 0;  // items shown beside the name; 0: none
};

// A git action of the git window or /ship, put to the permission engine
// before the interface runs it.
struct GitAction {
  std::string label;                                // for the person
  std::optional<std::string> command_line;          // a literal line, when it has one
  std::vector<std::vector<std::string>> commands;   // else: program and arguments, in order
  std::uint64_t ticket = 0;  // the interface's number for the action, given back with the verdict
};

// The model record of a session log: the choice as text and its effort.
struct ModelRecord {
  std::string choice;  // NAME@account
  ai::EffortLevel effort = ai::EffortLevel::Off;
  friend bool operator==(const ModelRecord&, const ModelRecord&) = default;
};

// What a switched or continued session brings back besides its messages.
struct RestoredRecords {
  std::optional<session::GoalState> goal{};
  std::optional<ModelRecord> model;
  std::string todo_json = "[]";
  size_t schedules = 0;
  std::optional<session::UltraState> ultra{};  // the ultra cycle the log last kept
};

// An advisor request of /ask, numbered by the interface.
struct AdviceRequest {
  std::string question;
  std::string model;
  uint32_t number = 0;
};

// The context's size after a fold, for the gauge.
struct ContextEstimate {
  uint64_t tokens = 0;
  uint64_t window = 0;
  bool window_known = false;
};

enum class SessionStateKind : uint8_t { Goal = 0, Phase = 5, Model = 8 };

// The kinds of sheet the worker answers with.
inline constexpr uint8_t kSheetContext = 5;
inline constexpr uint8_t kSheetText = 18;

// One message of the person a rewind can go back to: its text, its index in
// the history, and the files the model wrote in its turn and later.
struct RewindChoice {
  std::string text;
  size_t position = 0;
  size_t changed = 0;  // the files going back to what they were
  // Files written since whose earlier content was too large to keep: they
  // stay as they are, shown from the working directory.
  std::vector<std::string> not_kept;
  bool operator==(const RewindChoice&) const = default;
};

// What the engine tells the interface.
struct UiEvent {
  enum class Kind : uint8_t {
    TurnProgress,     // event (a Wait event: text, wait_until_ms, usage_limit)
    Notice,           // text
    ContextFigures,   // rows
    FallbackReport,   // text
    AccountSwitched,  // text
    RefreshCatalog,   // text: the account whose catalogue is stale
    FoldProgress,     // event, reason, figure
    FoldDone,         // rows, reason, figure, cancelled, text (the fold's failure)
    Phase,            // text: the goal round's result
    TurnFinished,     // finished: the turn loop's outcome
    TurnFailed,       // text (none: stopped without a message), error_class
    // The worker's answers to the interface's commands:
    AccountHasKey,      // text: the account that has a key again
    Sheet,              // sheet_kind, text
    SessionSwitched,    // text, shown, restored
    HistoryRestored,    // text, shown, restored: a continued log at start
    SessionList,        // text, figure: how many sessions it lists
    SkillsMenu,         // pairs: name and description
    ModelSwitched,      // text: the model@account switched to, effort
    ModelError,         // text
    AdviceFailure,      // failure, advice
    ShellResult,        // text: the output, status; figure: the lines the output leaves out
    GitVerdict,         // git_action when allowed, else failure
    ContextEstimate,    // estimate
    PromptHistory,      // items, oldest first
    SessionState,       // state_kind with goal, figure (the phase) or model_record
    ScheduleTick,       // the schedules were restored
    AdvisorProgress,    // event of the advisor's run; advice: its request
    AdvisorAnswer,      // advice: the request; text: the answer, or failure: why it failed
    AccountsResult,     // text: an account whose facts changed: its outside settings (a Codex
                        // home's config.toml) or its model list
    RewindChoices,      // choices: the person's messages one can go back to
    Rewound,            // text: the report, shown, notes, prompt: message N's text
  };
  Kind kind = Kind::Notice;
  TurnEvent event;
  std::string text;
  uint64_t wait_until_ms = 0;  // Unix milliseconds; 0 when not known
  bool usage_limit = false;
  std::vector<ContextFigureRow> rows;
  // Sheet of `/context`: the provider's own clearing of old tool results, when it clears.
  std::optional<ClearingStatus> clearing;
  FoldReason reason = FoldReason::Asked;
  uint64_t figure = 0;
  bool cancelled = false;
  // FoldDone: how many of the last messages stayed word for word, and
  // whether the summary was written over a trimmed copy.
  uint64_t kept = 0;
  bool trimmed = false;
  std::optional<FinishedTurn> finished;
  std::optional<std::string> failure;
  ProviderErrorClass error_class = ProviderErrorClass::Other;
  // The worker's answers (see the kinds above):
  std::string status{};                // ShellResult: "exit code 1", empty for success
  uint8_t sheet_kind = 0;              // Sheet: kSheetContext or kSheetText
  std::vector<ai::Message> shown{};    // SessionSwitched, HistoryRestored: the part shown
  RestoredRecords restored{};          // SessionSwitched, HistoryRestored
  std::vector<std::pair<std::string, std::string>> pairs{};  // SkillsMenu
  std::vector<std::string> items{};    // PromptHistory
  ai::EffortLevel effort = ai::EffortLevel::Off;  // ModelSwitched
  std::shared_ptr<const GitAction> git_action{};  // GitVerdict: the action; `failure` when refused
  AdviceRequest advice{};              // AdviceFailure: the request that failed
  ContextEstimate estimate{};          // ContextEstimate
  SessionStateKind state_kind = SessionStateKind::Goal;
  std::optional<session::GoalState> goal{};             // SessionState of kind Goal
  std::optional<ModelRecord> model_record{};            // SessionState of kind Model
  std::vector<session::ResumeListEntry> sessions{};     // SessionList
  std::vector<session::TranscriptNote> notes{};  // SessionSwitched, HistoryRestored, Rewound
  std::vector<RewindChoice> choices{};           // RewindChoices
  std::string prompt{};                          // Rewound: the text to send again

  static UiEvent notice(Kind kind, std::string text) {
    UiEvent e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  // The session moved to another account of its pool after a refusal or a spent plan: the
  // note for the person and the choice the session is on now, for the status line.
  static UiEvent account_switched(std::string text, ModelRecord now_on) {
    UiEvent e = notice(Kind::AccountSwitched, std::move(text));
    e.model_record = std::move(now_on);
    return e;
  }
};

// A question put to the person on the screen.
struct ScreenQuestion {
  struct Option {
    std::string label;
    std::string description;
  };
  std::string header;
  std::string text;
  std::vector<Option> options;
};

// The interface's end of the worker. Called from the worker's thread.
class UiChannel {
 public:
  virtual ~UiChannel() = default;
  // False when the interface has hung up; the event is then dropped.
  [[nodiscard]] virtual bool send(UiEvent event) = 0;
  // One event of the running turn; false as for send. A fast answer comes
  // in pieces of a few bytes: a channel that folds streamed text takes the
  // event as it is, without a whole UiEvent built for each piece.
  [[nodiscard]] virtual bool send_turn_event(const TurnEvent& event) {
    UiEvent e;
    e.kind = UiEvent::Kind::TurnProgress;
    e.event = event;
    // The history a log record shows is the turn's own and lives only as
    // long as the call; the interface reads the session's record instead.
    e.event.history = nullptr;
    return send(std::move(e));
  }
  // The index of the option the person chose, or nothing when there is no
  // screen or no answer.
  virtual std::optional<size_t> ask(const ScreenQuestion& question) = 0;
};

// The session's model backend slot and the road by which a model switch
// reaches the run's services. The worker's thread alone uses it.
class WorkerModel {
 public:
  virtual ~WorkerModel() = default;
  // The session's backend; null when there is none.
  virtual ai::ModelBackend* backend() = 0;
  // Why there is no backend.
  virtual std::string absent_reason() const = 0;
  // Rebuilds the backend for the choice and applies the choice to the
  // session; on failure the session stays as it was and the text says why.
  [[nodiscard]] virtual std::expected<void, std::string> switch_model(
      AgentSession& s, const ModelChoice& choice) = 0;
  // The session's own model as the writer of a fold's summary; null when
  // there is none.
  virtual FoldWriter* fold_writer() = 0;
  // The note the upkeep of an outside program left for the person.
  virtual std::optional<std::string> take_upkeep_note() { return std::nullopt; }
  // A backend built elsewhere takes the place of the session's own.
  virtual void replace_backend(std::shared_ptr<ai::ModelBackend> backend) { (void)backend; }
  // A key or account changed: the backend reads its credential again.
  virtual void refresh_credential() {}
};

// The pane status a terminal multiplexer's reporter watches.
struct PaneStatus {
  std::mutex mu;
  std::condition_variable changed;
  // Guarded by mu:
  std::string model;
  std::string account;
  bool working = false;
  std::vector<uint8_t> states;  // a stack; the top wins
  uint8_t effective = 2;        // 2 idle, 3 working, or the top of the stack
  uint64_t version = 0;
};

// What the person's own shell command (`!`) did, as the tools' shell runner
// reports it.
struct ShellEscapeRun {
  std::string out;
  std::string err;
  std::optional<uint32_t> exit_code;  // none: ended by a signal
  bool timed_out = false;
  bool cancelled = false;
  bool backgrounded = false;  // the command itself went to the background
  // A process it left running became this job (id, process group).
  std::optional<std::pair<uint32_t, int32_t>> job;
  // The project directory was gone; the command ran here instead.
  std::optional<std::string> ran_in;
  // Lines it printed that `out` and `err` leave out (their cut middles).
  uint64_t lines_left_out = 0;
};

// Runs the command in the directory under the deadline (none: no deadline);
// the cancel flag stops it. The error says why it could not start.
using ShellEscapeRunner = std::function<std::expected<ShellEscapeRun, std::string>(
    std::string_view command, std::string_view cwd,
    std::optional<std::chrono::nanoseconds> deadline, const platform::CancelFlag& cancel)>;

// An advisor request as the spawner takes it.
struct AdviceLaunch {
  AdviceRequest request;
  std::string prompt;
  platform::CancelFlag cancel;
  std::shared_ptr<UiChannel> ui;  // where the advisor's progress and answer go
};
// Starts the advisor on a thread of its own; the failure text when it cannot
// start. The answer reaches the interface from that thread.
using AdviceSpawner = std::function<std::optional<std::string>(AdviceLaunch)>;

// The worker's own state that outlives single turns. Used by the worker's
// thread; the cancel flag and the shared records guard themselves.
struct WorkerContext {
  std::shared_ptr<UiChannel> ui;
  std::deque<std::string> note_queue;  // notes that wait for the next turn
  // The fallback chain and the choices that failed recently.
  LimitSwitch fallback;
  uint8_t follow_ups = 0;
  std::shared_ptr<SwitchShared> switches;
  platform::CancelFlag cancel;
  std::shared_ptr<PeerInbox> inbox;
  std::shared_ptr<PaneStatus> pane;
  // The interface's configuration directory (catalogues).
  std::optional<std::filesystem::path> config_dir;
  // The recorder of fold records; none: folds are not recorded.
  FoldRecorder* fold_recorder = nullptr;
  const CompactorConnection* compactor = nullptr;
  // A usage-limit table a test fills; the process-wide one when null.
  LimitTable* limits_for_tests = nullptr;
  // A clock a test turns; the system clock when null.
  const platform::Clock* clock_for_tests = nullptr;

  // Advice from another model that waits for the next turn (/ask).
  std::vector<std::string> advice_notes{};
  // The session's goal as the interface last set it; none: no goal.
  std::optional<session::GoalState> goal{};
  // The services the front end installs; each is skipped when it is not set.
  ShellEscapeRunner run_shell{};
  AdviceSpawner spawn_advice{};
  // The session's subagents: a new or resumed conversation stops its background ones.
  std::shared_ptr<CrewRegistry> crew{};
  schedule::ScheduleHandle* schedules = nullptr;  // the session's schedule list
  // The recorder continues a log whose history is already the session's:
  // the interface is shown it before the first command, whole when nothing
  // on the terminal shows it yet, else its tail.
  bool continued = false;
  bool show_whole_history = false;
};

// How a run of the turn, or the whole road, ended.
struct RoadOutcome {
  std::optional<FinishedTurn> finished;  // turn finished
  std::optional<std::string> text;       // turn failed: the text, none for a silent stop
  ProviderErrorClass error_class = ProviderErrorClass::Other;

  static RoadOutcome done(FinishedTurn f) { return {std::move(f), std::nullopt, {}}; }
  static RoadOutcome failed(std::optional<std::string> text,
                            ProviderErrorClass c = ProviderErrorClass::Other) {
    return {std::nullopt, std::move(text), c};
  }
};

// The event that closes the turn for the interface.
inline UiEvent closing_event(RoadOutcome outcome) {
  UiEvent e;
  if (outcome.finished) {
    e.kind = UiEvent::Kind::TurnFinished;
    e.finished = std::move(outcome.finished);
  } else {
    e.kind = UiEvent::Kind::TurnFailed;
    e.failure = std::move(outcome.text);
    e.error_class = outcome.error_class;
  }
  return e;
}

// What the interface asks of the worker, by meaning; the numbers are the
// order of the worker's command table.
enum class WorkerCommandKind : uint8_t {
  Turn = 0,               // turn
  ModelFacts = 1,         // ModelFacts
  SessionMark = 2,        // SessionMarkRequest
  AddNote = 3,            // text
  CommitMade = 4,         // CommitMade
  InterfaceReady = 5,     //
  RememberPrompt = 6,     // text
  RecordLog = 7,          // session::LogRecord
  RecordModel = 8,        // ModelRecord
  WriteGoalLog = 9,       //
  GoalChanged = 10,       // GoalChange
  Compact = 11,           // OptionalText: the instructions
  ShowContext = 12,       // ShowContextRequest
  ListSkills = 13,        // ListSkillsRequest
  NewSession = 14,        //
  ResumeSession = 15,     // OptionalText: the name; none lists the sessions
  Rewind = 16,            // RewindRequest
  SetEffort = 18,         // EffortChange
  SetCompactor = 19,      // OptionalText: the compactor's model choice
  SetSpeedTier = 20,      // text
  ReplaceBackend = 21,    // BackendSwap
  SetAccount = 22,        // text
  SwitchModel = 23,       // SwitchModelRequest
  ShellEscape = 24,       // text: the command
  CheckGitAction = 25,    // GitAction
  AskAdvice = 26,         // AdviceRequest
  AdviceAnswer = 27,      // AdviceAnswerRecord
  ReloadPermissions = 28, //
  RefreshBackend = 29,    //
  SideQuestion = 30,      //
  WarmBackend = 31,       //
  Poke = 32,              // nothing; the after-command duties run
  OpenLog = 33,           // nothing; the log is made now for a record kept beside it
};

struct ModelFacts {
  std::string model;
  uint64_t flags = 0;  // 0: from the catalogue
  std::optional<ai::EffortLevel> effort;
};
// List: the session list alone, asked for while the person types "/resume ";
// an empty list comes back empty rather than as a notice.
enum class SessionMarkAction : uint8_t { Name = 0, Toggle = 1, Delete = 2, List = 3 };
struct SessionMarkRequest {
  SessionMarkAction action = SessionMarkAction::Name;
  std::string text;  // the name, or the session id
};
struct CommitMade {
  std::string note;
  session::CommitRecord commit;
};
struct GoalChange {
  std::optional<session::GoalState> goal;  // none: the goal was dropped
};
struct OptionalText {
  std::optional<std::string> text;
};
struct ShowContextRequest {};
struct ListSkillsRequest {
  bool show = false;
};
// None: the list of the messages one can go back to; N: back to before the
// N-th of them (from 1).
struct RewindRequest {
  std::optional<uint64_t> number;
};
struct EffortChange {
  ai::EffortLevel effort = ai::EffortLevel::Off;
};
// A whole backend for the worker's model slot; the worker drops its own.
struct BackendSwap {
  std::shared_ptr<ai::ModelBackend> backend;
};
struct SwitchModelRequest {
  ModelChoice choice;
  std::vector<std::pair<std::string, ai::EffortLevel>> efforts;  // the [efforts] table
};
struct AdviceAnswerRecord {
  std::string model;
  std::string question;
  std::string answer;
  uint32_t number = 0;
  // What the call spent, for the session's record.
  std::optional<session::Signature> signature;
};

using WorkerPayload =
    std::variant<std::monostate, ModelFacts, SessionMarkRequest, CommitMade, session::LogRecord,
                 ModelRecord, GoalChange, OptionalText, ShowContextRequest, ListSkillsRequest,
                 RewindRequest, EffortChange, BackendSwap, SwitchModelRequest,
                 GitAction, AdviceRequest, AdviceAnswerRecord>;

// One command. `turn` and `text` carry the turn and the plain texts (see the
// kinds above); every other payload travels in `payload`.
struct WorkerCommand {
  WorkerCommandKind kind = WorkerCommandKind::Poke;
  std::optional<TurnRequest> turn;
  std::string text;
  WorkerPayload payload;

  WorkerCommand() = default;
  explicit WorkerCommand(WorkerCommandKind k, std::optional<TurnRequest> t = std::nullopt,
                         std::string x = {}, WorkerPayload p = {})
      : kind(k), turn(std::move(t)), text(std::move(x)), payload(std::move(p)) {}

  static WorkerCommand of_turn(TurnRequest request) {
    return WorkerCommand(WorkerCommandKind::Turn, std::move(request));
  }
  static WorkerCommand of_text(WorkerCommandKind k, std::string text) {
    return WorkerCommand(k, std::nullopt, std::move(text));
  }
  static WorkerCommand of(WorkerCommandKind k, WorkerPayload payload = {}) {
    return WorkerCommand(k, std::nullopt, {}, std::move(payload));
  }
};

using WorkerCommands = platform::Channel<WorkerCommand>;

// What the worker hands back when it ends.
struct WorkerOutcome {
  std::vector<permit::SessionGrant> grants;
  // Present only when the session's log was written: a session that
  // recorded nothing has nothing to resume.
  std::optional<std::string> session_id;
  std::optional<std::string> log_path;
  // "the session's last lines may not have reached the disk: …"
  std::optional<std::string> note;
  uint8_t mode = 3;  // 0 ask, 1 auto, 2 yolo; 3 without a permission state
};

}  // namespace vx::core
