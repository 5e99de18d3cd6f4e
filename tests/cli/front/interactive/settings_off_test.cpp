// A setting turned off does nothing of its feature, on each road and at each moment it
// reaches: the real program against the scripted Anthropic provider on 127.0.0.1, in print
// mode, as JSON lines, over JSON-RPC, continued with -c, as a task child, and in tmux at start
// and after settings.toml changed under the running session. Each row runs twice, once with a value
// that works the feature (so the row can see it act) and once with the value that turns it
// off; the provider's request log and the screen are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/gh_rig.h"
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

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

test::ScriptedAnswer says(const std::string& text) {
  return test::event_stream_answer(test::anthropic_reply({{text, "", ""}}));
}

test::ScriptedAnswer calls(const std::string& args, const std::string& tool,
                           const std::string& id) {
  return test::event_stream_answer(test::anthropic_calls({{args, tool, id}}));
}

bool any_request_has(const test::ScriptedHttpServer& server, std::string_view part) {
  for (const test::ReceivedRequest& r : server.requests())
    if (has(r.body, part)) return true;
  return false;
}

// Another program's write of settings.toml: the whole text at once, as editors save.
void replace_settings(const TmuxRun& t, const std::string& text) {
  const fs::path file = t.home().config_dir() / "settings.toml";
  test::write_file(file.string() + ".new", text);
  fs::rename(file.string() + ".new", file);
}

// Waits until the session has read settings.toml again: /peers and the status line read
// the settings in force, but no screen names every key, so the flash of a followed change
// is the sign.
bool followed(const TmuxRun& t) {
  return t.wait_for_text("settings.toml was changed outside this session", 30s);
}

// Remembered facts: the global store holds one fact for each of two messages.
constexpr std::string_view kMuslFact = "link statically against musl-gcc";
constexpr std::string_view kDockerFact = "push the image to the private registry";

const std::string kFacts =
    R"({"k":"build.musl","r":1,"t":"link statically against musl-gcc","s":"person","at":1000})"
    "\n"
    R"({"k":"deploy.docker","r":1,"t":"push the image to the private registry","s":"person","at":1000})"
    "\n";

// A request of an `explore` subagent: one task alone goes to that type, never to `general`.
bool is_child(const test::ReceivedRequest& r) {
  return has(r.body, "You are a scout over the code");
}

// One print-mode run in its own home and project under `settings`.
struct PrintRun {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  explicit PrintRun(const std::string& settings) {
    test::write_file(home.config_dir() / "settings.toml", settings);
    test::write_file(home.config_dir() / "memory.jsonl", kFacts);
  }
  test::CommandResult run(const std::string& args) {
    return test::run_command("cd " + test::shell_quoted(project.path().string()) +
                             " && ANTHROPIC_API_KEY=sk-test " +
                             test::shell_quoted(test::program_path()) +
                             " --model claude-opus-5@anthropic --permission yolo --url " +
                             test::shell_quoted(server.url("/v1/messages")) + " " + args + " 2>&1");
  }
};

// memory_recall: the facts matching the message go out with it.
// The words of a run on `road` ("-p", "--json" or "--rpc") with one message.
std::string road_args(const std::string& road, const std::string& message) {
  if (road != "--rpc") return road + " '" + message + "'";
  return "--rpc 2>&1 <<'END'\n"
         R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":")" +
         message + "\"}}\nEND\n";
}

bool recall_in_print(const std::string& settings, const std::string& road) {
  PrintRun p(settings);
  p.server.set_handler([](const test::ReceivedRequest&) { return says("Noted."); });
  const auto r = p.run(road_args(road, "how do we build with musl"));
  EXPECT_EQ(r.status, 0) << r.out;
  return any_request_has(p.server, kMuslFact);
}

// The first run under the default, the continued one under `settings`: the fact that matches
// only the second message goes out with it or not.
bool recall_after_continue(const std::string& settings) {
  PrintRun p("");
  p.server.set_handler([](const test::ReceivedRequest&) { return says("Noted."); });
  EXPECT_EQ(p.run("-p 'how do we build with musl'").status, 0);
  EXPECT_TRUE(any_request_has(p.server, kMuslFact));
  test::write_file(p.home.config_dir() / "settings.toml", settings);
  const auto r = p.run("-c -p 'and how do we deploy with docker'");
  EXPECT_EQ(r.status, 0) << r.out;
  return any_request_has(p.server, kDockerFact);
}

