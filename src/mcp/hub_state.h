// The hub's shared records: the servers' slots and status texts. A data header, so
// that starting a server needs the hub's record and not the hub's calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/client.h"
#include "mcp/config.h"

namespace vx::mcp {

inline constexpr uint32_t kGivenUpAfter = 3;

// One text per server, in file order; shown by the interface, which also
// restarts the servers through `restart` (`/mcp restart [NAME]`).
struct McpStatusList {
  std::mutex mu;
  std::vector<std::string> texts;  // guarded by mu
  // Set once by the interface before its thread starts and called only there:
  // the immediate answer or the refusal; the report comes later. Empty where
  // no interface restarts them.
  std::function<std::expected<std::string, std::string>(std::string_view argument)> restart;
};

// No two of its locks are ever held together.
struct McpServerSlot {
  std::mutex parked_mu;                 // lock 1
  std::unique_ptr<McpClient> parked;    // guarded by parked_mu: started by a restart
  uint32_t parked_generation = 0;       // guarded by parked_mu
  std::mutex child_mu;                  // lock 2
  std::shared_ptr<ChildRecord> child;   // guarded by child_mu: of the latest stdio start
  std::atomic<uint32_t> generation{0};  // restarts of this server
  std::atomic<uint32_t> restarting{0};  // restarts in progress
  std::atomic<bool> started{false};     // a start was attempted this session
};

// Shared by the session's view, the interface and restart threads.
struct McpHub {
  std::vector<std::string> names;  // file order; never changes
  std::vector<std::unique_ptr<McpServerSlot>> slots;
  std::string config_path;
  std::shared_ptr<McpStatusList> status;
  std::mutex configs_mu;
  std::vector<McpServerConfig> configs;  // guarded by configs_mu; a restart replaces entries
  uint64_t default_timeout_ms = 30000;
  std::atomic<uint64_t> output_cap{32768};
  std::string project_dir;
  std::once_flag origin_once;
  std::optional<std::string> git_origin;  // written once inside origin_once
  std::atomic<bool> closing{false};
};

}  // namespace vx::mcp
