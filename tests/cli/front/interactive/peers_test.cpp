// Two interactive sessions of one machine as peers, end to end in tmux
// against one scripted provider that answers each session by its model:
// they find each other's records, and a letter one model sends starts a turn
// of the other whose request carries it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/pane_mux.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TmuxRun;

// The words that put a second session into the first one's home.
std::string same_home(const test::TempHome& h) {
  std::string env;
  for (const auto& [name, dir] : {std::pair<const char*, fs::path>{"HOME", h.home()},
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

// The working copy `api` on `main` with its AGENTS.md, made in the place,
// and the options that run session A (model alpha) in it.
test::TmuxOptions api_options(const fs::path& place) {
  const fs::path repo = place / "api";
  fs::create_directories(repo);
  test::run_command("git -C " + test::shell_quoted(repo.string()) + " init -q -b main");
  test::write_file(repo / "AGENTS.md", "Stay in this working copy.\n");
  test::TmuxOptions options;
  options.columns = 120;
  options.directory = repo;
  options.model_args = "--model claude-alpha@anthropic";
  return options;
}

// Beta's first turn sends `letter` (the arguments of send_message) and its next one says
// `told`; alpha answers every request with "Read the letter.".
void serve_one_letter(test::ScriptedHttpServer& server, std::string letter, std::string told) {
  auto beta_requests = std::make_shared<std::atomic<int>>(0);
  server.set_handler([=](const test::ReceivedRequest& r) {
    if (r.body.find("\"claude-beta\"") != std::string::npos) {
      if (++*beta_requests == 1)
        return test::event_stream_answer(
            test::anthropic_calls({{letter, "send_message", "toolu_1"}}));
      return test::event_stream_answer(test::anthropic_reply({{test::ultra_done(told), "", ""}}));
    }
    return test::event_stream_answer(test::anthropic_reply({{"Read the letter.", "", ""}}));
  });
}

TEST(InteractivePeers, ALetterOneModelSendsStartsTheOtherSessionsTurn) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  serve_one_letter(server, R"({"to":"api","message":"hello"})", "Told api.");

  test::TempDir place;
  const test::TmuxOptions a_options = api_options(place.path());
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
    if (test::read_file(peers / "live" / sid).find("\"name\":\"api\"") != std::string::npos)
      a_sid = sid;
  ASSERT_FALSE(a_sid.empty());
  EXPECT_TRUE(entries(peers / "box" / a_sid / "new").empty());
  const std::vector<std::string> read = entries(peers / "box" / a_sid / "cur");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].starts_with("m-")) << read[0];

  // /peers lists the other session and the count of turns letters started.
  // B's record turns idle a moment after its screen shows the answer.
  ASSERT_TRUE(a.wait_for([&] {
    for (const std::string& sid : entries(peers / "live")) {
      const std::string record = test::read_file(peers / "live" / sid);
      if (record.find("\"name\":\"api~main\"") != std::string::npos)
        return record.find("\"state\":\"idle\"") != std::string::npos;
    }
    return false;
  })) << b.screen();
  test::type_line(a, "/peers");
  ASSERT_TRUE(a.wait_for_text("peer turns in a row without you: 1 of 20")) << a.screen();
  EXPECT_NE(a.screen().find("api~main  idle"), std::string::npos) << a.screen();

  // The session that quits takes its record away.
  test::quit(a);
  ASSERT_TRUE(a.wait_for([&] { return a.ended(); })) << a.screen();
  EXPECT_FALSE(fs::exists(peers / "live" / a_sid));
  EXPECT_TRUE(fs::exists(peers / "box" / a_sid));
}