// A task child's own request: its prompt names the fact.
bool recall_in_child(const std::string& settings) {
  PrintRun p(settings);
  // Two parts in one batch: a `general` subagent searches the facts, as the session does.
  p.server.set_handler([](const test::ReceivedRequest& r) {
    if (has(r.body, "You are a subagent")) return says("Child done.");
    if (has(r.body, "toolu_2")) return says("All answered.");
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"description":"musl","prompt":"find how we build with musl"})", "task", "toolu_1"},
         {R"({"description":"docs","prompt":"read the docs folder"})", "task", "toolu_2"}}));
  });
  const auto r = p.run("-p 'hand it to subagents'");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const test::ReceivedRequest& req : p.server.requests())
    if (has(req.body, "You are a subagent") && has(req.body, kMuslFact)) return true;
  return false;
}

bool recall_in_interface(const std::string& settings) {
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) { return says(test::ultra_done("Noted.")); });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\n" + settings;
  options.config_files = {{"memory.jsonl", kFacts}};
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  EXPECT_TRUE(t.wait_for_text("· ready", 30s)) << t.screen();
  test::type_line(t, "how do we build with musl");
  EXPECT_TRUE(t.wait_for_text("Noted.", 30s)) << t.screen();
  const bool acted = any_request_has(server, kMuslFact);
  test::quit(t);
  return acted;
}

// subagent_idle: a child whose provider stays silent for 2.5 s is stopped as idle.
test::ScriptedAnswer idle_provider(const test::ReceivedRequest& r, bool final_marker) {
  if (is_child(r)) {
    test::ScriptedAnswer late = says("Late but whole.");
    late.first_byte_delay = 2500ms;
    return late;
  }
  if (has(r.body, "toolu_1")) {
    const std::string done = "All answered.";
    return says(final_marker ? test::ultra_done(done) : done);
  }
  return calls(R"({"description":"slow job","subagent_type":"explore","prompt":"slow job"})",
               "task", "toolu_1");
}

bool idle_stop_in_print(const std::string& settings, const std::string& road) {
  PrintRun p(settings);
  p.server.set_handler([](const test::ReceivedRequest& r) { return idle_provider(r, false); });
  const auto r = p.run(road_args(road, "hand it to a subagent"));
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string last = p.server.requests().empty() ? "" : p.server.requests().back().body;
  EXPECT_TRUE(has(last, "no tokens for") || has(last, "Late but whole.")) << last;
  return has(last, "no tokens for");
}

// The session starts with a two-second idle limit; the file then says `settings`.
bool idle_stop_after_reload(const std::string& settings) {
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) { return idle_provider(r, true); });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nsubagent_idle = 2\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "", options);
  EXPECT_TRUE(t.wait_for_text("· ready", 30s)) << t.screen();
  replace_settings(t, "sidebar = \"off\"\n" + settings);
  EXPECT_TRUE(followed(t)) << t.screen();
  test::type_line(t, "hand it to a subagent");
  EXPECT_TRUE(t.wait_for_text("All answered.", 30s)) << t.screen();
  const std::string last = server.requests().back().body;
  test::quit(t);
  return has(last, "no tokens for");
}

// peer_turns: a letter from another session of the machine, dropped into this session's
// mailbox as a sender does, starts a turn by itself.
void drop_letter(const TmuxRun& t, const std::string& id, const std::string& text) {
  const fs::path live = t.home().data_dir() / "peers" / "live";
  // The record itself, not a copy being written beside it.
  std::string sid;
  EXPECT_TRUE(t.wait_for(
      [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(live, ec))
          if (!entry.path().filename().string().starts_with("."))
            sid = entry.path().filename().string();
        return !sid.empty();
      },
      30s))
      << t.screen();
  const fs::path box = t.home().data_dir() / "peers" / "box" / sid;
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  test::write_file(box / "tmp" / id,
                   R"({"v":1,"id":")" + id +
                       R"(","from":"other","sid":"s-00000000","cwd":"","branch":"","to":")" + sid +
                       R"(","at":)" + std::to_string(at.count()) + R"(,"by":"model","text":")" +
                       text + R"("})");
  // The session makes its mailbox's folders as it starts; a slow start may not have yet.
  EXPECT_TRUE(t.wait_for([&] { return fs::is_directory(box / "new"); }, 30s)) << t.screen();
  fs::rename(box / "tmp" / id, box / "new" / id);
}

bool letter_turn(const TmuxRun& t, const test::ScriptedHttpServer& server,
                 const std::string& text) {
  bool acted = false;
  EXPECT_TRUE(t.wait_for(
      [&] {
        acted = any_request_has(server, text);
        return acted || has(t.screen(), "letters wait for your message");
      },
      30s))
      << t.screen();
  return acted;
}

std::unique_ptr<TmuxRun> peer_session(test::ScriptedHttpServer& server,
                                      const std::string& settings) {
  server.set_handler([](const test::ReceivedRequest&) { return says(test::ultra_done("Read.")); });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\n" + settings;
  auto t = std::make_unique<TmuxRun>(server.url("/v1/messages"), "--permission ask", "", options);
  EXPECT_TRUE(t->wait_for_text("· ready", 30s)) << t->screen();
  EXPECT_TRUE(t->wait_for([&] {
    std::error_code ec;
    return !fs::is_empty(t->home().data_dir() / "peers" / "live", ec) && !ec;
  }));
  return t;
}

