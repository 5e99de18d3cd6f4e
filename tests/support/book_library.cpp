#include "support/book_library.h"

namespace vx::test {

BookLibraryServer::BookLibraryServer(bool with_sessions, std::string reply)
    : stateful(with_sessions), answer(std::move(reply)) {
  server.set_handler([this](const ReceivedRequest& r) {
    if (r.method == "DELETE") return http_answer(200, "");
    if (r.body.find("\"initialize\"") != std::string::npos)
      return http_answer(
          200,
          R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})",
          stateful ? Headers{{"content-type", "application/json"}, {"mcp-session-id", "s-1"}}
                   : Headers{{"content-type", "application/json"}});
    if (r.body.find("notifications/initialized") != std::string::npos) return http_answer(202, "");
    if (stateful && r.header("mcp-session-id") != "s-1")
      return http_answer(400, R"({"error":"no session"})");
    return event_stream_answer("event: message\ndata: " + answer + "\n\n");
  });
}

}  // namespace vx::test
