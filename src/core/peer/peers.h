// What the engine needs of the peer layer, the other agent sessions of this
// machine: the records they publish, the session's registry of them, and the
// letters they write. The peer layer implements the registry; the engine only
// reads it and sends letters through it.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.h"
#include "core/turn/event.h"

namespace vx::core {

struct PeerInbox;
struct PeerLetter;

enum class PeerState : uint8_t { Idle, Busy, Blocked };

// "idle", "busy", "blocked".
[[nodiscard]] std::string_view peer_state_word(PeerState state);

// What a live session publishes about itself. Optional texts are empty when
// the session reports none.
struct PeerRecord {
  std::string sid;
  std::string name;
  std::string cwd;
  std::string root;    // its repository (or project) root
  std::string branch;  // empty: none reported
  std::string model;
  std::string host;  // empty: this side of any bridge
  std::string ver;   // its program version; empty: not reported
  std::string doing;
  int64_t since = 0;  // when its state began, ms since 1970
  PeerState state = PeerState::Idle;
  std::string mode;  // "ask", "auto", "yolo"; empty: none
  std::string account;
  uint32_t pid = 0;     // the writing process; never 0 in a record read from disk
  uint64_t start = 0;   // that process's start, µs since 1970; 0: unknown
  uint64_t lease = 0;   // valid until, ms since 1970; 0: no lease (this machine's records)
  uint64_t tok = 0;
  std::optional<uint8_t> ctx;  // context use in percent
  uint32_t unread = 0;         // letters waiting in its mailbox; never written to disk
  bool operator==(const PeerRecord&) const = default;
};

// A session that has a mailbox but does not run now.
struct WaitingPeer {
  std::string name;
  std::string sid;
};

// One addressee of a letter as the registry resolved it.
struct LetterRecipient {
  std::string sid;
  std::string name;
  std::optional<PeerRecord> record;  // none: a session that does not run now
};

// The session's view of its peers. Everything sits under the one lock `mu`;
// callers hold it for exactly the reading and sending they do, never across
// another tool's call. Every member function REQUIRES: mu held.
class PeerRegistry {
 public:
  virtual ~PeerRegistry() = default;

  std::mutex mu;

  // This session's own record; its sid is left out of every listing.
  [[nodiscard]] virtual const PeerRecord& own() const = 0;
  // Set once the registry has registered this session.
  [[nodiscard]] virtual bool ready() const = 0;
  // The label of this machine's side of a bridge; empty: none.
  [[nodiscard]] virtual std::string host_label() const = 0;
  // The repository roots of the live sessions it knows.
  [[nodiscard]] virtual std::vector<std::string> known_roots() const = 0;

  // The other live sessions, sorted by name then sid.
  [[nodiscard]] virtual std::vector<PeerRecord> list_live_peers() = 0;
  // Sessions with a mailbox that do not run, sorted by name then sid.
  [[nodiscard]] virtual std::vector<WaitingPeer> waiting_sessions() = 0;
  // The live peers whose repository root is `root` (compared by components).
  [[nodiscard]] virtual std::vector<PeerRecord> live_peers_in_root(std::string_view root) = 0;

  // The addressees of a trimmed `to` (one session, or every session of this
  // repository for "*"), or the refusal the model reads.
  [[nodiscard]] virtual std::expected<std::vector<LetterRecipient>, std::string>
  resolve_letter_recipient(std::string_view to) = 0;
  // Delivers one letter; the text saying where it went, or a refusal.
  [[nodiscard]] virtual std::expected<std::string, std::string> send_letter(
      const LetterRecipient& to, std::string_view text, std::string_view reply_to) = 0;
};

// "m-" and 16 lower-case hex digits: the only name a letter's file takes.
[[nodiscard]] bool valid_letter_id(std::string_view id);

// Moves a taken letter's file from the mailbox directory it lies in (`new`)
// into the mailbox's `cur`, named by the letter's id, which marks it read.
// Only a letter id names the file there, and a letter read before is never
// replaced. The error's sentence names the file.
[[nodiscard]] std::expected<void, std::string> move_letter_to_cur(const PeerLetter& letter);

// Takes every letter waiting in the inbox, in queue order: each letter with a
// mailbox file is marked read (a failure is ignored), announced with a peer
// event carrying its id, and becomes a text item with its framed text.
// No inbox gives nothing.
[[nodiscard]] std::vector<ai::ContentItem> drain_peer_letters(PeerInbox* inbox,
                                                              const TurnEventSink& sink);

// Whether two paths name the same place, component by component (repeated
// and trailing separators do not count).
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);
// The number of components of `root` when `place` is `root` or lies below it
// (compared the same way); none otherwise.
[[nodiscard]] std::optional<size_t> depth_containing(std::string_view root, std::string_view place);

}  // namespace vx::core
