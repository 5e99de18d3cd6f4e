// The client of one started MCP server: the JSON-RPC texts it writes, the
// routing of every message a server sends, how a request waits for its own
// answer under a time limit and the caller's stop check, what a stopped turn
// sends, and the words for a server that stopped answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/toolset/types.h"
#include "json/jsonw.h"
#include "mcp/stdio.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace vx::mcp {

enum class McpErrorKind : uint8_t {
  NotStarted,
  LinkBroken,
  Unintelligible,
  Refused,
  NoAnswer,
  Interrupted
};

struct McpError {
  McpErrorKind kind = McpErrorKind::LinkBroken;
  std::string text;  // empty for Interrupted
  // The words for the person and the model ("the link to the server broke: ...").
  std::string display() const;
  // LinkBroken and NoAnswer stop the server and count as a failure.
  bool stops_server() const {
    return kind == McpErrorKind::LinkBroken || kind == McpErrorKind::NoAnswer;
  }
};

// What a caller hands to a wait: whether to give up now, and an outer deadline.
struct StopCheck {
  std::function<bool()> stop;  // empty: never
  std::optional<platform::MonoTime> deadline;
  bool should_stop() const { return stop && stop(); }
};

// One message for the HTTP worker.
struct HttpItem {
  std::string bytes;
  std::optional<std::string> id;  // the raw JSON id, for a request only
  platform::CancelFlag cancel;    // set when the waiting call gives up on it
};
using HttpQueue = platform::Channel<HttpItem>;

struct StdioLink {
  std::shared_ptr<TextChannel> incoming;  // one message per line of standard output
  std::shared_ptr<TextChannel> writer;    // lines for the writer thread
  std::shared_ptr<EndChannel> stderr_end;
  std::shared_ptr<ChildRecord> child;
  std::shared_ptr<LinkState> link;
  std::shared_ptr<StderrTail> tail;
};

struct HttpLink {
  std::shared_ptr<TextChannel> incoming;          // closed when the worker ends
  std::shared_ptr<HttpQueue> queue;               // null once the client is taken down
  std::optional<platform::CancelFlag> in_flight;  // of the latest request
  std::shared_ptr<LinkState> link;                // its note says why the worker ended on its own
};

using McpTransport = std::variant<StdioLink, HttpLink>;

inline constexpr auto kDefaultStartLimit = std::chrono::milliseconds(30000);

// One server's client. Used by one thread at a time (the hub sees to it).
// Dropping it ends its server: a stdio child's group is stopped (up to about
// 200 ms), an HTTP worker is told to end.
class McpClient {
 public:
  explicit McpClient(McpTransport t);
  ~McpClient();
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // The child record of a stdio client; null over HTTP.
  std::shared_ptr<ChildRecord> child_record() const;
  bool over_http() const { return std::holds_alternative<HttpLink>(transport); }

  McpTransport transport;
  uint64_t next_id = 1;  // never reused within a client
  bool initialized = false;
  std::optional<std::vector<core::ToolSpec>> tools;  // dropped when the server says they changed
  uint64_t skipped_tools = 0;  // entries of the last listing that were no tool
  bool tools_changed = false;
  std::chrono::nanoseconds start_limit = kDefaultStartLimit;  // initialize and tools/list
  std::optional<std::chrono::nanoseconds> call_limit;         // tools/call
  uint64_t output_cap = 32768;                                // at least 1
  uint32_t generation = 0;  // the server generation it was started for
  json::JsonWriter params;  // the reusable parameters of tools/call
  std::string request;      // the reusable text of the latest request
};

// The raw result of an answer, left inside the message it came in: an answer
// may be 8 MiB, and it is never copied on its way to the model. Holds
// ill-formed UTF-8 only where the message did (the transports repair it).
struct McpResult {
  std::string message;
  size_t at = 0, size = 0;
  std::string_view raw() const { return std::string_view(message).substr(at, size); }
};

// The routing of one incoming text: nothing (keep waiting), the awaited
// answer's raw result, or an error. May answer a request of the server's and
// may drop the client's tools list. `awaited` 0 awaits nothing.
[[nodiscard]] std::expected<std::optional<McpResult>, McpError> handle_mcp_message(
    McpClient& client, std::string text, uint64_t awaited);

// The opening exchange, once per client; a failure leaves it to be repeated.
[[nodiscard]] std::expected<void, McpError> mcp_initialize(McpClient& client,
                                                           const StopCheck& stop);

// Hands one message to the transport; never waits for the server.
[[nodiscard]] std::expected<void, McpError> mcp_send(McpClient& client, std::string_view text);

// Sends a request and waits, in slices of 50 ms, for the answer with its id:
// the raw result, or an error. `limit` none: only the stop check's deadline.
[[nodiscard]] std::expected<McpResult, McpError> mcp_request(
    McpClient& client, std::string_view method, std::string_view params, const StopCheck& stop,
    std::optional<std::chrono::nanoseconds> limit);

// Why a stdio server stopped answering, with its last words on standard error.
// Takes up to about 400 ms.
[[nodiscard]] std::string describe_server_end(const StdioLink& link);

struct ToolList {
  std::vector<core::ToolSpec> tools;
  uint64_t skipped = 0;
};
// The tools of a tools/list result, in the server's order.
[[nodiscard]] std::expected<ToolList, McpError> parse_tools_list(std::string_view result);

// Unintelligible with at most the first 200 bytes of the trimmed text.
[[nodiscard]] McpError unintelligible_answer(std::string_view text);

// The decoded text of a JSON string value, ill-formed UTF-8 repaired, or none.
[[nodiscard]] std::optional<std::string> read_json_text(std::string_view value);

}  // namespace vx::mcp
