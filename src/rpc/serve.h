// The JSON-RPC 2.0 server of --rpc: one session served to another program,
// one JSON object a line in each direction.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "core/agent_session.h"
#include "json/jsonw.h"

namespace vx::rpc {

struct RpcId {
  enum class Kind : uint8_t { Absent, Null, Int, Str };
  Kind kind = Kind::Absent;
  int64_t n = 0;
  std::string s;  // raw text between the quotes; holds no escapes
};

struct RpcRequest {
  RpcId id;
  std::string method;
  std::string params = "{}";  // the raw JSON text of `params`
};

struct RpcError {
  int64_t code = 0;
  std::string message;
};

inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;
inline constexpr int64_t kServerRefused = -32000;

[[nodiscard]] std::expected<RpcRequest, RpcError> parse_rpc_request(std::string_view line);

// `{"jsonrpc":"2.0","id":ID` without the closing brace.
void rpc_envelope(json::JsonWriter& w, const RpcId& id);
// The whole error response.
void rpc_error_object(json::JsonWriter& w, const RpcId& id, const RpcError& e);

// The server's streams. `read_line` gives the next line without its line
// feed, nothing at the end of input, or the read's error text; `write_line`
// writes one whole line (the line feed is added) and gives the error text of
// a failed write. Every write of the server goes through the one mutex, so
// lines from several threads never interleave.
struct RpcStreams {
  std::function<std::expected<std::optional<std::string>, std::string>()> read_line;
  std::function<std::expected<void, std::string>(std::string_view)> write_line;
  std::mutex out_mu;

  [[nodiscard]] std::expected<void, std::string> write_line_locked(std::string_view text);
};

// Serves until the input ends or the session is cancelled (success), or a
// read or write fails (its text). `backend` is null when none could be built;
// `no_backend` then says why.
[[nodiscard]] std::expected<void, std::string> run_rpc_server(core::AgentSession& session,
                                                              ai::ModelBackend* backend,
                                                              std::string_view no_backend,
                                                              RpcStreams& streams);

}  // namespace vx::rpc
