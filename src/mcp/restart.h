// `/mcp restart [NAME]`: restarts one server, or every server this session
// started, side by side on a thread of its own, picking up edits of mcp.toml.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vx::mcp {

struct McpHub;

// Answers at once: the text for the person ("restarting `a`, `b`…", or that
// nothing was started), or an error text (an unknown name, a thread that did
// not start). When a restart thread began, `done` is called once from it with
// the report; otherwise it is dropped uncalled. Thread-safe.
[[nodiscard]] std::expected<std::string, std::string> restart_mcp_servers(
    const std::shared_ptr<McpHub>& hub, std::string_view argument,
    std::function<void(std::string)> done);

// One server's line of the restart's report, and whether it runs again.
struct McpRestartItem {
  std::string text;
  bool running = false;
};

// Restarts one server and parks its client for the session.
[[nodiscard]] McpRestartItem restart_one_mcp_server(McpHub& hub, size_t index);

}  // namespace vx::mcp
