// The session's own tools for other agent sessions (send_message,
// list_agents), the repository note about peers in the same repository, and
// letters taken from the mailbox into a turn.
#include "core/peer/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "core/turn/conversation_reset.h"
#include "core/peer/peers.h"
#include "core/turn/step_calls.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

constexpr int64_t kNow = 1'800'000'000'000;

PeerRecord peer(std::string name, std::string sid, std::string root = "/src/app") {
  PeerRecord p;
  p.name = std::move(name);
  p.sid = std::move(sid);
  p.cwd = root;
  p.root = std::move(root);
  p.model = "m1";
  p.since = kNow - 120'000;
  return p;
}

// A registry that lives in memory: "*" names the peers of this session's
// root, any other `to` a peer by name; deliveries to a refused sid fail.
class FakeRegistry final : public PeerRegistry {
 public:
  PeerRecord me = peer("app", "vx-me00", "/src/app");
  bool is_ready = true;
  std::string host;
  std::vector<std::string> roots;
  std::vector<PeerRecord> live;
  std::vector<WaitingPeer> waiting;
  std::vector<std::string> refused;
  std::vector<std::string> sent;  // "sid:text:reply_to"

  const PeerRecord& own() const override { return me; }
  bool ready() const override { return is_ready; }
  std::string host_label() const override { return host; }
  std::vector<std::string> known_roots() const override { return roots; }
  std::vector<PeerRecord> list_live_peers() override { return live; }
  std::vector<WaitingPeer> waiting_sessions() override { return waiting; }
  std::vector<PeerRecord> live_peers_in_root(std::string_view root) override {
    std::vector<PeerRecord> out;
    for (const PeerRecord& p : live)
      if (same_path(p.root, root)) out.push_back(p);
    return out;
  }
  std::expected<std::vector<LetterRecipient>, std::string> resolve_letter_recipient(
      std::string_view to) override {
    std::vector<LetterRecipient> out;
    for (const PeerRecord& p : live)
      if (to == "*" ? same_path(p.root, me.root) : p.name == to) out.push_back({p.sid, p.name, p});
    if (out.empty()) return std::unexpected(fmt_no_agent(to));
    return out;
  }
  std::expected<std::string, std::string> send_letter(const LetterRecipient& to,
                                                      std::string_view text,
                                                      std::string_view reply_to) override {
    if (std::find(refused.begin(), refused.end(), to.sid) != refused.end())
      return std::unexpected("not sent: " + to.name + " has 200 unread messages");
    sent.push_back(to.sid + ":" + std::string(text) + ":" + std::string(reply_to));
    return "sent m-" + std::to_string(sent.size()) + " to " + to.name;
  }

 private:
  static std::string fmt_no_agent(std::string_view to) {
    return "not sent: no agent \xC2\xAB" + std::string(to) + "\xC2\xBB";
  }
};

std::string send_args(std::string_view to, std::string_view message) {
  return R"({"to":")" + std::string(to) + R"(","message":")" + std::string(message) + R"("})";
}

TEST(SendMessageTest, RefusalsComeBeforeAnythingIsSent) {
  struct Case {
    std::string arguments;
    bool ready;
    std::string text;
  };
  const std::string key = "sk-ant-" + std::string(40, 'a');
  const std::vector<Case> cases = {
      {send_args("   ", "hi"), true,
       "not sent: name the agent in `to` \xE2\x80\x94 list_agents shows who is there"},
      {R"({"message":"hi"})", true,
       "not sent: name the agent in `to` \xE2\x80\x94 list_agents shows who is there"},
      {send_args("web", " \\n "), true, "not sent: the message is empty"},
      {send_args("web", std::string(20000, 'x')), true,
       "not sent: 19 KiB is over the 16 KiB a message may hold; say it shorter, or name the file "
       "it is in"},
      {send_args("web", "use " + key), true,
       "not sent: it contains what looks like a credential; peers never need your person's keys"},
      {send_args("web", "hi"), false, "not sent: peers are not ready yet in this session"},
      {send_args("nobody", "hi"), true, "not sent: no agent \xC2\xABnobody\xC2\xBB"},
  };
  for (const Case& c : cases) {
    FakeRegistry reg;
    reg.is_ready = c.ready;
    reg.live = {peer("web", "vx-web1")};
    ToolOutput out = answer_send_message(reg, c.arguments);
    EXPECT_TRUE(out.is_error) << c.text;
    EXPECT_EQ(out.text, c.text);
    EXPECT_TRUE(reg.sent.empty()) << c.text;
  }
}

