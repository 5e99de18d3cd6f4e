// The interface's side of the peers: letters that wake an idle session, the
// letters held for the person, and the /peers and /send commands.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/peer/state.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/render/theme.h"

namespace vx::tui {

struct App;

// One other session the interface had letters with: the name it last used
// (terminal-safe), every sid seen under it, and the letters each way.
struct Correspondent {
  std::string name;
  std::vector<std::string> sids;
  std::uint32_t letters_sent = 0;
  std::uint32_t letters_received = 0;
};

// Shared by the interface and the peer thread (tui/services/peer_host.h).
struct PeerLink {
  std::shared_ptr<core::PeersState> state;
  std::shared_ptr<core::PeerInbox> inbox;
  std::mutex mu;
  // Letters from a session in a stricter mode than this one, and every letter
  // while peers are off: they wait for `/peers let`. Guarded by mu.
  std::vector<core::IncomingLetter> held;
  // The person turned peers off in this session: every letter is held. Guarded by mu.
  bool off = false;
  // Interface thread only: the cap's notice was given for the current row.
  bool cap_told = false;
  // Interface thread only: the other live sessions as the sidebar shows them.
  std::vector<core::PeerRecord> shown;
  // Interface thread only: the sessions letters came from or went to.
  std::vector<Correspondent> correspondents;
  // Where the errands of `/send` and `/peers name` answer; none: they run
  // on the interface thread (tests).
  std::shared_ptr<platform::Channel<UiEvent>> ui;
};

// The correspondent a letter's sender is: found by the sid, else by the
// name, else a new one; it takes the name given, and the sid joins its sids.
Correspondent& note_correspondent(std::vector<Correspondent>& list, std::string_view sid,
                                  std::string_view name);

// Appends the transcript row of a letter from another session: who wrote
// it, its first line cut to 160 columns, and `status` in `slot`.
std::string letter_header_row(App& app, const core::Letter& letter, std::string_view status,
                              StyleSlot slot);

// What the person asked of the peers off the interface thread.
struct PeerErrand {
  enum class Kind : std::uint8_t { Send, Name };
  Kind kind = Kind::Send;
  std::string to;    // Send: the recipient as typed
  std::string text;  // Send: the letter; Name: the name
};
// Runs one errand against the shared state (file work: an errand thread).
[[nodiscard]] PeerErrandDone run_peer_errand(core::PeersState& state, const PeerErrand& errand);
// Its answer in the transcript; a letter sent counts for its recipients.
void apply_peer_errand(App& app, const PeerErrandDone& done);

// Puts a letter in the inbox the turn loop takes it from.
void queue_peer_letter(core::PeerInbox& inbox, const core::IncomingLetter& letter);

// New letters: an idle session starts a turn for them, within the cap of
// peer-started turns in a row without the person, unless `held` says why they
// wait (the automatic turns' gate; an empty reason holds them without a word).
[[nodiscard]] AppAction on_peer_letters(App& app, const PeerLetters& letters,
                                        platform::MonoTime now,
                                        std::optional<std::string_view> held);

// `/peers on …` or `/peers off …`: the switch's word (on true); none for the
// other forms.
[[nodiscard]] std::optional<bool> peers_switch_word(std::string_view args);

// /peers and /send while peers are off in this session: what the session is, and that
// letters need the next session.
[[nodiscard]] CommandOutcome peers_off_command(App& app, std::string_view word,
                                               std::string_view args);

// /peers [let|rm] and /send NAME TEXT.
[[nodiscard]] KeyOutcome peers_command(App& app, std::string_view word, std::string_view args,
                                       platform::MonoTime now);

}  // namespace vx::tui
