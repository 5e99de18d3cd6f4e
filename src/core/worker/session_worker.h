// The interactive session's worker thread: it owns the agent session, the
// model backend and the session log while the interface runs, performs the
// interface's commands one at a time in the order sent, and answers with
// events on the interface's channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/agent_session.h"
#include "core/worker/types.h"
#include "platform/channel.h"

namespace vx::core {

namespace session {
struct SessionRecorder;
}

// What the interface asks of the worker, by meaning; the numbers are the
// order of the worker's command table. The worker performs Turn, AddNote,
// InterfaceReady and Poke; the other commands come with the windows and
// commands that send them and are passed over until then.
enum class WorkerCommandKind : uint8_t {
  Turn = 0,
  ModelFacts = 1,
  SessionMark = 2,
  AddNote = 3,
  CommitMade = 4,
  InterfaceReady = 5,
  RememberPrompt = 6,
  RecordLog = 7,
  RecordModel = 8,
  WriteGoalLog = 9,
  GoalChanged = 10,
  Compact = 11,
  ShowContext = 12,
  ListSkills = 13,
  NewSession = 14,
  ResumeSession = 15,
  Rewind = 16,
  ExtensionCommand = 17,
  SetEffort = 18,
  SetCompactor = 19,
  SetSpeedTier = 20,
  ReplaceBackend = 21,
  SetAccount = 22,
  SwitchModel = 23,
  ShellEscape = 24,
  CheckGitAction = 25,
  AskAdvice = 26,
  AdviceAnswer = 27,
  ReloadPermissions = 28,
  RefreshBackend = 29,
  SideQuestion = 30,
  WarmBackend = 31,
  Poke = 32,
};

struct WorkerCommand {
  WorkerCommandKind kind = WorkerCommandKind::Poke;
  std::optional<TurnRequest> turn;  // Turn
  std::string text;                 // AddNote, RememberPrompt and the other texts

  static WorkerCommand of_turn(TurnRequest request) {
    WorkerCommand c;
    c.kind = WorkerCommandKind::Turn;
    c.turn = std::move(request);
    return c;
  }
};

using WorkerCommands = platform::Channel<WorkerCommand>;

// What the worker hands back when it ends.
struct WorkerOutcome {
  // Present only when the session's log was written: a session that
  // recorded nothing has nothing to resume.
  std::optional<std::string> session_id;
  std::optional<std::string> log_path;
  // "the session's last lines may not have reached the disk: …"
  std::optional<std::string> note;
  uint8_t mode = 3;  // 0 ask, 1 auto, 2 yolo; 3 without a permission state
};

// Everything the worker uses; the host keeps the session, the model slot and
// the recorder alive until the worker has been joined, and touches none of
// them meanwhile.
struct WorkerState {
  AgentSession* session = nullptr;
  WorkerModel* model = nullptr;
  session::SessionRecorder* recorder = nullptr;  // none with --no-session
  WorkerContext ctx;
  std::shared_ptr<WorkerCommands> commands;
};

// The thread body: performs commands until the command channel is closed
// and drained or the interface has gone, then finishes the log.
WorkerOutcome session_worker(WorkerState state);

}  // namespace vx::core
