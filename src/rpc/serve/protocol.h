// The JSON-RPC 2.0 protocol of the server: requests read from a line, responses and
// errors written, and the streams that carry one line at a time in each direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
inline constexpr int64_t kTurnFailed = -32603;
inline constexpr int64_t kServerRefused = -32000;

// The longest request line read; a longer one is answered with a parse error.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
// How many characters of a value from the client an error message repeats.
inline constexpr std::size_t kEchoChars = 100;

// A line must be one sound JSON object (json_check_value's rules) with nothing but blanks
// after it; anything else is a parse error, so no broken line is ever half-read.
[[nodiscard]] std::expected<RpcRequest, RpcError> parse_rpc_request(std::string_view line);

// The error for a line over kMaxLineBytes.
[[nodiscard]] RpcError line_too_long_error();

// A value from the client as an error message repeats it: at most kEchoChars characters,
// marked with "…" when cut.
[[nodiscard]] std::string echo_value(std::string_view text);

// `{"jsonrpc":"2.0","id":ID` without the closing brace.
void rpc_envelope(json::JsonWriter& w, const RpcId& id);
// The whole error response.
void rpc_error_object(json::JsonWriter& w, const RpcId& id, const RpcError& e);

// A failed read or write of the server's streams.
struct StreamError {
  enum class Kind : uint8_t {
    Failed,    // the person is told
    PeerGone,  // the client closed its end of the output: nobody is left to tell
  };
  Kind kind = Kind::Failed;
  std::string message;
};

// One line from the client without its line feed; or, for a line over
// kMaxLineBytes, only that fact: its bytes were dropped as they came.
struct RpcLine {
  std::string text;
  bool too_long = false;
  RpcLine(std::string t) : text(std::move(t)) {}  // NOLINT: a line is its text
  [[nodiscard]] static RpcLine over_limit() {
    RpcLine l{std::string()};
    l.too_long = true;
    return l;
  }
};

// The server's streams, shared by the server loop and its askers. `read_line`
// gives the next line, nothing at the end of input, or the read's error; `write_line` writes one
// whole line (the line feed is added) and flushes, giving the error of a failed write. Each
// direction has its own mutex, held for one line and never together with the other, so lines from
// several threads never interleave.
struct RpcStreams {
  std::function<std::expected<std::optional<RpcLine>, StreamError>()> read_line;
  std::function<std::expected<void, StreamError>(std::string_view)> write_line;
  std::mutex in_mu;
  std::mutex out_mu;

  [[nodiscard]] std::expected<void, StreamError> write_line_locked(std::string_view text);
  [[nodiscard]] std::expected<std::optional<RpcLine>, StreamError> read_line_locked();
};

}  // namespace vx::rpc