// A session that moved into a fresh worktree of the repository still reaches the session of
// the other checkout with `*`, as list_agents tells its model.
TEST(InteractivePeers, StarReachesTheRepositoryFromAMovedWorktree) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  serve_one_letter(server, R"({"to":"*","message":"hello all"})", "Told everyone.");

  test::TempDir place;
  const test::TmuxOptions a_options = api_options(place.path());
  test::run_command("git -C " + test::shell_quoted(a_options.directory.string()) +
                    " -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m init");
  TmuxRun a(server.url("/v1/messages"), "--permission ask", "", a_options);
  const fs::path peers = a.home().data_dir() / "peers";
  ASSERT_TRUE(a.wait_for([&] { return entries(peers / "live").size() == 1; })) << a.screen();

  test::TmuxOptions b_options = a_options;
  b_options.model_args = "--model claude-beta@anthropic";
  b_options.job_control = true;
  TmuxRun b(server.url("/v1/messages"), "--permission ask", same_home(a.home()), b_options);
  ASSERT_TRUE(b.wait_for_text("use this working copy")) << b.screen();
  b.send_keys("1");
  ASSERT_TRUE(b.wait_for([&] {
    return b.format("#{pane_current_path}").find("/wt-") != std::string::npos &&
           b.modes() == "111" && entries(peers / "live").size() == 2;
  })) << b.screen();

  test::type_line(b, "tell everyone hello");
  ASSERT_TRUE(b.wait_for_text("Told everyone.")) << b.screen();
  EXPECT_NE(b.screen().find("to api \xE2\x80\x94 idle, it reads it now"), std::string::npos)
      << b.screen();
  ASSERT_TRUE(a.wait_for_text("Read the letter.")) << a.screen();
  test::quit(b);
  test::quit(a);
}

// The live record named so in the peers root; empty while there is none.
std::string record_named(const fs::path& peers, const std::string& name) {
  for (const std::string& sid : entries(peers / "live")) {
    const std::string record = test::read_file(peers / "live" / sid);
    if (record.find("\"name\":\"" + name + "\"") != std::string::npos) return record;
  }
  return {};
}

std::string record_field(const std::string& record, const std::string& key) {
  const std::string head = "\"" + key + "\":";
  size_t at = record.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  if (record[at] == '"') return record.substr(at + 1, record.find('"', at + 1) - at - 1);
  return record.substr(at, record.find_first_of(",}", at) - at);
}

// Two sessions in one working copy `api`: A (model alpha) and B (model
// beta), each in its own mode. Alpha's first request waits until the test
// lets it go, as a slow turn does; beta answers from a queue the test fills
// before it types, and then with a plain "Done.".
struct TwoPeers {
  std::mutex mu;
  std::condition_variable cv;
  bool let_go = false;
  bool alpha_held = false;
  std::deque<std::string> beta_script;
  test::ScriptedHttpServer server;
  test::TempDir place;
  fs::path peers;
  std::unique_ptr<TmuxRun> a, b;