TEST(SendMessageTest, DeliversTheTrimmedMessageAtTheSizeLimit) {
  FakeRegistry reg;
  reg.live = {peer("web", "vx-web1")};
  const std::string body(kLetterBytes, 'x');
  ToolOutput out = answer_send_message(
      reg, R"({"to":"  web ","message":"  )" + body + R"(\n","reply_to":"m-7"})");
  EXPECT_FALSE(out.is_error) << out.text;
  EXPECT_EQ(out.text, "sent m-1 to web");
  EXPECT_EQ(reg.sent, std::vector<std::string>{"vx-web1:" + body + ":m-7"});
}

TEST(SendMessageTest, ToEveryoneStopsAtTheFirstRefusedDelivery) {
  FakeRegistry reg;
  reg.live = {peer("a", "vx-a"), peer("b", "vx-b"), peer("c", "vx-c"),
              peer("other", "vx-o", "/src/other")};
  reg.refused = {"vx-b"};
  ToolOutput out = answer_send_message(reg, send_args("*", "rebasing now"));
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.text, "not sent: b has 200 unread messages");
  EXPECT_EQ(reg.sent, std::vector<std::string>{"vx-a:rebasing now:"});  // c is not tried

  reg.refused.clear();
  reg.sent.clear();
  out = answer_send_message(reg, send_args("*", "done"));
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.text, "sent m-1 to a\nsent m-2 to b\nsent m-3 to c");
}

constexpr std::string_view kHeaderTail =
    "; a session is named after its project's directory, `*` writes to every one of this "
    "repository";

TEST(ListAgentsTest, NobodyElseRunning) {
  FakeRegistry reg;
  reg.me.cwd = "/src/app/sub";
  reg.me.branch = "main";
  reg.host = "wsl";
  reg.waiting = {{"app", "vx-me00"}};  // this session's own box is never listed
  ToolOutput out = answer_list_agents(reg, kNow);
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.text, "you are app (this session, /src/app/sub, main, on wsl)" +
                          std::string(kHeaderTail) +
                          "\nno other agent session is running on this machine");
}

TEST(ListAgentsTest, LinesOfLiveAndWaitingSessions) {
  FakeRegistry reg;
  reg.me.ver = "1.2.0";
  PeerRecord full = peer("api", "vx-7f3a9c");
  full.cwd = "/src/app/api";
  full.branch = "feat";
  full.host = "windows";
  full.mode = "auto";
  full.doing = "tests";
  full.ver = "1.3.0";
  full.state = PeerState::Busy;
  PeerRecord plain = peer("docs", "plainsid", "/src/docs");
  plain.ver = "1.2.0";
  plain.since = kNow + 5000;  // a clock ahead of ours
  reg.live = {full, plain};
  reg.waiting = {{"api", "vx-old"}, {"app", "vx-me00"}, {"notes", "vx-9b1c"}};
  ToolOutput out = answer_list_agents(reg, kNow);
  EXPECT_EQ(out.text,
            "you are app (this session, /src/app)" + std::string(kHeaderTail) +
                "\napi  busy 2m  /src/app/api, feat \xC2\xB7 on windows \xC2\xB7 m1 \xC2\xB7 "
                "#7f3a9c \xC2\xB7 auto \xC2\xB7 doing: tests \xC2\xB7 1.3.0 \xC2\xB7 same repo"
                "\ndocs  idle 0s  /src/docs \xC2\xB7 m1 \xC2\xB7 #plainsid"
                "\nnotes  not running \xC2\xB7 #9b1c \xC2\xB7 a message waits up to 24 h for its "
                "resume");
}

