// A Devin account as the permission checker, end to end: the real program in auto mode on a
// scripted Devin server on 127.0.0.1 that speaks the Connect framing of protobuf messages.
// The checker's question goes over that wire and its verdict lets the call run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ai/dialects/protobuf.h"
#include "cli/front_program.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string field(uint32_t number, std::string_view bytes) {
  std::string out;
  ai::write_proto_field(out, number, bytes);
  return out;
}

// One Connect frame: a flag byte, the length in four bytes, the message.
std::string frame(uint8_t flags, std::string_view message) {
  std::string out(1, static_cast<char>(flags));
  const auto n = static_cast<uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  return out + std::string(message);
}

// A reply of text and at most one tool call, then the end of the stream.
test::ScriptedAnswer devin_reply(std::string_view text, std::string_view tool = {},
                                 std::string_view args = {}) {
  std::string message = field(3, text);
  if (!tool.empty()) message += field(6, field(1, "call-1") + field(2, tool) + field(3, args));
  return test::http_answer(200, frame(0, message) + frame(2, "{}"),
                           {{"content-type", "application/connect+proto"}});
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(PrintDevinChecker, TheCheckerJudgesOverTheDevinWire) {
  struct Case {
    const char* name;
    std::string settings;  // settings.toml
  };
  for (const Case& c : {Case{"the session's own model judges", ""},
                        Case{"a checker of its own", "checker = \"judge@devin\"\n"}}) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    test::TempDir project;
    if (!c.settings.empty()) test::write_file(home.config_dir() / "settings.toml", c.settings);
    test::ScriptedHttpServer server;
    server.set_handler([](const test::ReceivedRequest& r) {
      if (has(r.body, "You are the permission checker for vexmoor"))
        return devin_reply(R"({"verdicts":[{"id":"c1","decision":"allow","reason":"asked for"}]})");
      if (has(r.body, "made.txt") && has(r.body, "call-1")) return devin_reply("The file is made.");
      return devin_reply("", "bash", R"({"command":"touch made.txt"})");
    });
    const auto r = test_front::run_program(
        project.path(), "DEVIN_API_KEY=dk-test ",
        "--model swe@devin --url '" +
            server.url("/exa.api_server_pb.ApiServerService/GetChatMessage") +
            "' --permission auto -p 'make the file made.txt' </dev/null");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(project.path() / "made.txt")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "The file is made.")) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "not spoken by this build")) << r.err;
    std::string judged;
    for (const auto& req : server.requests())
      if (has(req.body, "You are the permission checker for vexmoor")) judged = req.body;
    ASSERT_FALSE(judged.empty()) << r.err;
    // The checker's model is named in the request it was sent.
    EXPECT_TRUE(has(judged, c.settings.empty() ? "swe" : "judge")) << c.name;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