bool peer_turn_at_start(const std::string& settings) {
  test::ScriptedHttpServer server;
  const std::unique_ptr<TmuxRun> t = peer_session(server, settings);
  drop_letter(*t, "m-00000000000000a1", "first letter");
  const bool acted = letter_turn(*t, server, "first letter");
  test::quit(*t);
  return acted;
}

// The session starts without a ceiling; a letter starts its turn, then the file says
// `settings` and the next letter comes.
bool peer_turn_after_reload(const std::string& settings) {
  test::ScriptedHttpServer server;
  const std::unique_ptr<TmuxRun> t = peer_session(server, "");
  drop_letter(*t, "m-00000000000000b1", "first letter");
  EXPECT_TRUE(letter_turn(*t, server, "first letter")) << t->screen();
  EXPECT_TRUE(t->wait_for_text("Read.", 30s)) << t->screen();
  replace_settings(*t, "sidebar = \"off\"\n" + settings);
  EXPECT_TRUE(followed(*t)) << t->screen();
  drop_letter(*t, "m-00000000000000b2", "second letter");
  const bool acted = letter_turn(*t, server, "second letter");
  test::quit(*t);
  return acted;
}

// jobs_keep: an ended job the model has read leaves by itself; asked for later, the model
// hears that it was removed.
bool job_leaves(const std::string& settings) {
  test::ScriptedHttpServer server;
  server.push(calls(R"({"command":"echo bye"})", "job_start", "toolu_1"));
  server.push(calls(R"({"id":1,"wait_ms":20000,"until":"end"})", "job_output", "toolu_2"));
  server.push(says(test::ultra_done("Read it.")));
  server.push(calls(R"({"id":1})", "job_output", "toolu_3"));
  server.push(says(test::ultra_done("Asked again.")));
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\n" + settings;
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "", options);
  EXPECT_TRUE(t.wait_for_text("· ready", 30s)) << t.screen();
  test::type_line(t, "start the job and read it");
  EXPECT_TRUE(t.wait_for_text("Read it.", 30s)) << t.screen();
  // Twice the one second the working value keeps it.
  std::this_thread::sleep_for(2s);
  test::type_line(t, "read the job again");
  EXPECT_TRUE(t.wait_for_text("Asked again.", 30s)) << t.screen();
  const std::string last = server.requests().back().body;
  EXPECT_TRUE(has(last, "toolu_3")) << last;
  test::quit(t);
  return has(last, "job 1 was removed after it ended (jobs_keep)");
}

// goal_turns, goal_minutes, goal_dollars: a new goal starts with the settings' ceilings, which
// its first message names; a judge finds it met after that one turn.
constexpr std::string_view kCeilingNamed = "You have up to ";
constexpr std::string_view kNoCeiling = "There is no ceiling on the turns";

test::ScriptedAnswer goal_provider(const test::ReceivedRequest& r, bool ultra) {
  if (has(r.body, "<untrusted_objective>"))
    return says(
        R"({"verdict":"met","audit":[{"req":"done","evidence":"the check passed"}],"reason":"it holds"})");
  // The interface's ultra cycle plans the goal first: one step that checks nothing.
  const std::string newest =
      r.body.substr(std::min(r.body.rfind("\"role\":\"user\""), r.body.size()));
  if (has(newest, "Answer with the corrected workflow file only")) return says("KEEP");
  if (has(newest, "Plan the workflow that reaches this goal") ||
      has(newest, "Plan the repair workflow"))
    return says("```\n## look\nkind: check\ncommand: true\n```");
  const std::string done = "All green.\nGOAL: done";
  return says(ultra ? test::ultra_done(done) : done);
}

bool ceiling_in_print(const std::string& settings, const std::string& mode) {
  PrintRun p(settings);
  p.server.set_handler([](const test::ReceivedRequest& r) { return goal_provider(r, false); });
  const auto r = p.run(mode + " --goal 'tests pass'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(any_request_has(p.server, kCeilingNamed) || any_request_has(p.server, kNoCeiling))
      << r.out;
  return any_request_has(p.server, kCeilingNamed);
}

// The goal's header names the ceilings it starts with.
bool ceiling_in_interface(const std::string& settings) {
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) { return goal_provider(r, true); });
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\n" + settings;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  EXPECT_TRUE(t.wait_for_text("· ready", 30s)) << t.screen();
  test::type_line(t, "/goal tests pass");
  EXPECT_TRUE(t.wait_for_text("◎ goal · ", 30s)) << t.screen();
  const std::string screen = t.screen();
  const size_t at = screen.find("◎ goal · ");
  const std::string header = screen.substr(at, screen.find('\n', at) - at);
  EXPECT_TRUE(has(header, "30 min") || has(header, "no ceiling")) << header;
  // The ultra cycle goes on planning: the session ends with the tmux server.
  return !has(header, "no ceiling");
}