TEST(ListAgentsTest, AtMostThirtyLinesThenHowManyMore) {
  struct Case {
    size_t live, waiting;
    size_t lines;
    std::string more;
  };
  for (const Case& c : std::vector<Case>{{35, 0, 30, "\n\xE2\x80\xA6 5 more"},
                                         {28, 4, 30, "\n\xE2\x80\xA6 2 more"},
                                         {30, 0, 30, ""}}) {
    FakeRegistry reg;
    for (size_t i = 0; i < c.live; ++i)
      reg.live.push_back(peer("p" + std::to_string(i), "vx-" + std::to_string(i)));
    for (size_t i = 0; i < c.waiting; ++i)
      reg.waiting.push_back({"w" + std::to_string(i), "vx-w" + std::to_string(i)});
    const std::string text = answer_list_agents(reg, kNow).text;
    const size_t breaks = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(breaks, c.lines + (c.more.empty() ? 0 : 1)) << c.live;
    if (c.more.empty())
      EXPECT_EQ(text.find("\xE2\x80\xA6"), std::string::npos) << text;
    else
      EXPECT_TRUE(text.ends_with(c.more)) << text;
  }
}

// Built-in tools that remember the names they were asked for.
class NameTools final : public BuiltinTools {
 public:
  std::vector<std::string> names;
  ToolOutput dispatch(std::string_view name, std::string_view, const ai::ToolCallArgs&) override {
    names.emplace_back(name);
    return ToolOutput::ok("dispatched " + std::string(name));
  }
};

// A provider that offers tools of the session's own names.
class SameNameProvider final : public ToolProvider {
 public:
  std::vector<ToolSpec> tool_specs() const override {
    return {{"send_message", "", "{}"}, {"list_agents", "", "{}"}};
  }
  ToolCallResult call(std::string_view name, std::string_view) override {
    return {false, "provider " + std::string(name)};
  }
  std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>&, const StopCheck&,
                                         const ProgressSink&) override {
    return {};
  }
  std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>&,
                                                  const std::vector<ToolCall>& calls,
                                                  const StopCheck&, const ProgressSink&) override {
    std::vector<ToolCallResult> out;
    for (const ToolCall& c : calls) out.push_back({false, "provider " + c.name});
    return out;
  }
  void broadcast(std::string_view, std::string_view) override {}
  void set_output_cap(uint64_t) override {}
};

StepList two_peer_calls() {
  StepList list;
  list.items.push_back(
      ai::ContentItem::make_tool_use("c1", "send_message", send_args("web", "hello")));
  list.items.push_back(ai::ContentItem::make_tool_use("c2", "list_agents", "{}"));
  list.read_only.assign(2, false);
  return list;
}

TEST(PeerToolRoutingTest, TheSessionAnswersItsOwnToolsOnlyWithARegistry) {
  auto tools = std::make_shared<NameTools>();
  AgentSession s;
  s.services.tools = tools;
  auto sink = [](const TurnEvent&) {};

  StepList without = two_peer_calls();
  run_step_tool_calls(s, without, sink);
  EXPECT_EQ(tools->names, (std::vector<std::string>{"send_message", "list_agents"}));
  EXPECT_EQ(without.items[0].text, "dispatched send_message");

  // With a registry the names are the session's even where a provider
  // offers tools of the same names.
  auto reg = std::make_shared<FakeRegistry>();
  reg->live = {peer("web", "vx-web1")};
  s.services.peer_registry = reg;
  s.services.tool_providers = std::make_shared<SameNameProvider>();
  EXPECT_FALSE(is_provider_tool(s, "send_message"));
  tools->names.clear();
  StepList with = two_peer_calls();
  run_step_tool_calls(s, with, sink);
  EXPECT_TRUE(tools->names.empty());
  EXPECT_EQ(with.items[0].text, "sent m-1 to web");
  EXPECT_TRUE(with.items[1].text.starts_with("you are app (this session, /src/app)"));
  EXPECT_EQ(reg->sent, std::vector<std::string>{"vx-web1:hello:"});
}