  TwoPeers(const std::string& a_mode, const std::string& b_mode, const std::string& settings = {},
           int columns = 120) {
    server.set_handler([this](const test::ReceivedRequest& r) {
      std::unique_lock lock(mu);
      if (r.body.find("\"claude-beta\"") != std::string::npos) {
        if (beta_script.empty())
          return test::event_stream_answer(
              test::anthropic_reply({{test::ultra_done("Done."), "", ""}}));
        std::string next = std::move(beta_script.front());
        beta_script.pop_front();
        return test::event_stream_answer(next);
      }
      if (!alpha_held && r.body.find("slow work") != std::string::npos) {
        alpha_held = true;
        cv.wait(lock, [this] { return let_go; });
        return test::event_stream_answer(
            test::anthropic_reply({{test::ultra_done("Slow work done."), "", ""}}));
      }
      return test::event_stream_answer(test::anthropic_reply({{"Read the letter.", "", ""}}));
    });
    test::TmuxOptions options = api_options(place.path());
    options.settings += settings;
    options.columns = columns;
    a = std::make_unique<TmuxRun>(server.url("/v1/messages"), "--permission " + a_mode, "",
                                  options);
    peers = a->home().data_dir() / "peers";
    // B starts once A's record is there, so that A is `api` and B is asked.
    a->wait_for([&] { return entries(peers / "live").size() == 1; }, 30s);
    options.model_args = "--model claude-beta@anthropic";
    b = std::make_unique<TmuxRun>(server.url("/v1/messages"), "--permission " + b_mode,
                                  same_home(a->home()), options);
  }
  ~TwoPeers() {
    release();
    b.reset();
    a.reset();
  }
  void release() {
    std::lock_guard lock(mu);
    let_go = true;
    cv.notify_all();
  }
  // B's model calls the tool, and the turn ends on "Done.".
  void beta_calls(const std::string& tool, const std::string& arguments) {
    std::lock_guard lock(mu);
    beta_script.push_back(test::anthropic_calls({{arguments, tool, "toolu_" + tool}}));
  }
  size_t beta_requests() {
    size_t n = 0;
    for (const test::ReceivedRequest& r : server.requests())
      n += r.body.find("\"claude-beta\"") != std::string::npos;
    return n;
  }
  // B's model is asked this and calls the queued tool: what the tool
  // answered, as B's request after the call carries it.
  std::string beta_turn(const std::string& prompt) {
    const size_t before = beta_requests();
    test::type_line(*b, prompt);
    if (!b->wait_for([&] { return beta_requests() >= before + 2; }, 30s)) return {};
    std::string body;
    for (const test::ReceivedRequest& r : server.requests())
      if (r.body.find("\"claude-beta\"") != std::string::npos) body = r.body;
    const size_t last = body.rfind("tool_result");
    // The turn ends before the next prompt goes in.
    b->wait_for([&] { return record_field(record_named(peers, "api~main"), "state") == "idle"; },
                30s);
    return last == std::string::npos ? body : body.substr(last);
  }
  bool both_listed() {
    return a->wait_for([&] { return entries(peers / "live").size() == 2; }, 30s);
  }
  // B is the second session in A's working copy: it is asked first, and stays.
  bool b_stays() {
    if (!b->wait_for_text("use this working copy", 30s)) return false;
    b->send_keys("2");
    return test::gone(*b, "use this working copy");
  }
};

// A bracketed paste of the text into the session's input line.
void paste(const TmuxRun& t, const std::string& text) {
  const auto file = t.home().root() / "paste.txt";
  test::write_file(file, text);
  t.tmux("load-buffer -b vx " + test::shell_quoted(file.string()));
  t.tmux("paste-buffer -p -r -d -b vx -t 0");
}

