// The HTTP/1.1 message layer shared by the one-shot request and the streamed
// POST: request heads, header lookup, and an incremental answer reader fed
// with whatever bytes the connection delivers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transport/http_error.h"
#include "ai/transport/url.h"

namespace vx::ai {

struct HttpHeader {
  std::string name;  // as written, case preserved
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// The answer of a one-shot request: final status, headers in arrival order
// (interim heads and trailers left out), de-chunked body.
struct HttpResponse {
  uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
};

inline constexpr size_t kHeadLimit = 65536;

// Token characters only in the method and header names; no control character
// but tab (and no DEL) in values. Error: Unexpected "invalid HTTP method or
// request header".
[[nodiscard]] std::expected<void, HttpError> check_request_head(
    std::string_view method, std::span<const HttpHeader> headers);

struct RequestHead {
  std::string bytes;      // the head, and the body when it is at most 65536 bytes
  std::string_view rest;  // the body part still to send (a slice of the caller's body)
};

// Writes the request line, host, the defaults not overridden by a caller header
// of the same name, the caller's headers, and content-length (always).
RequestHead build_request_head(const Url& target, std::string_view method,
                               std::span<const HttpHeader> headers, std::string_view body,
                               std::span<const HttpHeader> defaults);
// The head alone, announcing a body of `body_size` bytes that follows it.
std::string request_head_bytes(const Url& target, std::string_view method,
                               std::span<const HttpHeader> headers, size_t body_size,
                               std::span<const HttpHeader> defaults, size_t room = 512);

// Header names compare after folding ASCII letters only.
std::optional<std::string_view> find_header(std::span<const HttpHeader> headers,
                                            std::string_view name);
inline std::optional<std::string_view> header_value(const HttpResponse& r, std::string_view name) {
  return find_header(r.headers, name);
}

bool is_chunked(std::string_view transfer_encoding);
[[nodiscard]] std::expected<uint64_t, HttpError> parse_chunk_size(std::string_view line);

enum class ReadPhase : uint8_t {
  Head,
  Length,
  UntilClose,
  ChunkSize,
  ChunkData,
  ChunkEnd,
  Trailers,
  Done
};

// Receives body pieces in order; false stops the answer.
using BodySink = std::function<bool(std::string_view piece)>;

// The incremental reader of one answer. Used by one thread.
struct AnswerReader {
  ReadPhase phase = ReadPhase::Head;
  uint64_t remaining = 0;
  size_t head_bytes = 0;  // all heads and trailer lines of this answer
  bool head_done = false;
  uint16_t status = 0;
  bool http11 = false;
  bool head_request = false;  // set by the caller: a HEAD answer has no body
  bool trailing_bytes = false;
  std::vector<HttpHeader> headers;
  std::string pending;  // received, not yet consumed
  size_t pending_pos = 0;
  // Body handling: without a sink the body is collected up to body_cap; with
  // one, pieces go to it as they are taken and nothing is collected.
  std::string body;
  uint64_t body_cap = UINT64_MAX;
  bool over_cap = false;
  BodySink sink;

  AnswerReader() { pending.reserve(8192); }
};

enum class FeedResult : uint8_t { NeedMore, Complete, Stopped };

// Feeds received bytes. Complete: the answer ended by its framing. Stopped: the
// sink asked to stop. Errors are Unexpected with the texts of the message layer
// ("a body over N bytes" when the cap is passed).
[[nodiscard]] std::expected<FeedResult, HttpError> feed_answer(AnswerReader& reader,
                                                               std::string_view bytes);

// Parses one head, CRLF CRLF included, into the reader (status, headers, next
// phase); an interim 1xx head leaves the reader waiting for the next head.
[[nodiscard]] std::expected<void, HttpError> parse_response_head(AnswerReader& reader,
                                                                 std::string_view head);

// A complete HTTP/1.1 answer with nothing after it and no "connection: close".
bool allows_keep_alive(const AnswerReader& reader);

}  // namespace vx::ai
