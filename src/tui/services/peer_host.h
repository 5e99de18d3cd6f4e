// The interactive session as a peer of the machine's other sessions: the
// peers state made at start, the thread that registers it, reads its mailbox
// and keeps the peer list fresh. Its status reaches its record through the
// "vexmoor-status" thread.
#pragma once

#include <memory>
#include <string>

#include "core/agent_session.h"
#include "core/settings/record.h"
#include "core/session/recorder.h"
#include "core/worker/types.h"
#include "core/zarbo.h"
#include "tui/services/peer_letters.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

class PeerHost;

// Queues letters read from a box for the turn loop, keeps the held ones for
// the person and tells the interface; false when the interface is gone.
bool hand_over_letters(PeerLink& link, UiEvents& ui, core::CollectedLetters got,
                       bool wake_on_waiting);

// None when peers are off (the setting, an agent type without the peer tools,
// or no data directory). Otherwise the session's registry and inbox are set,
// the peer tools offered, and the threads run until the host goes, which
// takes the session's record away.
[[nodiscard]] std::unique_ptr<PeerHost> start_peer_host(core::AgentSession& session,
                                                        const core::Settings* settings,
                                                        core::session::SessionRecorder* recorder,
                                                        std::shared_ptr<UiEvents> ui,
                                                        std::shared_ptr<core::StatusLineSlot> pane,
                                                        std::string version);

class PeerHost {
 public:
  explicit PeerHost(std::shared_ptr<PeerLink> link);
  ~PeerHost();
  PeerHost(const PeerHost&) = delete;
  PeerHost& operator=(const PeerHost&) = delete;

  [[nodiscard]] const std::shared_ptr<PeerLink>& link() const { return link_; }
  void run(std::shared_ptr<UiEvents> ui);
  // Where the status thread hands the session's status to its record.
  [[nodiscard]] core::PeerReregister reregister_handle() const;

 private:
  struct Threads;
  static void start_beat(Threads* t, const std::shared_ptr<PeerLink>& link,
                         std::shared_ptr<UiEvents> ui);
  std::shared_ptr<PeerLink> link_;
  std::unique_ptr<Threads> threads_;
};

}  // namespace vx::tui