// The person writes to the other session with /send: the letter's row in
// A's transcript names its sender and its person, 16 KiB go and one byte
// more does not, a key is refused, and /peers name takes only a fit name.
TEST(InteractivePeers, ThePersonsLettersShowAsRowsWithinTheirLimits) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoPeers p("ask", "ask", {}, 140);
  ASSERT_TRUE(p.both_listed()) << p.b->screen();
  ASSERT_TRUE(p.b_stays()) << p.b->screen();

  test::type_line(*p.b, "/send api hello from b");
  ASSERT_TRUE(p.b->wait_for_text("\xE2\x8A\xA0 \xE2\x86\x92 sent m-", 30s)) << p.b->screen();
  EXPECT_NE(p.b->screen().find(" to api \xE2\x80\x94 idle, it reads it now"), std::string::npos)
      << p.b->screen();
  ASSERT_TRUE(
      p.a->wait_for_text("\xE2\x97\x86 peer api~main (its person) \xC2\xB7 hello from b", 30s))
      << p.a->screen();
  ASSERT_TRUE(p.a->wait_for_text("Read the letter.", 30s)) << p.a->screen();

  test::type_line(*p.b, "/send api -----BEGIN RSA PRIVATE KEY----- MIIE");
  ASSERT_TRUE(
      p.b->wait_for_text("\xE2\x8A\xA0 not sent: it contains what looks like a credential", 30s))
      << p.b->screen();

  p.b->send_keys("-l '/send api '");
  paste(*p.b, std::string(16384, 'x'));
  ASSERT_TRUE(p.b->wait_for_text("[paste #1", 30s)) << p.b->screen();
  p.b->send_keys("Enter");
  // The second row of A's, its line cut with "…" (the row folds at the gap).
  ASSERT_TRUE(p.a->wait_for(
      [&] {
        const std::string screen = p.a->screen();
        const size_t second = screen.rfind("\xE2\x97\x86 peer api~main (its person) \xC2\xB7");
        return second != std::string::npos && second != screen.find("\xE2\x97\x86 peer") &&
               screen.find("xxxx\xE2\x80\xA6", second) != std::string::npos;
      },
      30s))
      << p.a->screen();
  p.b->send_keys("-l '/send api '");
  paste(*p.b, std::string(16385, 'x'));
  ASSERT_TRUE(p.b->wait_for_text("[paste #", 30s)) << p.b->screen();
  p.b->send_keys("Enter");
  ASSERT_TRUE(p.b->wait_for_text(
      "\xE2\x8A\xA0 not sent: 16 KiB is over the 16 KiB a message may hold", 30s))
      << p.b->screen();

  // Nothing held: letting in still answers, with what waits (nothing).
  test::type_line(*p.b, "/peers let");
  ASSERT_TRUE(p.b->wait_for_text("\xE2\x8A\xA0 0 let in", 30s)) << p.b->screen();

  test::type_line(*p.b, "/peers name Bad");
  ASSERT_TRUE(
      p.b->wait_for_text("\xC2\xAB"
                         "Bad\xC2\xBB is not a name: 1 to 32 of a-z, 0-9, dot, dash, underscore",
                         30s))
      << p.b->screen();
  test::type_line(*p.b, "/peers name api");
  ASSERT_TRUE(
      p.b->wait_for_text("another running session is called \xC2\xAB"
                         "api\xC2\xBB",
                         30s))
      << p.b->screen();
  test::type_line(*p.b, "/peers name beta~1");
  ASSERT_TRUE(
      p.b->wait_for_text("this session is \xC2\xAB"
                         "beta~1\xC2\xBB to its peers",
                         30s))
      << p.b->screen();
  EXPECT_TRUE(p.a->wait_for([&] { return !record_named(p.peers, "beta~1").empty(); }, 30s));
}

// A's record says busy while its turn runs and idle after it; B's
// list_agents says the same. Killed, A is "not running" to B, its record
// goes, and a letter to it waits in its box for its resume.
TEST(InteractivePeers, ListAgentsFollowsAPeersTurnAndItsDeath) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoPeers p("ask", "ask");
  ASSERT_TRUE(p.both_listed()) << p.b->screen();
  ASSERT_TRUE(p.b_stays()) << p.b->screen();

  test::type_line(*p.a, "slow work");
  ASSERT_TRUE(p.a->wait_for(
      [&] { return record_field(record_named(p.peers, "api"), "state") == "busy"; }, 30s))
      << record_named(p.peers, "api");
  p.beta_calls("list_agents", "{}");
  std::string listed = p.beta_turn("who is there now");
  EXPECT_NE(listed.find("api  busy"), std::string::npos) << listed;

  p.release();
  ASSERT_TRUE(p.a->wait_for_text("Slow work done.", 30s)) << p.a->screen();
  ASSERT_TRUE(p.a->wait_for(
      [&] { return record_field(record_named(p.peers, "api"), "state") == "idle"; }, 30s))
      << record_named(p.peers, "api");
  p.beta_calls("list_agents", "{}");
  listed = p.beta_turn("who is there after");
  EXPECT_NE(listed.find("api  idle"), std::string::npos) << listed;

  const std::string a_record = record_named(p.peers, "api");
  const std::string a_sid = record_field(a_record, "sid");
  const std::string pid = record_field(a_record, "pid");
  ASSERT_FALSE(pid.empty()) << a_record;
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  ASSERT_TRUE(p.a->wait_for([&] { return test::process_gone(pid); }, 30s));
  // B's own refresh may clear the record first; listing clears it at the latest.
  p.beta_calls("list_agents", "{}");
  listed = p.beta_turn("who is there at last");
  EXPECT_NE(listed.find("api  not running \xC2\xB7 #"), std::string::npos) << listed;
  EXPECT_FALSE(fs::exists(p.peers / "live" / a_sid));

  p.beta_calls("send_message", R"({"to":"api","message":"are you there"})");
  const std::string answer = p.beta_turn("write to api");
  EXPECT_NE(answer.find(" to api \xE2\x80\x94 not running, kept 24 h for when it is resumed"),
            std::string::npos)
      << answer;
  EXPECT_EQ(entries(p.peers / "box" / a_sid / "new").size(), 1u);

  // The name of the dead session is free for the next one in the project.
  test::TmuxOptions c_options;
  c_options.columns = 120;
  c_options.directory = p.place.path() / "api";
  c_options.model_args = "--model claude-alpha@anthropic";
  TmuxRun c(p.server.url("/v1/messages"), "--permission ask", same_home(p.a->home()), c_options);
  EXPECT_TRUE(c.wait_for(
      [&] {
        const std::string record = record_named(p.peers, "api");
        return !record.empty() && record_field(record, "sid") != a_sid;
      },
      30s))
      << c.screen();
  // C ends as a person ends a session: it keeps its name for the day too, so
  // the name now stands for two stopped sessions and a letter asks which.
  const std::string c_sid = record_field(record_named(p.peers, "api"), "sid");
  test::quit(c);
  ASSERT_TRUE(c.wait_for([&] { return c.ended(); }, 30s)) << c.screen();
  EXPECT_TRUE(fs::exists(p.peers / "box" / c_sid / "name"));
  test::type_line(*p.b, "/send api still there?");
  EXPECT_TRUE(p.b->wait_for_text("«api» names 2 sessions", 30s)) << p.b->screen();
  EXPECT_EQ(entries(p.peers / "box" / a_sid / "new").size(), 1u);
  EXPECT_TRUE(entries(p.peers / "box" / c_sid / "new").empty());
}

