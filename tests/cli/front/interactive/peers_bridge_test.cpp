// A session inside WSL as a peer of the Windows side, end to end in tmux: a
// python3 "windows" peer keeps a leased record in the bridge root the
// environment names; the session lists it with its host and what it is doing
// while the lease runs, shows it in the sidebar, and leaves its own leased
// copy there.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TmuxRun;

// Rewrites its record every half second with a lease of eight seconds, as a
// Windows session's beat does, until it is stopped.
constexpr const char* kWindowsPeer = R"(import json,os,sys,time
d=sys.argv[1]
os.makedirs(os.path.join(d,'live'),0o700,exist_ok=True)
since=int(time.time()*1000)
while True:
  now=int(time.time()*1000)
  r={"v":1,"sid":"win-1","name":"winpeer","pid":4242,"start":0,"cwd":"C:\\Users\\u\\proj",
     "root":"C:\\Users\\u\\proj","branch":"main","model":"gpt-w","state":"busy","since":since,
     "lease":now+8000,"doing":"building the installer"}
  t=os.path.join(d,'live','.win-1.tmp')
  fd=os.open(t,os.O_WRONLY|os.O_CREAT|os.O_TRUNC,0o600)
  os.write(fd,json.dumps(r,separators=(',',':')).encode())
  os.close(fd)
  os.replace(t,os.path.join(d,'live','win-1'))
  time.sleep(0.5)
)";

