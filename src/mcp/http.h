// The HTTP transport of an MCP server given by a `url`: one worker thread that
// posts each queued message, reads the answer as JSON or as an event stream,
// keeps the server's session id and hands every message back to the client;
// and the project's git origin for the "{git_origin}" header placeholder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transport/http_client.h"
#include "ai/transport/http_message.h"
#include "mcp/client.h"

namespace vx::mcp {

inline constexpr size_t kAnswerBodyLimit = 8u << 20;

struct HttpWorkerState {
  ai::HttpClient client;                // session header "mcp-session-id"; keeps its connection
  std::vector<ai::HttpHeader> headers;  // accept, authorization, the configured ones
  std::shared_ptr<HttpQueue> queue;
  std::shared_ptr<TextChannel> incoming;
  // Where the worker says why it ended on its own (a session the server lost).
  std::shared_ptr<LinkState> link;
};

// The body of the worker thread: exchanges run one at a time in queue order
// until the queue closes or the client's incoming channel is gone. A request
// always gets, after the answer's own messages, a fallback answer with its id
// saying what went wrong. A 404 while a session is held, or a 400 saying no
// valid session id was given, means the server lost the session: the worker
// forgets the id, makes the client's handshake again for a new session and
// posts the message once more; the client is neither failed nor restarted.
void mcp_http_worker(HttpWorkerState state);

// Keeps a piece of the answer body unless the body would pass 8 MiB, which
// sets `over` and keeps nothing more. Always asks for the rest.
bool collect_answer_piece(std::string& body, bool& over, std::string_view piece);

// The data of each complete event of an event stream, in order.
[[nodiscard]] std::vector<std::string> event_stream_messages(std::string_view text);

// The origin of the repository at `dir` (user information removed), or none.
[[nodiscard]] std::optional<std::string> git_origin_url(const std::string& dir);

}  // namespace vx::mcp
