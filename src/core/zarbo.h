// Reports to a terminal multiplexer's pane: which agent runs in it, which
// session, and whether it is idle, working or waiting for the person. One
// JSON line per connection to the multiplexer's socket, sent by the
// "vexmoor-status" thread whenever the pane status moves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/worker/types.h"
#include "platform/env.h"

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

// The "vexmoor-status" thread over the pane status: the session line first,
// then the state whenever it changes, and the release when stopped.
class PaneReporter {
 public:
  PaneReporter(PaneClient client, std::shared_ptr<PaneStatus> status, std::string session_id,
               uint8_t start_source);
  ~PaneReporter();  // stops and joins
  PaneReporter(const PaneReporter&) = delete;
  PaneReporter& operator=(const PaneReporter&) = delete;

 private:
  void run(PaneClient client, std::string session_id, uint8_t start_source);

  std::shared_ptr<PaneStatus> status_;
  bool stop_ = false;  // guarded by status_->mu
  std::thread thread_;
};

}  // namespace vx::core
