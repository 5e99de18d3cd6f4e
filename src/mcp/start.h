// Starting one configured server of the hub: a child process with its three
// transport threads, or an HTTP worker with the server's token and headers.
// Sends nothing to the server; the handshake follows on the first call.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/client.h"

namespace vx::mcp {

struct McpHub;

// A live client, or NotStarted. Sets the slot's `started` flag (also on
// failure) and replaces its child handle; a stdio child is registered with the
// signal cleanup, which is installed at the first such start of the process.
[[nodiscard]] std::expected<std::unique_ptr<McpClient>, McpError> start_mcp_server(McpHub& hub,
                                                                                   size_t index);

// The trimmed token, or the NotStarted text: empty, or holding a line break.
[[nodiscard]] std::expected<std::string, McpError> check_token_text(std::string_view token,
                                                                    std::string_view what,
                                                                    std::string_view missing);

// The token of a `token_file`: its first 64 KiB, a plain text or a JSON object
// with a string `token`. `home` expands a leading "~/".
[[nodiscard]] std::expected<std::string, McpError> read_token_file(std::string_view path,
                                                                   std::optional<std::string> home);

}  // namespace vx::mcp