// A letter from a session in a stricter mode waits for the person of the
// session it goes to: the sender hears it is held, and /peers let takes it in.
TEST(InteractivePeers, ALetterFromAStricterSessionWaitsForThePerson) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoPeers p("auto", "ask");
  ASSERT_TRUE(p.both_listed()) << p.b->screen();
  ASSERT_TRUE(p.b_stays()) << p.b->screen();

  p.beta_calls("send_message", R"({"to":"api","message":"hello"})");
  const std::string answer = p.beta_turn("tell api hello");
  EXPECT_NE(answer.find("held m-"), std::string::npos) << answer;
  EXPECT_NE(answer.find(" for api's person to approve: api runs in auto and you in ask; do not "
                        "resend"),
            std::string::npos)
      << answer;

  ASSERT_TRUE(p.a->wait_for_text("/peers let", 30s)) << p.a->screen();
  for (const test::ReceivedRequest& r : p.server.requests())
    EXPECT_EQ(r.body.find("\"claude-alpha\""), std::string::npos) << "A started a turn by itself";
  test::type_line(*p.a, "/peers let");
  ASSERT_TRUE(p.a->wait_for_text("Read the letter.", 30s)) << p.a->screen();
  std::string letter_request;
  for (const test::ReceivedRequest& r : p.server.requests())
    if (r.body.find("\"claude-alpha\"") != std::string::npos) letter_request = r.body;
  EXPECT_NE(letter_request.find("[vexmoor peer message m-"), std::string::npos) << letter_request;
  EXPECT_NE(letter_request.find("hello"), std::string::npos) << letter_request;
}