std::string only_file(const fs::path& dir) {
  std::error_code ec;
  std::string name;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!name.empty()) return {};
    name = it->path().filename().string();
  }
  return name;
}

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TEST(InteractivePeersBridge, AWslSessionListsTheWindowsPeerWhileItsLeaseRuns) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("command -v python3").status != 0) GTEST_SKIP() << "python3 is missing";
  test::TempDir place;
  const fs::path bridge = place.path() / "D";
  const test::CommandResult started =
      test::run_command("python3 -c " + test::shell_quoted(kWindowsPeer) + " " +
                        test::shell_quoted(bridge.string()) + " >/dev/null 2>&1 & echo $!");
  const int python = std::atoi(started.out.c_str());
  ASSERT_GT(python, 0);
  struct Stop {
    int pid;
    ~Stop() { ::kill(pid, SIGTERM); }
  } stop{python};

  test::ScriptedHttpServer server;
  std::mutex mu;
  int requests = 0;
  server.set_handler([&](const test::ReceivedRequest&) {
    std::lock_guard lock(mu);
    // Each prompt: the model lists the agents, then says it did.
    if (++requests % 2 == 1)
      return test::event_stream_answer(test::anthropic_calls({{"{}", "list_agents", "toolu_1"}}));
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Listed."), "", ""}}));
  });
  test::TmuxOptions options;
  options.settings = "sidebar = \"on\"\n";
  TmuxRun a(server.url("/v1/messages"), "--permission ask",
            "WSL_DISTRO_NAME=x VEXMOOR_PEERS_BRIDGE=" + test::shell_quoted(bridge.string()),
            options);
  // The sidebar shows the other side's peer, busy, and what it does.
  ASSERT_TRUE(a.wait_for_text("Peers 1", 30s)) << a.screen();
  EXPECT_TRUE(a.wait_for_text("● winpeer · busy · building", 30s)) << a.screen();

  test::type_line(a, "who is there");
  ASSERT_TRUE(a.wait_for([&] { return server.requests().size() >= 2; }, 30s)) << a.screen();
  std::string listed = server.requests()[1].body;
  listed = listed.substr(listed.rfind("tool_result"));
  EXPECT_NE(listed.find("you are "), std::string::npos) << listed;
  EXPECT_NE(listed.find(", on wsl:x)"), std::string::npos) << listed;
  EXPECT_NE(listed.find("winpeer  busy"), std::string::npos) << listed;
  EXPECT_NE(listed.find("/mnt/c/Users/u/proj, main \xC2\xB7 on windows \xC2\xB7 gpt-w \xC2\xB7 #1"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("doing: building the installer"), std::string::npos) << listed;
  ASSERT_TRUE(a.wait_for_text("Listed.", 30s)) << a.screen();

  // The session's own record says its host and what it is about; its
  // leased copy in the bridge root has the Windows side's paths.
  const fs::path own_live = a.home().data_dir() / "peers" / "live";
  const std::string sid = only_file(own_live);
  ASSERT_FALSE(sid.empty());
  EXPECT_TRUE(a.wait_for(
      [&] {
        return test::read_file(own_live / sid).find(R"("doing":"who is there")") !=
               std::string::npos;
      },
      30s))
      << test::read_file(own_live / sid);
  const std::string own = test::read_file(own_live / sid);
  EXPECT_NE(own.find(R"("host":"wsl:x")"), std::string::npos) << own;
  EXPECT_EQ(own.find(R"("lease":)"), std::string::npos) << own;
  const std::string copy = test::read_file(bridge / "live" / sid);
  EXPECT_NE(copy.find(R"("cwd":"\\\\wsl.localhost\\x\\)"), std::string::npos) << copy;
  EXPECT_NE(copy.find(R"("host":"wsl:x","lease":)"), std::string::npos) << copy;
  EXPECT_TRUE(fs::exists(bridge / "wsl"));
  EXPECT_TRUE(fs::exists(bridge / "box" / sid / "new"));

  // The Windows peer stops: once its lease ran out it is listed no more.
  ::kill(python, SIGTERM);
  ASSERT_TRUE(a.wait_for([&] { return test::process_gone(std::to_string(python)); }, 30s));
  const std::string last = test::read_file(bridge / "live" / "win-1");
  const size_t at = last.find("\"lease\":");
  ASSERT_NE(at, std::string::npos) << last;
  const uint64_t lease = std::strtoull(last.c_str() + at + 8, nullptr, 10);
  ASSERT_TRUE(a.wait_for([&] { return now_ms() > lease + 100; }, 30s));
  EXPECT_TRUE(test::gone(a, "● winpeer")) << a.screen();
  test::type_line(a, "who is there now");
  ASSERT_TRUE(a.wait_for([&] { return server.requests().size() >= 4; }, 30s)) << a.screen();
  listed = server.requests()[3].body;
  listed = listed.substr(listed.rfind("tool_result"));
  EXPECT_EQ(listed.find("winpeer"), std::string::npos) << listed;
  EXPECT_NE(listed.find("no other agent session is running on this machine"), std::string::npos)
      << listed;

  // The session's end takes its copy away from the bridge root too.
  test::quit(a);
  ASSERT_TRUE(a.wait_for([&] { return a.ended(); }, 30s)) << a.screen();
  EXPECT_FALSE(fs::exists(bridge / "live" / sid));
  EXPECT_FALSE(fs::exists(own_live / sid));
}

// Puts a letter of the Windows side into the session's box in the bridge
// root, whole at once as a writer does (tmp, then new).
void post_letter(const fs::path& box, const std::string& id, uint64_t at, const std::string& text) {
  const std::string json = "{\"v\":1,\"id\":\"" + id +
                           "\",\"from\":\"winpeer\",\"sid\":\"win-1\",\"cwd\":\"C:\\\\Users\\\\u\","
                           "\"branch\":\"\",\"to\":\"\",\"at\":" +
                           std::to_string(at) + ",\"by\":\"model\",\"text\":\"" + text + "\"}";
  test::write_file(box / "tmp" / id, json);
  fs::rename(box / "tmp" / id, box / "new" / id);
}

// Letters the Windows side leaves in the bridge root reach the session: a
// fresh one shows as its row and goes to the model; one older than a day is
// put in cur unshown.
TEST(InteractivePeersBridge, TheWindowsSidesLettersArriveThroughTheBridgeRoot) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir place;
  const fs::path bridge = place.path() / "D";
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::anthropic_reply({{"Read the letter.", "", ""}}));
  });
  TmuxRun a(server.url("/v1/messages"), "--permission ask",
            "WSL_DISTRO_NAME=x VEXMOOR_PEERS_BRIDGE=" + test::shell_quoted(bridge.string()));
  const fs::path own_live = a.home().data_dir() / "peers" / "live";
  std::string sid;
  ASSERT_TRUE(a.wait_for(
      [&] {
        sid = only_file(own_live);
        return !sid.empty() && fs::is_directory(bridge / "box" / sid / "new");
      },
      30s))
      << a.screen();
  const fs::path box = bridge / "box" / sid;
  post_letter(box, "m-00000000000000a1", now_ms() - 86'400'000 - 60'000, "a day old");
  post_letter(box, "m-00000000000000b2", now_ms(), "hello from windows");

  ASSERT_TRUE(a.wait_for_text("\xE2\x97\x86 peer winpeer \xC2\xB7 hello from windows", 30s))
      << a.screen();
  ASSERT_TRUE(a.wait_for_text("Read the letter.", 30s)) << a.screen();
  ASSERT_FALSE(server.requests().empty());
  const std::string request = server.requests().back().body;
  EXPECT_NE(request.find("[vexmoor peer message m-00000000000000b2"), std::string::npos) << request;
  EXPECT_NE(request.find("hello from windows"), std::string::npos) << request;
  EXPECT_EQ(request.find("a day old"), std::string::npos) << request;
  EXPECT_TRUE(fs::exists(box / "cur" / "m-00000000000000a1"));
  EXPECT_TRUE(a.wait_for([&] { return fs::exists(box / "cur" / "m-00000000000000b2"); }, 30s));
  EXPECT_EQ(a.screen().find("a day old"), std::string::npos) << a.screen();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
