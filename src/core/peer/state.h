// One interactive session's life as a peer: its record in the peers root,
// the other live and stopped sessions, registration at start, letters sent
// and letters taken from its own mailbox. The engine sees it as its
// PeerRegistry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/peer/bridge.h"
#include "core/peer/letters.h"
#include "core/peer/peers.h"

namespace vx::core {

namespace permit {
class ModeCell;
}

// What the session loop reports of the session.
struct PeerStatusUpdate {
  std::string sid;
  std::string model;
  std::string account;
  std::string doing;
  uint64_t tok = 0;
  std::optional<uint8_t> ctx;
  PeerState state = PeerState::Idle;
};

// A session that has a mailbox but does not run, as its box says.
struct StoppedPeer {
  std::string name;
  std::string sid;
};

// Delivered letters to one sid within ten minutes, and unread letters in a
// box, beyond which a letter is refused.
inline constexpr size_t kLettersPerTenMinutes = 20;
inline constexpr size_t kFullBox = 200;
// Read letters and idle boxes are removed at start after this.
inline constexpr uint64_t kBoxKeepMs = 604'800'000;

class PeersState final : public PeerRegistry {
 public:
  // Guarded by mu:
  std::filesystem::path peers_root;
  std::string sid;
  std::string workdir;
  PeerRecord record;
  std::vector<std::pair<std::string, uint64_t>> sent_log;
  std::vector<PeerRecord> peer_list;
  std::shared_ptr<permit::ModeCell> mode_cell;
  // Told the `new/` directory of a box this session now reads.
  std::function<void(const std::filesystem::path&)> watch_box;
  uint32_t letters_sent = 0;
  bool registered = false;
  bool named = false;
  bool stopped = false;
  // The WSL/Windows bridge: the choice, what registration found (its root
  // in `bridge.bridge_root`), when the leased copy there was last written,
  // and whether it must be written again at the next beat.
  BridgeSetting bridge_setting;
  BridgeInfo bridge;
  uint64_t last_publish_ms = 0;
  bool republish_pending = false;

  const PeerRecord& own() const override { return record; }
  bool ready() const override { return registered && !stopped; }
  std::string host_label() const override { return bridge.host; }
  std::vector<std::string> known_roots() const override;
  std::vector<PeerRecord> list_live_peers() override;
  std::vector<WaitingPeer> waiting_sessions() override;
  std::vector<PeerRecord> live_peers_in_root(std::string_view root) override;
  std::expected<std::vector<LetterRecipient>, std::string> resolve_letter_recipient(
      std::string_view to) override;
  std::expected<std::string, std::string> send_letter(const LetterRecipient& to,
                                                      std::string_view text,
                                                      std::string_view reply_to) override;