// Both in yolo, each model answers every letter with one: letters start
// turns back and forth until a session has had `peer_turns` in a row without
// its person and lets the next letter wait; the person's next words start a
// new row. (Five here: at the default twenty the twenty letters a session may
// send another in ten minutes run out at the same moment.)
TEST(InteractivePeers, PeerTurnsInARowStopAtTheCeilingUntilThePersonTypes) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TwoPeers p("yolo", "yolo", "peer_turns = 5\n");
  ASSERT_TRUE(p.both_listed()) << p.b->screen();
  ASSERT_TRUE(p.b_stays()) << p.b->screen();
  p.server.set_handler([](const test::ReceivedRequest& r) {
    // What the step reads anew: all after the last tool result. A letter (or
    // the first words) is answered with one letter; the person's "go on" and
    // the test's own letter are only acknowledged.
    // The tool list after the messages is no one's words: its descriptions say "go on" too.
    const std::string_view said = std::string_view(r.body).substr(0, r.body.find("\"tools\":"));
    const size_t result = said.rfind("\"tool_result\"");
    const std::string_view fresh = result == std::string::npos ? said : said.substr(result);
    if (fresh.find("go on") != std::string_view::npos ||
        fresh.find("one more") != std::string_view::npos)
      return test::event_stream_answer(
          test::anthropic_reply({{test::ultra_done("Quiet."), "", ""}}));
    if (fresh.find("[vexmoor peer message") != std::string_view::npos ||
        fresh.find("tell api hello") != std::string_view::npos) {
      const bool alpha = r.body.find("\"claude-alpha\"") != std::string::npos;
      return test::event_stream_answer(test::anthropic_calls(
          {{alpha ? R"({"to":"api~main","message":"ping"})" : R"({"to":"api","message":"pong"})",
            "send_message", "toolu_1"}}));
    }
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Answered."), "", ""}}));
  });
  test::type_line(*p.b, "tell api hello");
  // The session a letter reaches at its ceiling lets it wait. (A letter
  // that comes while a turn runs joins that turn, so which side that is
  // depends on the timing.)
  TmuxRun* capped = nullptr;
  ASSERT_TRUE(p.a->wait_for(
      [&] {
        for (TmuxRun* t : {p.a.get(), p.b.get()})
          if (t->screen().find("letters wait for your message") != std::string::npos) capped = t;
        return capped != nullptr;
      },
      60s))
      << p.a->screen() << p.b->screen();
  // The command and its Enter in one write: typing is the person's input, and a letter that
  // waits starts its turn at the next look at the box once the person has typed.
  capped->send_keys("-l " + test::shell_quoted("/peers\r"));
  ASSERT_TRUE(capped->wait_for_text("peer turns in a row without you: 5 of 5", 30s))
      << capped->screen();

  // Its person speaks; the next letter then starts a turn again, the first
  // of a new row.
  const size_t before = p.server.requests().size();
  test::type_line(*capped, "go on");
  ASSERT_TRUE(capped->wait_for_text("Quiet.", 30s)) << capped->screen();
  const std::string name = capped == p.a.get() ? "api" : "api~main";
  const std::string other = capped == p.a.get() ? "api~main" : "api";
  ASSERT_TRUE(capped->wait_for(
      [&] { return record_field(record_named(p.peers, name), "state") == "idle"; }, 30s));
  const std::string to = record_field(record_named(p.peers, name), "sid");
  const std::string from = record_field(record_named(p.peers, other), "sid");
  const fs::path box = p.peers / "box" / to;
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  test::write_file(box / "tmp" / "m-00000000000000aa",
                   R"({"v":1,"id":"m-00000000000000aa","from":")" + other + R"(","sid":")" + from +
                       R"(","cwd":"","branch":"","to":")" + to + R"(","at":)" +
                       std::to_string(at.count()) + R"(,"by":"model","text":"one more"})");
  fs::rename(box / "tmp" / "m-00000000000000aa", box / "new" / "m-00000000000000aa");
  ASSERT_TRUE(capped->wait_for(
      [&] {
        const std::vector<test::ReceivedRequest> all = p.server.requests();
        for (size_t i = before; i < all.size(); ++i)
          if (all[i].body.find("one more") != std::string::npos) return true;
        return false;
      },
      30s))
      << capped->screen();
  test::type_line(*capped, "/peers");
  ASSERT_TRUE(capped->wait_for_text("peer turns in a row without you: 1 of 5", 30s))
      << capped->screen();
}

// The one live record of the run's home; empty while there is none.
std::string own_record(const TmuxRun& t) {
  const fs::path live = t.home().data_dir() / "peers" / "live";
  const std::vector<std::string> sids = entries(live);
  return sids.size() == 1 ? test::read_file(live / sids[0]) : std::string();
}

