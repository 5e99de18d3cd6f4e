// The interface's side of the peers: letters that wake an idle session, the
// letters held for the person, and the /peers and /send commands.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/peer/state.h"
#include "tui/app/action.h"
#include "tui/app/event.h"

namespace vx::tui {

struct App;

// Shared by the interface and the peer thread (tui/peer_host.h).
struct PeerLink {
  std::shared_ptr<core::PeersState> state;
  std::shared_ptr<core::PeerInbox> inbox;
  std::mutex mu;
  // Letters from a session in a stricter mode than this one: they wait for
  // `/peers let`. Guarded by mu.
  std::vector<core::IncomingLetter> held;
  // Interface thread only: the cap's notice was given for the current row.
  bool cap_told = false;
  // Interface thread only: the other live sessions as the sidebar shows them.
  std::vector<core::PeerRecord> shown;
};

// Puts a letter in the inbox the turn loop takes it from.
void queue_peer_letter(core::PeerInbox& inbox, const core::IncomingLetter& letter);

// New letters: an idle session starts a turn for them, within the cap of
// peer-started turns in a row without the person.
[[nodiscard]] AppAction on_peer_letters(App& app, const PeerLetters& letters,
                                        platform::MonoTime now);

// /peers [let|rm] and /send NAME TEXT.
[[nodiscard]] KeyOutcome peers_command(App& app, std::string_view word, std::string_view args,
                                       platform::MonoTime now);

}  // namespace vx::tui