  // send_letter for a letter the person typed (`by_person`) or the model wrote.
  std::expected<std::string, std::string> send_letter_by(const LetterRecipient& to,
                                                         std::string_view text,
                                                         std::string_view reply_to, bool by_person);
  // "ask", "auto", "yolo"; empty without a mode cell.
  [[nodiscard]] std::string mode_word() const;
  [[nodiscard]] std::filesystem::path box_dir(std::string_view box_sid) const;
  // The box in the bridge root for a session of the other side, else in
  // the own root.
  [[nodiscard]] std::filesystem::path letter_box_dir(std::string_view box_sid,
                                                     bool other_side) const;
};

// The records of `live/` under the root other than `own_sid`, records of
// processes that ended removed, sorted by name then sid. A record from across
// the bridge counts only while the bridge is in use and its lease runs; one
// whose lease ran out 45 s ago is removed.
[[nodiscard]] std::vector<PeerRecord> list_local_records(const std::filesystem::path& root,
                                                         std::string_view own_sid,
                                                         const BridgeInfo& bridge = {},
                                                         uint64_t now_ms = 0);
// Those and the leased records of the other side in the bridge root, their
// paths in this side's form, sorted by name then sid.
[[nodiscard]] std::vector<PeerRecord> list_live_peers(const std::filesystem::path& root,
                                                      std::string_view own_sid,
                                                      const BridgeInfo& bridge, uint64_t now_ms);
// `sid`, or `sid` with this process's id added when another live process
// holds a record under it: two sessions started within one second in one
// project plan the same log name until the second writes its log.
[[nodiscard]] std::string unclaimed_sid(const std::filesystem::path& root, std::string sid);
// Sessions with a box whose `name` changed within 24 h, none of them live.
[[nodiscard]] std::vector<StoppedPeer> list_stopped_peers(const std::filesystem::path& root,
                                                          std::string_view own_sid,
                                                          const std::vector<PeerRecord>& live,
                                                          uint64_t now_ms);

// Writes the session's own record. REQUIRES: mu held.
[[nodiscard]] std::expected<void, std::string> publish_live_record(PeersState& state);
// The record as the bridge root gets it: leased, its paths in the other
// side's form. REQUIRES: mu held.
[[nodiscard]] PeerRecord build_published_record(const PeersState& state, uint64_t now_ms);
// Writes the leased copy into the bridge root; nothing without one.
// REQUIRES: mu held.
[[nodiscard]] std::expected<void, std::string> publish_bridge_record(PeersState& state);
// The box of `sid` in a root, its `name`, and the root's `wsl` marker; errors
// are ignored.
void make_session_box(const std::filesystem::path& root, std::string_view sid,
                      std::string_view name);
// The first registration in the bridge root; takes mu itself and leaves it
// while it writes there (the other side's disk may be slow).
void open_bridge_registration(PeersState& state);
// A registered session without a bridge yet may still find one.
// REQUIRES: mu held.
[[nodiscard]] bool bridge_may_appear(const PeersState& state);
// One beat of the peer beat thread: with a bridge root, the leased copy is
// written again when 15 s passed or it is stale; without one, the bridge is
// looked up again and registered in once found. Takes mu itself.
void peer_beat(PeersState& state, const platform::EnvLookup& env);
// Takes the session's new status, writing the record when it changed.
void reregister_peer_session(PeersState& state, const PeerStatusUpdate& update);

// Lower-case, [a-z0-9._-] with others as "-", trimmed of "-", 32 at most.
[[nodiscard]] std::string slug_name(std::string_view text);
// The slug of the directory's last component; "agent" when nothing is left.
[[nodiscard]] std::string peer_name_base(const std::filesystem::path& dir);
// Registers the session: its directories, its project and branch, old records
// and boxes cleared, a name no other live session has, the first record. The
// name chosen, or why the session could not register.
[[nodiscard]] std::expected<std::string, std::string> register_at_start(PeersState& state);

// The unread letters of the session's own `new/`, oldest first, each read
// once (`seen` remembers the names looked at). Letters older than a day go
// straight to `cur/`. A letter from a session in a looser mode than this
// one's own counts as written in that mode only when its live record says
// so; `held` gets those a stricter sender wrote, which wait for the person.
struct CollectedLetters {
  std::vector<IncomingLetter> letters;
  std::vector<IncomingLetter> held;
};
[[nodiscard]] CollectedLetters collect_new_letters(PeersState& state,
                                                   std::vector<std::string>& seen);
// The same for the session's box in the bridge root, which the other side
// of a WSL/Windows pair writes: nothing without a bridge root. The letters'
// working directories are in this side's form, and every one is framed as
// the careful kind, whatever this session's mode.
[[nodiscard]] CollectedLetters collect_bridge_letters(PeersState& state,
                                                      std::vector<std::string>& seen);

// The person names the session: a name of 1 to 32 of a-z, 0-9, ".", "-",
// "_", "~" that no other live session has. The box keeps it (marked as
// chosen, so a restart keeps it too) and the record is published again.
// The reply line, or why the name was not taken. Takes mu itself.
[[nodiscard]] std::expected<std::string, std::string> name_session(PeersState& state,
                                                                   std::string_view name);

// Whether a letter from a session in `sender` mode waits for this session's
// person when this one runs in `own` mode: the sender would be asking for
// what its own person did not let it do.
[[nodiscard]] bool letter_held(std::string_view sender, std::string_view own);

// Ends the session's presence: nothing is published any more and its record
// goes. The box stays for letters to come (by its #id, or by the name the
// person gave it: a name the session only took for its project goes).
void withdraw_peer(PeersState& state);

}  // namespace vx::core
