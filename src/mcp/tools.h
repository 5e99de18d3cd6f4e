// The two tools through which the model reaches MCP servers, `mcp_tools` and
// `mcp_call`, the system prompt's section naming the servers, and how a
// server's answer becomes the text the model reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/toolset/types.h"
#include "mcp/client.h"

namespace vx::mcp {

class McpToolProvider;

// The two specs; none when the hub has no server.
[[nodiscard]] std::vector<core::ToolSpec> mcp_tool_specs(const McpToolProvider& view);
// One call of either tool, with a stop check (default: never stop).
[[nodiscard]] core::ToolCallResult run_mcp_tool(McpToolProvider& view, std::string_view tool,
                                                std::string_view input, const StopCheck& stop);
// The calls of a batch, one after the other; a call the batch's check stops
// before it runs is "cancelled" and never reaches its server.
[[nodiscard]] std::vector<core::ToolCallResult> run_mcp_tool_calls(
    McpToolProvider& view, const std::vector<core::ToolCall>& calls, const core::StopCheck& stop);
// Stores the cap in the hub as given; every client's cap becomes it, at least 1.
void set_mcp_output_cap(McpToolProvider& view, uint64_t bytes);

// "MCP servers (...):" and one line per server; empty without servers.
[[nodiscard]] std::string describe_mcp_servers(McpToolProvider& view);
// Each server's name and summary, in file order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> mcp_server_summaries(
    McpToolProvider& view);

// The decoded text value of a top-level key of a JSON object, or none.
[[nodiscard]] std::optional<std::string> json_top_string(std::string_view json,
                                                         std::string_view key);

// A tools/call result as the model reads it: the content's texts cut at the
// cap (at a character boundary, with a note of what was cut); Refused when
// the server flagged an error. The text is written over the result's message.
[[nodiscard]] std::expected<std::string, McpError> read_call_result(McpResult result, uint64_t cap);

}  // namespace vx::mcp
