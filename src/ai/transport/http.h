// The one-shot request: a method, headers and a body out; status, headers and
// the whole body back, within one time-out and one body cap, cancellable
// through the client's cancel flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "ai/transport/http_client.h"
#include "ai/transport/http_error.h"
#include "ai/transport/http_message.h"

namespace vx::ai {

// Called after each batch of answer bytes with the body bytes collected so far
// and the declared content-length, when there is one. Cannot stop the request.
using HttpProgress = std::function<void(uint64_t received, std::optional<uint64_t> total)>;

// "vexmoor/VERSION", the user-agent of every request.
std::string_view user_agent();

// Any status is an HttpResponse; turning 4xx/5xx into an error is the caller's
// choice. GET, HEAD and PUT failing before the first answer byte on a reused
// connection are sent once more on a fresh one. After any error the client
// holds no connection; after a complete keep-alive answer it keeps it.
[[nodiscard]] std::expected<HttpResponse, HttpError> http_request(
    HttpClient& client, std::string_view method, std::span<const HttpHeader> headers,
    std::string_view body, uint64_t body_cap, std::chrono::nanoseconds timeout,
    const HttpProgress& progress = {});

}  // namespace vx::ai