// A turn that waits a moment and then asks to run a command, and its end.
void push_asking_turn(test::ScriptedHttpServer& server) {
  auto slow = test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"touch made"})", "bash", "toolu_1"}}));
  slow.first_byte_delay = 3s;
  server.push(slow);
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Made it."), "", ""}})));
}

// Inside a multiplexer's pane: the pane hears which session runs, that it
// works, that it waits for the person's decision and that it rests; the
// session's peer record follows the same states; /quit releases the pane.
TEST(InteractivePeers, ThePaneAndTheRecordFollowTheSessionsState) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("command -v python3").status != 0) GTEST_SKIP() << "python3 is missing";
  test::PaneMultiplexer mux;
  ASSERT_TRUE(mux.listening());
  test::ScriptedHttpServer server;
  push_asking_turn(server);
  test::TmuxOptions options;
  options.columns = 120;
  TmuxRun t(
      server.url("/v1/messages"), "--permission ask",
      "ZARBO_ENV=' 1 ' ZARBO_SOCKET_PATH=" + test::shell_quoted(mux.socket()) + " ZARBO_PANE_ID=%7",
      options);
  std::vector<std::string> lines = mux.wait_lines(2);
  ASSERT_EQ(lines.size(), 2u) << t.screen();
  const std::string head =
      R"("params":{"pane_id":"%7","source":"zarbo:vexmoor","agent":"vexmoor",)";
  const std::string opening = R"({"id":"zarbo:vexmoor:1","method":"pane.report_agent_session",)" +
                              head + R"("seq":1,"agent_session_id":")";
  ASSERT_TRUE(lines[0].starts_with(opening)) << lines[0];
  const std::string id =
      lines[0].substr(opening.size(), lines[0].find('"', opening.size()) - opening.size());
  EXPECT_FALSE(id.empty());
  EXPECT_TRUE(lines[0].ends_with(R"(","session_start_source":"startup"}})")) << lines[0];
  EXPECT_EQ(lines[1], R"({"id":"zarbo:vexmoor:2","method":"pane.report_agent",)" + head +
                          R"("seq":2,"state":"idle","agent_session_id":")" + id + R"("}})");

  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  test::type_line(t, "make the file");
  // Working while the answer is on its way: the pane and the record say so.
  EXPECT_TRUE(t.wait_for([&] {
    return own_record(t).find(R"("state":"busy")") != std::string::npos;
  })) << own_record(t);
  ASSERT_TRUE(t.wait_for_text("deny (Esc)")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] {
    return own_record(t).find(R"("state":"blocked")") != std::string::npos;
  })) << own_record(t);
  lines = mux.wait_lines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find(R"("seq":3,"state":"working","agent_session_id":")" + id),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find(R"("seq":4,"state":"blocked","message":"awaiting your decision",)"),
            std::string::npos)
      << lines[3];
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for_text("Made it.")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] {
    return own_record(t).find(R"("state":"idle")") != std::string::npos;
  })) << own_record(t);
  lines = mux.wait_lines(6);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_NE(lines.back().find(R"("state":"idle")"), std::string::npos) << lines.back();

  // /new: the pane hears of the new session, and the record moves to its sid.
  test::type_line(t, "/new");
  ASSERT_TRUE(t.wait_for_text("started afresh")) << t.screen();
  lines = mux.wait_lines(8);
  ASSERT_GE(lines.size(), 8u);
  const std::string renewed = R"("seq":7,"agent_session_id":")";
  const size_t at = lines[6].find(renewed);
  ASSERT_NE(at, std::string::npos) << lines[6];
  const std::string new_id = lines[6].substr(
      at + renewed.size(), lines[6].find('"', at + renewed.size()) - at - renewed.size());
  EXPECT_NE(new_id, id);
  EXPECT_TRUE(lines[6].ends_with(R"(","session_start_source":"new"}})")) << lines[6];
  EXPECT_NE(lines[7].find(R"("seq":8,"state":"idle","agent_session_id":")" + new_id),
            std::string::npos)
      << lines[7];
  EXPECT_TRUE(t.wait_for([&] {
    return own_record(t).find("-" + new_id + R"(",)") != std::string::npos;
  })) << own_record(t);

  test::type_line(t, "/quit");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  lines = mux.wait_lines(lines.size() + 1);
  EXPECT_EQ(lines.back(), R"({"id":"zarbo:vexmoor:)" + std::to_string(lines.size()) +
                              R"(","method":"pane.release_agent",)" + head + R"("seq":)" +
                              std::to_string(lines.size()) + "}}");
  EXPECT_EQ(own_record(t), "");
}

