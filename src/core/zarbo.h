// Reports to a terminal multiplexer's pane: which agent runs in it, which
// session, and whether it is idle, working or waiting for the person. One
// JSON line per connection to the multiplexer's socket, sent by the
// "vexmoor-status" thread whenever the pane status moves; the same thread
// keeps the session's peer record following its status.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <functional>

#include "core/peer/state.h"
#include "core/worker/types.h"
#include "platform/env.h"
#include "platform/thread.h"

namespace vx::core {

struct PaneClient {
  std::string socket_path;
  std::string pane_id;
  std::string source;  // "zarbo:vexmoor" or "zendro:vexmoor"
  uint64_t counter = 0;
};

// Only when ZARBO_ENV reads "1" after trimming white space and
// ZARBO_SOCKET_PATH and ZARBO_PANE_ID are not blank (both kept trimmed).
[[nodiscard]] std::optional<PaneClient> pane_client_from_env(const platform::EnvLookup& env);

// One report line (with its line feed); the counter moves first.
// `state` is the pane state (0 and 1 blocked, 2 idle, 3 working).
[[nodiscard]] std::string pane_session_line(PaneClient& client, std::string_view session_id,
                                            uint8_t start_source);
[[nodiscard]] std::string pane_agent_line(PaneClient& client, uint8_t state,
                                          std::string_view session_id);
[[nodiscard]] std::string pane_release_line(PaneClient& client);

// Connects, writes the line and reads the answer line, each within 500 ms;
// false on any failure. A line is never sent again.
bool zarbo_send_line(const PaneClient& client, std::string_view line);

// The status line slot: the pane status the worker and the prompts write,
// and what the status thread reads besides. Guarded by the status's mu.
struct StatusLineSlot : PaneStatus {
  std::string session_id;  // the log's id; empty without a log
  std::string peer_sid;    // empty: the peer sid stays as it is
  std::string activity;    // one line
  uint64_t tokens = 0;
  std::optional<uint8_t> context;  // percent
  uint8_t start_source = 0;        // 0 startup, 1 new, 2 resume
  bool started = false;  // the status thread runs
  bool stop = false;     // the session ended: one last pass, then the release
  bool exited = false;   // the status thread has finished
};

// The top of the stack of waits, else working or idle. REQUIRES: mu held.
[[nodiscard]] uint8_t pane_state_of(const PaneStatus& status);

// Hands the session's status to the peers' re-registration.
using PeerReregister = std::function<void(const PeerStatusUpdate&)>;

// The body of the "vexmoor-status" thread over the status slot: on every
// change, the pane hears of a new session and of each new state (with a
// client), and the peers' record of the status at most once a second
// unless the peer sid moves (with a handle). Once the slot's stop is set,
// one last pass, the release line, and the slot's `exited`.
void zarbo_report_thread(std::optional<PaneClient> client, StatusLineSlot& slot,
                         const PeerReregister& reregister);

// The session's token count and context use (percent; none while not
// known) for its peer record, told to the process's status thread.
void post_session_usage(uint64_t tokens, std::optional<uint8_t> context);

// What the session is about, one line of at most 80 characters, for its
// peer record's `doing`; told to the process's status thread when it changed.
void post_status_line(std::string_view text);

// A prompt waits for the person: the pane reads blocked (0 awaiting a
// decision, 1 awaiting an answer) until the wait ends.
class PaneWait {
 public:
  PaneWait(std::shared_ptr<PaneStatus> slot, uint8_t state);
  ~PaneWait();
  PaneWait(const PaneWait&) = delete;
  PaneWait& operator=(const PaneWait&) = delete;

 private:
  std::shared_ptr<PaneStatus> slot_;
};

// Changes fields of the slot under its mutex; the thread hears of it when
// the change says it changed something.
template <typename Slot, typename Change>
void update_pane_status(Slot& slot, Change&& change) {
  bool changed = false;
  {
    std::lock_guard lock(slot.mu);
    changed = change(slot);
    if (changed) ++slot.version;
  }
  if (changed) slot.changed.notify_all();
}

// The session moved to another log (`source` 1 new, 2 resume): the pane and
// the peers' record follow it, and the shells the tools start name it,
// unless VEXMOOR_SESSION names this process's session from outside. The
// slot is the one of the process's status thread, if any.
void announce_session(std::string_view session_id, std::string_view peer_sid, uint8_t source);

// Owns the "vexmoor-status" thread: started only when there is something to
// report to and the slot has no thread and is not stopped. Going away stops
// the thread and waits for it at most 300 ms: a multiplexer that does not
// answer cannot hold the session's end.
class PaneReporter {
 public:
  PaneReporter(std::optional<PaneClient> client, std::shared_ptr<StatusLineSlot> status,
               PeerReregister reregister);
  ~PaneReporter();
  PaneReporter(const PaneReporter&) = delete;
  PaneReporter& operator=(const PaneReporter&) = delete;
  [[nodiscard]] bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<StatusLineSlot> status_;
  platform::Thread thread_;
};

}  // namespace vx::core
