// A library service of the books on 127.0.0.1 that speaks MCP as strict servers do: a
// tools/call is answered only inside a session that was initialised (when it hands out
// session ids), and as an event stream, the way such servers often answer.
#pragma once

#include <string>

#include "support/http_server.h"

namespace vx::test {

struct BookLibraryServer {
  ScriptedHttpServer server;
  bool stateful = true;
  std::string answer;  // the JSON-RPC reply to every tools/call
  BookLibraryServer(bool with_sessions, std::string reply);
};

}  // namespace vx::test