// The model's question waits for the person: the pane reads blocked,
// awaiting an answer, and so does the record, until the answer goes back.
TEST(InteractivePeers, ThePaneAndTheRecordWaitForTheAnswerToAQuestion) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("command -v python3").status != 0) GTEST_SKIP() << "python3 is missing";
  test::PaneMultiplexer mux;
  ASSERT_TRUE(mux.listening());
  test::ScriptedHttpServer server;
  const std::string ask =
      R"({"questions":[{"question":"Which colour?","header":"Colour","options":[)"
      R"({"label":"red","description":"warm"},{"label":"blue","description":"cool"}],"multiSelect":false}]})";
  server.push(test::event_stream_answer(test::anthropic_calls({{ask, "question", "call_q"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Blue it is."), "", ""}})));
  test::TmuxOptions options;
  options.columns = 120;
  TmuxRun t(
      server.url("/v1/messages"), "--permission auto",
      "ZARBO_ENV=1 ZARBO_SOCKET_PATH=" + test::shell_quoted(mux.socket()) + " ZARBO_PANE_ID=%7",
      options);
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  test::type_line(t, "ask me");
  ASSERT_TRUE(t.wait_for_text("Which colour?")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] {
    return own_record(t).find(R"("state":"blocked")") != std::string::npos;
  })) << own_record(t);
  // The session, idle, working, then the wait.
  std::vector<std::string> lines = mux.wait_lines(4);
  ASSERT_EQ(lines.size(), 4u) << t.screen();
  EXPECT_NE(lines[3].find(R"("state":"blocked","message":"awaiting your answer")"),
            std::string::npos)
      << lines[3];
  t.send_keys("2");  // the one question's answer goes back at once
  ASSERT_TRUE(t.wait_for_text("Blue it is.")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] {
    return own_record(t).find(R"("state":"idle")") != std::string::npos;
  })) << own_record(t);
  // The wait ends: the pane rests again (the working in between may pass unseen).
  EXPECT_TRUE(t.wait_for([&] {
    lines = mux.wait_lines(5);
    return lines.size() >= 5 && lines.back().find(R"("state":"idle")") != std::string::npos;
  })) << (lines.empty() ? "" : lines.back());
  test::type_line(t, "/quit");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
}

// No multiplexer listens, or its path is too long for a socket: the record
// still follows the session, and /quit ends it without waiting on the pane.
TEST(InteractivePeers, WithoutAMultiplexerTheRecordStillFollowsAndQuitIsQuick) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  for (const std::string& path :
       {(dir.path() / "none.sock").string(), (dir.path() / std::string(104, 'z')).string()}) {
    test::ScriptedHttpServer server;
    push_asking_turn(server);
    TmuxRun t(server.url("/v1/messages"), "--permission ask",
              "ZARBO_ENV=1 ZARBO_SOCKET_PATH=" + test::shell_quoted(path) + " ZARBO_PANE_ID=%7");
    ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
    test::type_line(t, "make the file");
    EXPECT_TRUE(t.wait_for([&] {
      return own_record(t).find(R"("state":"busy")") != std::string::npos;
    })) << own_record(t);
    ASSERT_TRUE(t.wait_for_text("deny (Esc)")) << t.screen();
    t.send_keys("1");
    ASSERT_TRUE(t.wait_for_text("Made it.")) << t.screen();
    const auto asked = std::chrono::steady_clock::now();
    test::type_line(t, "/quit");
    ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
    // Generous for a loaded machine: a pane that held the end would cost
    // half a second per line it failed to send.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << path;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
