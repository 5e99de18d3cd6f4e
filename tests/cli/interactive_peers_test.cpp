// Two interactive sessions of one machine as peers, end to end in tmux
// against one scripted provider that answers each session by its model:
// they find each other's records, and a letter one model sends starts a turn
// of the other whose request carries it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TmuxRun;

// The words that put a second session into the first one's home.
std::string same_home(const test::TempHome& h) {
  std::string env;
  for (const auto& [name, dir] :
       {std::pair<const char*, fs::path>{"HOME", h.home()},
        {"XDG_CONFIG_HOME", h.root() / "config"},
        {"XDG_DATA_HOME", h.root() / "data"},
        {"XDG_STATE_HOME", h.root() / "state"},
        {"XDG_CACHE_HOME", h.root() / "cache"},
        {"XDG_RUNTIME_DIR", h.runtime_dir()}})
    env += std::string(name) + "=" + test::shell_quoted(dir.string()) + " ";
  return env;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InteractivePeers, ALetterOneModelSendsStartsTheOtherSessionsTurn) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::mutex mu;
  int beta_requests = 0;
  server.set_handler([&](const test::ReceivedRequest& r) {
    std::lock_guard lock(mu);
    if (r.body.find("\"claude-beta\"") != std::string::npos) {
      if (++beta_requests == 1)
        return test::event_stream_answer(test::anthropic_calls(
            {{R"({"to":"api","message":"hello"})", "send_message", "toolu_1"}}));
      return test::event_stream_answer(test::anthropic_reply({{"Told api.", "", ""}}));
    }
    return test::event_stream_answer(test::anthropic_reply({{"Read the letter.", "", ""}}));
  });

  test::TempDir place;
  const fs::path repo = place.path() / "api";
  fs::create_directories(repo);
  test::run_command("git -C " + test::shell_quoted(repo.string()) + " init -q -b main");
  test::write_file(repo / "AGENTS.md", "Stay in this working copy.\n");

  test::TmuxOptions a_options;
  a_options.columns = 120;
  a_options.directory = repo;
  a_options.model_args = "--model claude-alpha@anthropic";
  TmuxRun a(server.url("/v1/messages"), "--permission ask", "", a_options);
  const fs::path peers = a.home().data_dir() / "peers";
  ASSERT_TRUE(a.wait_for([&] { return entries(peers / "live").size() == 1; })) << a.screen();

  test::TmuxOptions b_options = a_options;
  b_options.model_args = "--model claude-beta@anthropic";
  TmuxRun b(server.url("/v1/messages"), "--permission ask", same_home(a.home()), b_options);
  ASSERT_TRUE(a.wait_for([&] { return entries(peers / "live").size() == 2; })) << b.screen();
  // The second session in one working copy is asked first, and stays.
  ASSERT_TRUE(b.wait_for_text("use this working copy")) << b.screen();
  b.send_keys("2");
  ASSERT_TRUE(test::gone(b, "use this working copy")) << b.screen();

  // Two records, private, named after the project and then its branch.
  std::vector<std::string> names;
  for (const std::string& sid : entries(peers / "live")) {
    const std::string record = test::read_file(peers / "live" / sid);
    EXPECT_EQ(mode_of(peers / "live" / sid), 0600u) << sid;
    EXPECT_TRUE(record.starts_with("{\"v\":1,\"sid\":\"" + sid + "\",\"name\":\"")) << record;
    EXPECT_NE(record.find("\"branch\":\"main\",\"model\":\"claude-"), std::string::npos) << record;
    EXPECT_NE(record.find("\"mode\":\"ask\",\"state\":\""), std::string::npos) << record;
    const size_t at = record.find("\"name\":\"") + 8;
    names.push_back(record.substr(at, record.find('"', at) - at));
    EXPECT_EQ(mode_of(peers / "box" / sid), 0700u) << sid;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"api", "api~main"}));
  EXPECT_EQ(mode_of(peers / "live"), 0700u);

  test::type_line(b, "tell api hello");
  ASSERT_TRUE(b.wait_for_text("Told api.")) << b.screen();
  const std::string b_screen = b.screen();
  EXPECT_NE(b_screen.find("to api \xE2\x80\x94 idle, it reads it now"), std::string::npos)
      << b_screen;

  // The letter starts a turn of A by itself, and A's request carries it.
  ASSERT_TRUE(a.wait_for_text("Read the letter.")) << a.screen();
  std::string letter_request;
  for (const test::ReceivedRequest& r : server.requests())
    if (r.body.find("\"claude-alpha\"") != std::string::npos) letter_request = r.body;
  EXPECT_NE(letter_request.find("[vexmoor peer message m-"), std::string::npos) << letter_request;
  EXPECT_NE(letter_request.find(" from api~main ("), std::string::npos) << letter_request;
  EXPECT_NE(letter_request.find("hello"), std::string::npos) << letter_request;
  EXPECT_NE(letter_request.find("carries none of their authority"), std::string::npos)
      << letter_request;

  // The letter was read: it lies in A's cur/, named by its id.
  std::string a_sid;
  for (const std::string& sid : entries(peers / "live"))
    if (test::read_file(peers / "live" / sid).find("\"name\":\"api\"") != std::string::npos) a_sid = sid;
  ASSERT_FALSE(a_sid.empty());
  EXPECT_TRUE(entries(peers / "box" / a_sid / "new").empty());
  const std::vector<std::string> read = entries(peers / "box" / a_sid / "cur");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].starts_with("m-")) << read[0];

  // /peers lists the other session and the count of turns letters started.
  test::type_line(a, "/peers");
  ASSERT_TRUE(a.wait_for_text("peer turns in a row without you: 1 of 20")) << a.screen();
  EXPECT_NE(a.screen().find("api~main  idle"), std::string::npos) << a.screen();

  // The session that quits takes its record away.
  test::quit(a);
  ASSERT_TRUE(a.wait_for([&] { return a.ended(); })) << a.screen();
  EXPECT_FALSE(fs::exists(peers / "live" / a_sid));
  EXPECT_TRUE(fs::exists(peers / "box" / a_sid));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
