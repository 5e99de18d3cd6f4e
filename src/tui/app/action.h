// What handling one event or key asks of the session loop (AppAction), and
// the key layer's result for a key or a typed line (CommandOutcome), with the
// conversion from the second to the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/worker/types.h"

namespace vx::tui {

// The request that starts a turn on the session worker.
using TurnRequest = core::TurnRequest;

// The numbers the loop and its performers agree on; only the actions this
// interface produces so far are listed, each under its own number.
enum class AppActionKind : std::uint8_t {
  Nothing = 0,
  StartTurn = 2,
  StopTurn = 3,
  Steer = 4,
  OpenInEditor = 5,
  AttachClipboardImage = 6,
  OpenUrl = 7,
  CopyWithProgram = 8,
  OpenFile = 9,
  SessionAction = 10,
  Fold = 11,
  MeasureContext = 12,
  CommandMenuWord = 13,
  StartAfresh = 14,
  ResumeSession = 15,
  EffortChanged = 17,
  SpeedTierChanged = 18,
  RunShellEscape = 19,
  GitAction = 20,
  FixFailingCheck = 21,
  DraftWithModel = 22,
  Rewind = 23,
  AskAdvisor = 24,
  SettingsChanged = 26,
  ThemeChanged = 27,
  SidebarChanged = 28,
  IndexModeChanged = 29,
  FollowUpsChanged = 30,
  TodoChanged = 31,
  GoalJudgeTaken = 32,
  PeersCommand = 33,
  CheckerChanged = 34,
  CompactorChanged = 35,
  SettingsByteChanged = 36,
  AddOfferedRule = 37,
  SignInOutsideSlot = 38,
  RunSignIn = 39,
  AccountsForm = 40,
  AccountsFormAlt = 41,
  AccountsRequest = 42,
  AccountsPairRequest = 43,
  AccountsRefresh = 44,
  AccountsTextRequest = 45,
  ChangeModel = 46,
  OpenAccountsWindow = 47,
  RotateModel = 48,
  QueryAccount = 49,
  QueryAccountAlt = 51,
  QueryAllAccounts = 52,
  UsageQuery = 53,
  ResetLimit = 54,
  Quit = 57,
  // Hand a command to the session worker (a session switch, `!`).
  Worker = 59,
  // Not an action: the timer step found nothing due.
  NothingDue = 58,
};

struct ActNothing {};
struct ActStartTurn {
  TurnRequest request;
};
// Raise the loop's stop flag: the running turn (or the work between turns)
// ends; what was queued is back in the input already.
struct ActStopTurn {};
// Hand the words to the running turn's steering mailbox.
struct ActSteer {
  std::string text;
};
// Hand a link to the system's opener.
struct ActOpenLink {
  std::string link;
};
// Copy a selection with the desktop's copy program (the OSC 52 copy went
// with the frame already).
struct ActCopyWithProgram {
  std::string text;
};
// Show a clicked file around a line (0: none named).
struct ActOpenFile {
  std::uint64_t line = 0;
  std::string path;
};
// Run a `!` command between turns: its label for the rows and the command.
struct ActShellCommand {
  std::string label;
  std::string command;
};
// End the session: the terminal's input ended or the person quits.
struct ActQuit {};
// Only the timer step returns it: nothing was due.
struct ActNothingDue {};
struct ActWorker {
  core::WorkerCommand command;
};
// Ctrl+G: the input text (pastes written out) for the person's editor.
struct ActOpenInEditor {
  std::string text;
};

using AppAction = std::variant<ActNothing, ActStartTurn, ActStopTurn, ActSteer, ActQuit,
                               ActNothingDue, ActOpenLink, ActCopyWithProgram, ActOpenFile,
                               ActShellCommand, ActWorker, ActOpenInEditor>;

[[nodiscard]] AppActionKind app_action_kind(const AppAction& action);

// The key layer's numbers; only the outcomes this interface produces so far.
enum class OutcomeKind : std::uint8_t {
  Unchanged = 0,
  Done = 1,
  Submit = 2,
  Interrupt = 3,
  Steer = 4,
  OpenInEditor = 5,
  AttachClipboardImage = 6,
  SessionAction = 7,
  Fold = 8,
  MeasureContext = 9,
  CommandMenuWord = 10,
  StartAfresh = 11,
  ResumeSession = 12,
  EffortChanged = 14,
  RunShellEscape = 15,
  Rewind = 16,
  AskAdvisor = 17,
  SettingsChanged = 18,
  ThemeChanged = 19,
  SidebarChanged = 20,
  IndexModeChanged = 21,
  FollowUpsChanged = 22,
  TodoChanged = 23,
  GoalJudgeTaken = 24,
  PeersCommand = 25,
  CheckerChanged = 26,
  CompactorChanged = 27,
  SettingsByteChanged = 28,
  AddOfferedRule = 29,
  SignInOutsideSlot = 30,
  RunSignIn = 31,
  AccountsForm = 32,
  AccountsFormAlt = 33,
  AccountsRequest = 34,
  AccountsPairRequest = 35,
  AccountsRefresh = 36,
  AccountsTextRequest = 37,
  ChangeModel = 38,
  OpenAccountsWindow = 39,
  RotateModel = 40,
  QueryAccount = 41,
  QueryAccountAlt = 42,
  QueryAllAccounts = 43,
  UsageQuery = 44,
  ResetLimit = 45,
  OpenUrl = 46,
  FixFailingCheck = 47,
  DraftWithModel = 48,
  GitAction = 49,
  Quit = 50,
  // Hand a command to the session worker (a session switch, `!`).
  Worker = 52,
  // Ctrl+F: the next speed tier of the model.
  SpeedTierChanged = 51,
};

struct OutUnchanged {};
struct OutDone {};
struct OutSubmit {
  TurnRequest request;
};
struct OutInterrupt {};
struct OutSteer {
  std::string text;
};
struct OutQuit {};
struct OutShell {
  std::string label;
  std::string command;
};

struct OutWorker {
  core::WorkerCommand command;
};
struct OutOpenInEditor {
  std::string text;
};

using CommandOutcome =
    std::variant<OutUnchanged, OutDone, OutSubmit, OutInterrupt, OutSteer, OutQuit, OutShell,
                 OutWorker, OutOpenInEditor>;
// A key handler's result: none when it does not take the key.
using KeyOutcome = std::optional<CommandOutcome>;

[[nodiscard]] OutcomeKind outcome_kind(const CommandOutcome& outcome);

// The action of the same meaning; Unchanged and Done both become Nothing.
[[nodiscard]] AppAction to_app_action(CommandOutcome outcome);

}  // namespace vx::tui
