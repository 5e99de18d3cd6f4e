// The session's MCP servers: the hub every holder shares (configuration, one
// slot per server, the status texts the person sees) and the session's own
// view of it, which is the ToolProvider of `mcp_tools` and `mcp_call`. Servers
// start on first use and again after a stop, until three failures in a row.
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

#include "core/toolset/types.h"
#include "mcp/client.h"
#include "mcp/config.h"
#include "mcp/hub_state.h"

namespace vx::mcp {

[[nodiscard]] std::shared_ptr<McpHub> make_mcp_hub(std::vector<McpServerConfig> configs,
                                                   std::string config_path,
                                                   std::string project_dir);

// Replaces one status text; an index past the end changes nothing.
void set_mcp_status(McpHub& hub, size_t index, std::string text);

// The session's view. Called from the thread that runs the session's tool
// calls, one call at a time; its lists need no lock. Dropping it ends every
// server of the hub.
class McpToolProvider final : public core::ToolProvider {
 public:
  explicit McpToolProvider(std::shared_ptr<McpHub> hub);
  ~McpToolProvider() override;

  std::vector<core::ToolSpec> tool_specs() const override;
  core::ToolCallResult call(std::string_view name, std::string_view arguments) override;
  std::vector<core::ToolCallResult> call_batch(const std::vector<core::ToolCall>& calls,
                                               const core::StopCheck& stop,
                                               const core::ProgressSink& progress) override;
  std::vector<core::ToolCallResult> call_batch_with_ids(
      const std::vector<std::string>& ids, const std::vector<core::ToolCall>& calls,
      const core::StopCheck& stop, const core::ProgressSink& progress) override;
  void broadcast(std::string_view, std::string_view) override {}
  void set_output_cap(uint64_t bytes) override;

  std::shared_ptr<McpHub> hub;
  std::vector<std::unique_ptr<McpClient>> clients;
  std::vector<uint32_t> failures;  // in a row
  std::vector<std::string> last_errors;
  std::vector<uint32_t> seen_generations;
};

// The server's index with the view's client set (started when needed), or
// the text for the model.
[[nodiscard]] std::expected<size_t, std::string> connect_mcp_server(McpToolProvider& view,
                                                                    std::string_view name,
                                                                    const StopCheck& stop);
// The client's tools, from its cache or asked for (initialising first).
[[nodiscard]] std::expected<const std::vector<core::ToolSpec>*, McpError> list_server_tools(
    McpClient& client, const StopCheck& stop);
// Drops the view's client of the server, counts the failure and records it.
void stop_mcp_server(McpToolProvider& view, size_t index, const McpError& error);
// "server `NAME`: ..." with the words for a restart at the next call where the
// failure stops the server.
[[nodiscard]] std::string mcp_failure_text(std::string_view name, const McpError& error);

}  // namespace vx::mcp