// checks_poll: while a check of the branch's pull request runs, GitHub is asked again by
// itself (a scripted `gh` on PATH logs each question).
bool checks_asked_again(const std::string& settings) {
  const std::string answer =
      R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":7,"title":"Fix","state":"OPEN",)"
      R"("headRefName":"main","headRefOid":"x","commits":{"nodes":[{"commit":{"statusCheckRollup":)"
      R"({"contexts":{"nodes":[{"name":"build","status":"IN_PROGRESS","conclusion":null}]}}}}]}}]}}}})";
  test_git::GhRig rig("{\"graphql\":[{\"stdout\":\"" + test_git::json_text(answer) + "\"}]}");
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.settings = "sidebar = \"on\"\n" + settings;
  options.directory = rig.repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  EXPECT_TRUE(t.wait_for_text("#7 · ◐ checks 0/1", 30s)) << t.screen();
  // At a one-second base wait the second question comes a second after the first.
  const bool acted = t.wait_for([&] { return rig.runs().size() >= 2; }, 3s);
  test::quit(t);
  return acted;
}

TEST(OffMeansOff, ASettingTurnedOffDoesNothingOfItsFeature) {
  const bool tmux = test::have_tmux();
  struct Row {
    std::string setting;
    std::string road;
    std::string on;   // a value under which the feature works
    std::string off;  // the value that turns it off
    std::function<bool(const std::string&)> acted;
    bool interface = false;
  };
  const std::vector<Row> rows = {
      {"memory_recall", "-p at start", "", "memory_recall = \"off\"\n",
       [](const std::string& s) { return recall_in_print(s, "-p"); }},
      {"memory_recall", "--json at start", "memory_recall = 5\n", "memory_recall = 0\n",
       [](const std::string& s) { return recall_in_print(s, "--json"); }},
      {"memory_recall", "--rpc at start", "", "memory_recall = off\n",
       [](const std::string& s) { return recall_in_print(s, "--rpc"); }},
      {"memory_recall", "-p after -c", "", "memory_recall = off\n", recall_after_continue},
      {"memory_recall", "a task child", "", "memory_recall = off\n", recall_in_child},
      {"memory_recall", "the interface at start", "", "memory_recall = off\n", recall_in_interface,
       true},
      {"subagent_idle", "-p at start", "subagent_idle = 1\n", "subagent_idle = \"off\"\n",
       [](const std::string& s) { return idle_stop_in_print(s, "-p"); }},
      {"subagent_idle", "--rpc at start", "subagent_idle = 1s\n", "subagent_idle = off\n",
       [](const std::string& s) { return idle_stop_in_print(s, "--rpc"); }},
      {"subagent_idle", "the interface after a reload", "subagent_idle = 1\n",
       "subagent_idle = 0\n", idle_stop_after_reload, true},
      {"peer_turns", "the interface at start", "", "peer_turns = off\n", peer_turn_at_start, true},
      {"peer_turns", "the interface after a reload", "peer_turns = 3\n", "peer_turns = 0\n",
       peer_turn_after_reload, true},
      {"goal_turns", "-p --goal at start", "goal_turns = 3\n", "goal_turns = \"off\"\n",
       [](const std::string& s) { return ceiling_in_print(s, "-p"); }},
      {"goal_dollars", "--json --goal at start", "goal_dollars = 5\n", "goal_dollars = off\n",
       [](const std::string& s) { return ceiling_in_print(s, "--json"); }},
      {"goal_minutes", "the interface's /goal", "goal_minutes = 30\n", "goal_minutes = off\n",
       ceiling_in_interface, true},
      {"checks_poll", "the interface at start", "checks_poll = 1\n", "checks_poll = off\n",
       checks_asked_again, true},
      {"jobs_keep", "the interface at start", "jobs_keep = \"1s\"\n", "jobs_keep = \"off\"\n",
       job_leaves, true},
  };
  for (const Row& row : rows) {
    if (row.interface && !tmux) continue;
    SCOPED_TRACE(row.setting + " on " + row.road);
    EXPECT_TRUE(row.acted(row.on)) << "with " << (row.on.empty() ? "the default\n" : row.on);
    EXPECT_FALSE(row.acted(row.off)) << "with " << row.off;
  }
  if (!tmux) GTEST_SKIP() << "tmux is not installed: the interface's rows did not run";
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