TEST(RepositoryNoteTest, NamesEachPeerOfTheTouchedRepositoryOnce) {
  auto reg = std::make_shared<FakeRegistry>();
  PeerRecord web = peer("w<eb>", "vx-web1");
  web.branch = "feat";
  web.state = PeerState::Busy;
  PeerRecord lib = peer("lib", "vx-lib1", "/src/app/vendor/lib");
  reg->live = {web, lib};
  reg->roots = {"/src/app/vendor/lib"};
  AgentSession s;
  s.tooling.project_root = std::filesystem::path("/src/app");
  s.services.peer_registry = reg;

  auto record = [&](std::string tool, std::string args, std::optional<std::string> path,
                    bool error = false) {
    ai::ContentItem item = ai::ContentItem::make_tool_use("c", tool, args);
    ToolOutput out = error ? ToolOutput::error("failed") : ToolOutput::ok("ok");
    out.path = std::move(path);
    execute_tool_call(s, item, std::move(out), [](const TurnEvent&) {});
    // The output stays the tool's own; the harness's words are the note.
    EXPECT_EQ(item.text, error ? "failed" : "ok");
    return item.result_text();
  };
  const std::string web_line =
      "peer web (m1, branch feat, busy) also works in this repository; coordinate with it via "
      "send_message before changing files it may be working on.";
  const std::string tail = " Move your work to a git worktree of your own if you can.</note>";

  EXPECT_EQ(record("bash", R"({"command":"git status"})", std::nullopt), "ok");
  EXPECT_EQ(record("bash", R"({"command":"git commit -m x"})", std::nullopt, true), "failed");
  EXPECT_EQ(record("read", "{}", "/src/app/a.txt"), "ok");
  // The deepest repository holding the file is the vendored one.
  EXPECT_EQ(record("write", "{}", "/src/app/vendor/lib/x.c"),
            "ok\n\n<note from=\"vexmoor\">peer lib (m1, idle) also works in this repository; "
            "coordinate with it via send_message before changing files it may be working on." +
                tail);
  EXPECT_EQ(record("bash", R"({"command":"cd sub && git commit -am x"})", std::nullopt),
            "ok\n\n<note from=\"vexmoor\">" + web_line + tail);
  EXPECT_EQ(record("job_start", R"({"command":"git push"})", std::nullopt), "ok");
  EXPECT_EQ(record("edit", "{}", "/elsewhere/f"), "ok");

  // A new history forgets who was warned.
  replace_history(s, {});
  EXPECT_EQ(record("edit", "{}", "/src/app/b.txt"),
            "ok\n\n<note from=\"vexmoor\">" + web_line + tail);
}

TEST(PeerLettersTest, TakenLettersAreMarkedReadAndShownInOrder) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path box = dir.path() / "box" / "vx-me00";
  fs::create_directories(box / "new");
  fs::create_directories(box / "cur");
  test::write_file(box / "new" / "odd-name", "{}");

  PeerInbox inbox;
  inbox.letters = {"<letter>typed</letter>"};
  inbox.mail = {{"m-00000000000000a1", (box / "new" / "odd-name").string(), "<letter>one</letter>"},
                {"m-00000000000000a2", (box / "new" / "gone").string(), "<letter>two</letter>"}};
  std::vector<TurnEvent> events;
  std::vector<ai::ContentItem> items =
      drain_peer_letters(&inbox, [&](const TurnEvent& e) { events.push_back(e); });

  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].text, "<letter>one</letter>");
  EXPECT_EQ(items[2].text, "<letter>two</letter>");  // a failed move still shows the letter
  EXPECT_TRUE(fs::exists(box / "cur" / "m-00000000000000a1"));
  EXPECT_FALSE(fs::exists(box / "new" / "odd-name"));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, TurnEventKind::Peer);
  EXPECT_EQ(events[1].id, "m-00000000000000a1");
  EXPECT_TRUE(inbox.mail.empty());
  EXPECT_TRUE(drain_peer_letters(nullptr, [](const TurnEvent&) {}).empty());

  EXPECT_FALSE(move_letter_to_cur({"m-00000000000000a2", (box / "new" / "gone").string(), ""}));
  // An id that is no letter id names no file, and a letter read before is never replaced.
  test::write_file(box / "new" / "again", "{}");
  EXPECT_FALSE(move_letter_to_cur({"m-1", (box / "new" / "again").string(), ""}));
  EXPECT_FALSE(move_letter_to_cur({"m-00000000000000a1", (box / "new" / "again").string(), ""}));
  EXPECT_TRUE(fs::exists(box / "new" / "again"));
  EXPECT_FALSE(move_letter_to_cur({"../../x", (box / "new" / "odd").string(), ""}));
}

}  // namespace
}  // namespace vx::core
