// The one message type of the interactive session's interface channel: every
// thread with something for the screen sends a UiEvent, and the interface
// thread applies each to the App with handle_event.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/money/usage.h"
#include "core/git/panel.h"
#include "core/peer/letters.h"
#include "core/peer/peers.h"
#include "core/permit/state.h"
#include "core/session/goal_record.h"
#include "core/settings/check.h"
#include "core/turn/event.h"
#include "core/turn/outcome.h"
#include "core/turn/question.h"
#include "core/worker/types.h"
#include "core/workflow/run.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "tui/books/state.h"
#include "tui/render/theme.h"
#include "tui/term/input.h"

namespace vx::ai {
class BackendRecord;
}

namespace vx::core {
struct InstalledRelease;
}

namespace vx::tui {

// A decoded terminal input in owned form: the decoder's paste borrows its
// buffer, this one keeps its text.
struct PasteText {
  std::string text;
};
using InputEvent = std::variant<KeyEvent, PasteText, FocusEvent, ResizeEvent, BackgroundEvent>;

// A permission question waiting for the person. The asker blocks on `reply`
// until the App sends the answer; an App that drops the request unanswered
// closes the channel, which the asker reads as a refusal.
struct ConsentRequest {
  core::permit::PermissionAsk ask;
  std::shared_ptr<platform::Channel<core::permit::PermissionAnswer>> reply;
  // Set: the request outlives the turn (a relay's asker runs on by itself);
  // unset: the end of the turn withdraws it unanswered.
  bool keep = false;
};

// The model's questions for the person, with the channel the asker waits on.
struct QuestionRequest {
  std::vector<core::Question> questions;
  std::shared_ptr<platform::Channel<core::AskOutcome>> reply;
  bool keep = false;  // as ConsentRequest's
};

// Raw bytes from the input reader; none means the terminal's input ended.
struct InputBytes {
  std::string bytes;
};
// One input decoded on the interface thread itself.
struct TerminalInput {
  InputEvent event;
};
// One event of the running turn. The views a TurnEvent may hold (history,
// results) are valid only inside the turn's sink and must be cleared by the
// sender; fold kinds 18 to 21 keep their own kind.
struct TurnProgress {
  core::TurnEvent event;
  // A fold's events: why it runs.
  core::FoldReason fold_reason = core::FoldReason::Asked;
};
// The end of a fold of the history: folded, failed (`error`) or cancelled.
struct FoldEnded {
  core::FoldReason reason = core::FoldReason::Asked;
  std::uint64_t figure = 0;
  bool cancelled = false;
  std::string error;
  std::uint64_t tokens_after = 0;
  std::uint64_t kept = 0;
  bool trimmed = false;
};
struct TurnFailed {
  std::optional<std::string> error;  // none: stopped without a message
  core::ProviderErrorClass error_class = core::ProviderErrorClass::Other;
};
struct TurnCompleted {
  core::FinishedTurn finished;
};
struct Notice {
  std::string text;
};
struct Consent {
  ConsentRequest request;
};
struct QuestionAsked {
  QuestionRequest request;
};

// What a relay of a subagent or workflow carries, by its inner kind.
enum class RelayKind : std::uint8_t {
  ConsentRead = 0,
  ConsentWrite = 1,
  ConsentRun = 2,
  WorkflowEvent = 3,
  ConsentOther = 4,
  Question = 5,
  Notice = 6,
  WorkflowEnded = 7,
};
struct Relay {
  RelayKind kind = RelayKind::Notice;
  std::optional<ConsentRequest> consent;    // kinds 0, 1, 2, 4
  std::optional<QuestionRequest> question;  // kind 5
  std::string text;                         // kind 6
};
struct Tick {};
struct Resize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

// A clicked file as its background job read it: the window's title
// (PATH:LINE) and the view text, or the sentence saying why it is not shown.
struct FileExcerpt {
  std::string title;
  std::string body;
  std::optional<std::string> error;
};

// The session's permission check answered on a git action the interface keeps by `ticket`:
// `refusal` is none when it may run.
struct GitChecked {
  std::uint64_t ticket = 0;
  std::optional<std::string> refusal;
};

// A `!` command's end: what it printed and its status (empty when it
// exited 0, "exit code N", "interrupted", ...), and the lines of a cut output that
// `output` leaves out.
struct ShellDone {
  std::string output;
  std::string status;
  std::uint64_t lines_left_out = 0;
};

// The worker moved the session to another model: the switch record (the new
// model and account) and the note that says why.
struct ModelSwitch {
  std::string model;
  std::string account;
  std::string note;
  // The effort the worker fitted to the model it switched to; none when it did not say.
  std::optional<ai::EffortLevel> effort;
};
struct ModelFallback {
  ModelSwitch record;
  // 1: the pool's other account after a refusal or a spent plan; 2: the fallback chain.
  std::uint8_t kind = 2;
};

// settings.toml or theme.toml changed on disk while the session ran: the
// theme they now choose (its name and theme.toml's overrides; the terminal's
// own facts, light background and colour depth, stay the App's).
struct SettingsChanged {
  ThemeChoice theme;
  // settings.toml read again when it changed, and when that read began.
  std::optional<core::SettingsLoad> file;
  platform::MonoTime read_at{};
};

// A subagent let go to the background ended: its id, its report and its end
// state (2 finished, 4 stopped, anything else failed).
struct SubagentFinished {
  std::string id;
  std::string report;
  std::uint8_t state = 0;
};

// A workflow step's subagent started: its name ("wf1-fix"), type, the step's title and
// its prompt. Its events come as SubagentStep and its end as SubagentFinished, by name.
struct StepSubagentStarted {
  std::string name;
  std::string type;
  std::string title;
  std::string prompt;
};

// An event of a subagent let go to the background, under its `task` call's id.
struct SubagentStep {
  std::string id;
  core::TurnEvent event;
};

// The worker judged a goal turn: the goal as it now stands (none: dropped).
// The goal as the worker now holds it; or, with a phase, only that the round
// after the turn judges the goal (a model asked) or checks it (a command).
inline constexpr std::uint8_t kGoalChecking = 0;
inline constexpr std::uint8_t kGoalJudging = 1;
struct GoalUpdate {
  std::optional<core::session::GoalState> goal;
  std::optional<std::uint8_t> phase;
};

// What the side question's thread sends: a piece of its answer, a sign of
// activity (thinking, a tool call), its end or its failure; `number` is the
// side question's, so that the answer of an older one changes nothing.
enum class SideAnswerKind : std::uint8_t {
  Done = 0,
  DoneCosted = 1,
  Activity = 2,
  Text = 3,
  Failed = 5
};
// How a side answer ended: on its own, at its length, cut by the person, or
// at a tool that does not run in a side question (named in `tool`).
enum class SideEnd : std::uint8_t { Normal, Length, Cancelled, Tool };
struct SideAnswer {
  SideAnswerKind kind = SideAnswerKind::Activity;
  std::uint32_t number = 0;
  std::string text;  // Text: the piece; Failed: the error
  // Done only:
  ai::Usage usage;
  std::string backend_key;
  SideEnd end = SideEnd::Normal;
  std::string tool;
  std::uint64_t elapsed_ms = 0;
};

// The session now shown, with the part of its history to show again and the
// worker's notice about it.
struct SessionLoaded {
  std::vector<ai::Message> history;
  std::string notice;
  // Another session took this one's place (/new, /resume): what belonged to
  // the session left is dropped before its history is shown.
  bool switched = false;
  // The goal the session's log held (none: it had none).
  std::optional<core::session::GoalState> goal;
  // The journal's commits and spend lines within the history shown.
  std::vector<core::session::TranscriptNote> notes{};
  // The ultra cycle the log kept (none: it kept none).
  std::optional<core::session::UltraState> ultra{};
};

// The session went back to before a message of the person: the report, the
// history's tail as it now stands with its notes, and the message's text to
// send again.
struct Rewound {
  std::vector<ai::Message> history;
  std::vector<core::session::TranscriptNote> notes;
  std::string report;
  std::string prompt;
};
// The person's messages one can go back to (`/rewind` alone).
struct RewindChoicesArrived {
  std::vector<core::RewindChoice> choices;
};

// The worker moved the session to the model the person chose; or could not,
// and says why.
struct ModelSwitched {
  ModelSwitch record;
};
struct ModelChangeRefused {
  std::string text;
};

// A background service job's answer (tui/services/jobs.h): its kind, the
// account or other name it ran for, the stamp of the table that started it,
// and its text (the failure's when it failed).
struct ServiceJobDone {
  std::uint8_t kind = 0;
  std::string name;
  std::uint64_t stamp = 0;
  bool failed = false;
  std::string text;
  std::shared_ptr<ai::BackendRecord> backend = nullptr;  // a job's report may carry one
};

// The worker's skills window comes back as the App's own errand, beside the
// drafts of /ship (ship/state.h), never as a service job's answer.
inline constexpr std::uint8_t kSkillsSheetErrand = 41;

// The worker moved the session onto an account whose model catalogue is
// stale: the session loop renews it in the background.
struct CatalogUpdate {
  std::string account;
};

// Letters from other sessions came: `arrived` wait in the inbox for the next
// turn step, `held` for the person's /peers let.
struct PeerLetters {
  std::size_t arrived = 0;
  std::size_t held = 0;
  // The letters read for the first time, oldest first, for their rows in
  // the transcript; those in `fresh_held` wait for the person.
  std::vector<core::Letter> fresh;
  std::vector<core::Letter> fresh_held;
  // Held because peers are off in this session, not for their sender's mode.
  std::vector<core::Letter> fresh_off;
};
// A `/send` or `/peers name` errand ended: its reply line, whether it was
// refused, and for a letter sent the sessions it went to; for a name taken,
// the name.
struct PeerErrandDone {
  std::string text;
  bool refused = false;
  std::vector<std::pair<std::string, std::string>> sent_to;  // (sid, name)
};
// The other live sessions changed (a name, a state, what one is doing):
// the whole list, sorted by name then sid.
struct PeerList {
  std::vector<core::PeerRecord> peers;
};
// The remembered facts changed: reread, or an edit of the person's ended.
struct MemoryChanged {};

// The parts of the context the session measured for `/context`
// (tui/text/gauge.h).
struct ContextShown {
  std::vector<core::ContextFigureRow> parts;
  std::optional<core::ClearingStatus> clearing;  // the provider's own clearing, when on
};

// The skills the session found, each with its name and its one line, for the
// command menu and `/NAME`.
struct SkillsListed {
  std::vector<std::pair<std::string, std::string>> skills;
};

// The project's other sessions, for the `/resume` menu (tui/input/menu_sessions.h).
struct SessionListArrived {
  std::vector<core::session::ResumeListEntry> sessions;
};

// One event of the advisor's run behind the /ask question numbered `number`.
struct AdvisorProgress {
  std::uint32_t number = 0;
  core::TurnEvent event;
};

// The advisor's answer to the /ask question numbered `number`, or why it failed.
struct AdvisorAnswer {
  std::uint32_t number = 0;
  std::string question;
  std::string model;
  std::string text;
  bool failed = false;
};

// One answer of the git window's worker, or of the start-up upkeep thread
// when the session's directory is in no repository.
struct GitPanel {
  core::git::GitPanelReply reply;
};

// The schedule alarm came due, or the schedules changed elsewhere.
struct ScheduleTick {};

// The settings an account keeps outside (a Codex home's config.toml) changed: the session's
// window and compaction threshold are worked out again when it is the session's account.
struct AccountsResult {
  std::string account;
};

// The upkeep thread saw another process install: the build the command runs now, or none
// when it runs this session's build again.
struct ReleaseFound {
  std::shared_ptr<const core::InstalledRelease> release;
};

// The requests the person sent in earlier sessions of this project, oldest
// first, for the editor to recall.
struct EarlierRequests {
  std::vector<std::string> requests;
};

// The upkeep thread saw the stored accounts change (auth.json, the Claude Code
// slots): another shell's `vexmoor login` or `logout`, or the session's own.
struct AccountsChanged {};

// News of one of the session's workflow runs (tui/workflow/runs.h).
struct WorkflowNews {
  core::workflow::RunNews news;
};
// The planner's answer for a task typed after `/workflow`: the plan it wrote, or why none.
struct WorkflowPlanned {
  std::string task;
  std::expected<core::workflow::WorkflowPlan, std::string> plan;
};

// The suggester's guess for its request `number`: the text that follows the
// line it was asked for (empty when it had nothing, or failed).
struct SuggesterText {
  std::uint32_t number = 0;
  std::string text;
};
// The suggester named the session.
struct SessionTitle {
  std::string text;
};

using UiEvent =
    std::variant<InputBytes, TerminalInput, TurnProgress, TurnFailed, TurnCompleted, Notice,
                 Consent, QuestionAsked, Relay, Tick, Resize, FileExcerpt, ShellDone, ModelFallback,
                 SettingsChanged, SubagentFinished, GoalUpdate, SideAnswer, SessionLoaded,
                 ModelSwitched, ModelChangeRefused, ServiceJobDone, CatalogUpdate, PeerLetters,
                 PeerList, MemoryChanged, ContextShown, SessionListArrived, AdvisorProgress,
                 AdvisorAnswer, GitPanel, ScheduleTick, BooksEvent, AccountsResult, ReleaseFound,
                 SubagentStep, FoldEnded, PeerErrandDone, Rewound, RewindChoicesArrived,
                 WorkflowNews, WorkflowPlanned, StepSubagentStarted, SuggesterText, SessionTitle,
                 AccountsChanged, EarlierRequests, SkillsListed, GitChecked>;

// The relay kinds that carry a permission question.
[[nodiscard]] constexpr bool relay_is_consent(RelayKind k) {
  return k == RelayKind::ConsentRead || k == RelayKind::ConsentWrite ||
         k == RelayKind::ConsentRun || k == RelayKind::ConsentOther;
}

}  // namespace vx::tui
