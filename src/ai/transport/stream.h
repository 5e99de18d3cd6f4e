// The streamed POST of model requests and MCP calls: the answer's body goes to
// a receiver piece by piece for as long as the provider writes, bounded by an
// idle limit instead of an overall deadline. Also: connecting ahead of time and
// moving a connection from one client into another of the same origin.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ai/transport/body.h"
#include "ai/transport/http_client.h"
#include "ai/transport/http_error.h"
#include "ai/transport/http_message.h"

namespace vx::ai {

// Records the rate limits, the retry-after and the watched header of an answer
// in the client that carried it.
void record_answer_headers(HttpClient& client, std::span<const HttpHeader> headers,
                           std::optional<std::string_view> error_body);

// Given each piece of the body (at most 16384 bytes, in order); false stops.
using PieceReceiver = std::function<bool(std::string_view piece)>;

enum class StreamStatus : uint8_t {
  FailedBeforeAnswer = 0,  // nothing of the answer arrived; a fresh connection may cure it
  Failed = 1,
  Finished = 2,  // delivered to its end, stopped by the receiver, or cancelled
};

struct StreamOutcome {
  StreamStatus status = StreamStatus::Finished;
  HttpError error;  // for the two failures
};

// Sends a POST on the client's connection (connecting when it holds none) and
// streams a 2xx body to the receiver; a non-2xx answer fails with Status and at
// most 4096 bytes of its body. `reused`: the client held its connection before
// this request, which turns on the first-answer limit. After any failure the
// client holds no connection. Records the answer's rate limits in the client.
// The body's spliced texts are escaped as they are written; it may be sent
// again, as it is.
StreamOutcome http_stream_post(HttpClient& client, std::span<const HttpHeader> headers,
                               BodyView body, bool reused, const PieceReceiver& receiver);

// The answer half of http_stream_post.
StreamOutcome http_read_stream(HttpClient& client, std::chrono::nanoseconds read_timeout,
                               std::optional<std::chrono::nanoseconds> first_answer_limit,
                               const PieceReceiver& receiver);

// Connects within the budget (not cancellable) unless a connection is kept.
[[nodiscard]] std::expected<void, HttpError> http_connect(HttpClient& client,
                                                          uint32_t budget_seconds);
// Connects and completes a TLS handshake, each within the time given (10
// seconds unless told), unless a connection is kept.
[[nodiscard]] std::expected<void, HttpError> http_ensure_connection(
    HttpClient& client, std::chrono::nanoseconds within = std::chrono::seconds(10));
// Moves the other client's connection in when the target holds none and the
// origin (host, port, scheme, pre-resolved addresses) is the same; otherwise
// the other's connection is closed.
void adopt_connection(HttpClient& target, HttpClient&& other);
[[nodiscard]] std::expected<HttpClient, HttpError> http_client_for_url(std::string_view text);

}  // namespace vx::ai
