// mcp.toml: the MCP servers a session may use, read from a small line-based
// subset of TOML and checked whole before any server is used.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::mcp {

// One [[server]] table. An empty text means the field was not given.
struct McpServerConfig {
  std::string name;
  std::string summary;
  std::string command;              // a server run as a child over its standard streams
  std::vector<std::string> args;    // its arguments
  std::string url;                  // a server reached over HTTP
  std::string token_env;            // variable holding the bearer token of a url server
  std::string token_file;           // file holding the bearer token of a url server
  std::vector<std::string> header;  // extra headers, each kept whole as "name: value"
  std::optional<std::chrono::nanoseconds> timeout;  // per tool call; none: no limit
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

// The most mcp.toml may hold: a hand-written list of servers.
inline constexpr std::size_t kMcpConfigBytes = std::size_t{1} << 20;

// The servers in file order, or the first problem as a whole sentence.
// Registers every token_env name with the child scrub (core::add_extra_secret_name)
// as each server passes its checks, so a later failure does not undo it.
// Thread-safe.
[[nodiscard]] std::expected<std::vector<McpServerConfig>, std::string> read_mcp_config(
    std::string_view text);

// What a restart compares: everything but the summary.
[[nodiscard]] bool same_launch(const McpServerConfig& a, const McpServerConfig& b);

}  // namespace vx::mcp
