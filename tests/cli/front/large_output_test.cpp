// A tool output of hundreds of kilobytes through the program: grep's lines,
// sized as the threads made them, with the words added after them, go to the
// provider whole in the next request, on -p and on --json.
#include <gtest/gtest.h>

#include <string>

#include "cli/front_program.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

// Forty files of two hundred matching lines, 100 bytes or so each, with a tab
// and a quote that JSON escapes: far past the 256 KiB from which a request
// writes a text as it goes rather than copying it.
void write_needles(const std::filesystem::path& dir) {
  for (int f = 0; f < 40; ++f) {
    std::string text;
    for (int i = 0; i < 200; ++i)
      text += "needle\t\"" + std::to_string(f * 200 + i) + "\" " + std::string(80, 'n') + "\n";
    test::write_file(dir / ("f" + std::to_string(100 + f) + ".txt"), text);
  }
}

// A grep that meets its limit reaches the next request cut at the tool output cap, with the
// mark that names the file holding all of it and the count of what is shown.
TEST(FrontLargeOutput, AGrepThatMeetsItsLimitIsCutAtTheOutputCap) {
  for (const char* road : {"-p", "--json"}) {
    test::TempHome home;
    test::TempDir project;
    write_needles(project.path());
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(
        test::anthropic_calls({{R"({"pattern":"needle","limit":5000})", "grep", "toolu_1"}})));
    server.push(test::event_stream_answer(test::anthropic_reply({{"Found them.", "", ""}})));
    const auto r = test_front::run_program(
        project.path(), "ANTHROPIC_API_KEY=sk-ant-test ",
        "--provider anthropic --model claude-sonnet-4-5 --url '" + server.url("/v1/messages") +
            "' " + road + " 'find the needles'");
    EXPECT_EQ(r.status, 0) << road << "\n" << r.err;
    EXPECT_NE(r.out.find("Found them."), std::string::npos) << road << "\n" << r.out;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << road << "\n" << r.err;
    const std::string& body = requests[1].body;
    EXPECT_LT(body.size(), 80u * 1024) << road;
    EXPECT_NE(body.find("output truncated: all "), std::string::npos) << road;
    EXPECT_NE(body.find("of the first 5000 matching lines are shown, and the search stopped at "
                        "its limit"),
              std::string::npos)
        << road;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
