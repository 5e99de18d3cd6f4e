#include "core/worker/session_worker.h"

#include <fmt/format.h>

#include <utility>

#include "core/permit/state.h"
#include "core/session/log.h"
#include "core/session/recorder.h"
#include "core/worker/road.h"
#include "platform/strings.h"

namespace vx::core {
namespace {

// Notices the turns and tools left for the person, in order, up to the
// first empty one. False when the interface has gone.
bool send_notices(WorkerState& w) {
  std::vector<std::string> notices = std::exchange(w.session->conversation.notices, {});
  for (std::string& n : notices) {
    if (n.empty()) break;
    if (!w.ctx.ui->send(UiEvent::notice(UiEvent::Kind::Notice, std::move(n)))) return false;
  }
  return true;
}

// Performs one command. False when the interface has gone: the worker stops.
bool perform(WorkerState& w, WorkerCommand command) {
  switch (command.kind) {
    case WorkerCommandKind::Turn: {
      // Once the interface has closed, no turn starts: nobody would see it.
      if (w.commands->closed()) return false;
      if (!command.turn) return true;
      auto outcome =
          run_worker_turn(*w.session, *w.model, w.recorder, std::move(*command.turn), w.ctx);
      if (!outcome) return false;
      return w.ctx.ui->send(closing_event(std::move(*outcome)));
    }
    case WorkerCommandKind::AddNote:
      if (!platform::is_space(command.text))
        w.session->conversation.pending_notes.push_back(std::move(command.text));
      return true;
    default:
      return true;
  }
}

WorkerOutcome shut_down(WorkerState& w) {
  WorkerOutcome out;
  if (w.recorder) {
    if (w.recorder->log) {
      out.session_id = session::session_id_of(*w.recorder);
      out.log_path = w.recorder->log->path;
    }
    if (auto finished = session::finish_session(*w.recorder); !finished)
      out.note = fmt::format("the session's last lines may not have reached the disk: {}",
                             finished.error().message);
    session::close_recorder(*w.recorder);
  }
  if (w.session->services.permit && w.session->services.permit->mode)
    out.mode = static_cast<uint8_t>(w.session->services.permit->mode->effective());
  return out;
}

}  // namespace

WorkerOutcome session_worker(WorkerState state) {
  while (auto command = state.commands->recv()) {
    if (!perform(state, std::move(*command))) break;
    if (!send_notices(state)) break;
  }
  // Commands that come after the end are not performed; senders learn it
  // from the closed channel.
  state.commands->close();
  return shut_down(state);
}

}  // namespace vx::core
