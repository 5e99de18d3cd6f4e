// The tool calls of a step: lookups side by side with their results in call
// order, provider batches, cancellation, permission refusals, and what the
// recording adds to a result (repeat and failure notes, instruction files,
// attachments).
#include "core/turn/step_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ai/transport/session.h"
#include "core/agent_session.h"
#include "core/permit/state.h"
#include "core/permit_fixture.h"
#include "core/toolset/services.h"
#include "core/turn/agent.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using test::anthropic_calls;
using test::anthropic_reply;
using test::ReplyBlock;

// Built-in tools for several threads: each call is remembered with the
// thread it ran on; `answer` shapes the output.
class ThreadedTools final : public BuiltinTools {
 public:
  struct Call {
    std::string name;
    std::string arguments;
    std::thread::id thread;
  };
  std::function<ToolOutput(std::string_view name, std::string_view arguments)> answer;

  ToolOutput dispatch(std::string_view name, std::string_view arguments,
                      const ai::ToolCallArgs&) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({std::string(name), std::string(arguments), std::this_thread::get_id()});
    }
    if (answer) return answer(name, arguments);
    return ToolOutput::ok("ran " + std::string(name) + " " + std::string(arguments));
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

struct Events {
  std::vector<TurnEvent> all;
  TurnEventSink sink() {
    return [this](const TurnEvent& e) { all.push_back(e); };
  }
  // "start:id", "done:id", "permission:id", "nested:id" in the order sent.
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const TurnEvent& e : all) {
      if (e.kind == TurnEventKind::ToolStart) out.push_back("start:" + e.id);
      if (e.kind == TurnEventKind::ToolDone) out.push_back("done:" + e.id);
      if (e.kind == TurnEventKind::Permission) out.push_back("permission:" + e.id);
      if (e.kind == TurnEventKind::Nested) out.push_back("nested:" + e.id);
      if (e.kind == TurnEventKind::Todo) out.push_back("todo:" + e.text);
    }
    return out;
  }
  const TurnEvent* find(TurnEventKind kind, std::string_view id) const {
    for (const TurnEvent& e : all)
      if (e.kind == kind && e.id == id) return &e;
    return nullptr;
  }
};

StepList pending(const std::vector<std::pair<std::string, std::string>>& calls) {
  StepList list;
  for (size_t i = 0; i < calls.size(); ++i)
    list.items.push_back(ai::ContentItem::make_tool_use("c" + std::to_string(i + 1), calls[i].first,
                                                        calls[i].second));
  list.read_only.assign(list.items.size(), false);
  return list;
}

// A whole turn against a scripted provider on 127.0.0.1.
struct TurnFixture : test::LoopbackTurn {
  std::shared_ptr<ThreadedTools> tools = std::make_shared<ThreadedTools>();

  TurnFixture() {
    s.services.tools = tools;
    s.tooling.builtin_tools = {{"web_search", "", "{}"}, {"web_fetch", "", "{}"}};
  }
  std::vector<std::string> trace() const { return Events{events}.trace(); }
  const TurnEvent* find(TurnEventKind kind, std::string_view id) const {
    for (const TurnEvent& e : events)
      if (e.kind == kind && e.id == id) return &e;
    return nullptr;
  }
};

// Lookups meet here: each waits until all of its run have arrived (proof that
// they run at once), then they finish last to first.
class Rendezvous {
 public:
  explicit Rendezvous(size_t n) : n_(n) {}
  // True when all n arrived within the bound.
  bool arrive_and_finish(size_t index) {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    const auto bound = std::chrono::seconds(10);
    const bool together = cv_.wait_for(lock, bound, [&] { return arrived_ == n_; });
    // Index k finishes only after every later one did.
    cv_.wait_for(lock, bound, [&] { return finished_ == n_ - 1 - index; });
    ++finished_;
    order_.push_back(index);
    cv_.notify_all();
    return together;
  }
  std::vector<size_t> order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t n_;
  size_t arrived_ = 0;
  size_t finished_ = 0;
  std::vector<size_t> order_;
};

TEST(StepCallsTest, LookupsOfAStepRunSideBySideAndAnswerInCallOrder) {
  TurnFixture f;
  Rendezvous meet(3);
  f.tools->answer = [&](std::string_view name, std::string_view) {
    const size_t index = name == "web_search" ? 0 : name == "web_fetch" ? 1 : 2;
    if (name == "read") return ToolOutput::ok("file text");
    const bool together = meet.arrive_and_finish(index);
    return ToolOutput::ok(std::string(name) + (together ? " ran beside the others" : " ran alone"));
  };
  f.push(anthropic_calls({{R"({"query":"q"})", "web_search", "t1"},
                          {R"({"url":"http://127.0.0.1/x"})", "web_fetch", "t2"},
                          {R"({"query":"b"})", "book_search", "t3"},
                          {R"({"path":"a.txt"})", "read", "t4"}}));
  f.push(anthropic_reply({{"done", "", ""}}));
  TurnOutcome out = f.run();
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());

  EXPECT_EQ(meet.order(), (std::vector<size_t>{2, 1, 0}));  // finished last to first
  const auto& results = f.s.conversation.history[2].items;
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].id, "t1");
  EXPECT_EQ(results[0].text, "web_search ran beside the others");
  EXPECT_EQ(results[1].text, "web_fetch ran beside the others");
  EXPECT_EQ(results[2].text, "book_search ran beside the others");
  EXPECT_EQ(results[3].text, "file text");
  EXPECT_EQ(f.trace(), (std::vector<std::string>{"start:t1", "start:t2", "start:t3", "done:t1",
                                                 "done:t2", "done:t3", "start:t4", "done:t4"}));
  const auto calls = f.tools->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.back().name, "read");
  EXPECT_EQ(calls.back().thread, std::this_thread::get_id());

  // The provider reads the results in call order.
  const std::string body = f.server.requests()[1].body;
  EXPECT_LT(body.find("web_search ran beside"), body.find("web_fetch ran beside"));
  EXPECT_LT(body.find("web_fetch ran beside"), body.find("book_search ran beside"));
}

TEST(StepCallsTest, WhichCallsGoSideBySide) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> calls;
    std::vector<bool> on_worker;  // per call, in the order run
  };
  const std::vector<Case> cases = {
      {{{"web_fetch", R"({"url":"a"})"}}, {false}},
      {{{"web_fetch", R"({"url":"a"})"}, {"web_fetch", R"({"url":"a"})"}}, {false, false}},
      {{{"web_search", "{}"}, {"read", "{}"}, {"web_search", R"({"q":1})"}}, {false, false, false}},
      {{{"web_fetch", R"({"url":"a"})"}, {"book_read", "{}"}, {"web_fetch", R"({"url":"a"})"}},
       {true, true, false}},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    AgentSession s;
    auto tools = std::make_shared<ThreadedTools>();
    s.services.tools = tools;
    StepList list = pending(cases[n].calls);
    Events ev;
    run_step_tool_calls(s, list, ev.sink());
    const auto calls = tools->calls();
    ASSERT_EQ(calls.size(), cases[n].on_worker.size()) << "case " << n;
    // Calls of one run may start in any order: compare sorted.
    std::vector<std::tuple<std::string, std::string, bool>> got, want;
    for (const auto& c : calls)
      got.emplace_back(c.name, c.arguments, c.thread != std::this_thread::get_id());
    for (size_t i = 0; i < cases[n].calls.size(); ++i)
      want.emplace_back(cases[n].calls[i].first, cases[n].calls[i].second, cases[n].on_worker[i]);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "case " << n;
    for (const auto& item : list.items) EXPECT_EQ(item.kind, ai::ItemKind::ToolResult);
  }
}

// A long output is taken in eight bytes at a time: numbers of other lengths
// shift everything after them, and still the outputs are the same result;
// one letter changed far into the output makes another.
TEST(StepCallsTest, NumbersOfAnyLengthLeaveALongOutputTheSame) {
  for (bool letter : {false, true}) {
    TurnFixture f;
    int n = 0;
    f.tools->answer = [&](std::string_view, std::string_view) {
      std::string out;
      for (int line = 1; line <= 120; ++line)
        out += "tools/search.cpp:" + std::to_string(line * (n * 977 + 1)) +
               ":  const auto value = 0x" + std::to_string(n * 31 + line) + ";\n";
      if (letter && n == 2) out[out.size() - 700] = 'Q';
      ++n;
      return ToolOutput::ok(out);
    };
    std::vector<ReplyBlock> calls;
    for (int i = 1; i <= 3; ++i)
      calls.push_back({R"({"pattern":"const"})", "grep", "g" + std::to_string(i)});
    f.push(anthropic_calls(calls));
    f.push(anthropic_reply({{"ok", "", ""}}));
    ASSERT_TRUE(f.run().has_value());
    const auto& results = f.s.conversation.history[2].items;
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].note, letter ? "" : kRepeatedCallNote) << letter;
  }
}

TEST(StepCallsTest, ARepeatedIdenticalCallGetsTheNoteEveryThirdTime) {
  TurnFixture f;
  int n = 0;
  // Outputs that differ only in digits count as the same result.
  f.tools->answer = [&](std::string_view, std::string_view) {
    return ToolOutput::ok("3 matches, searched at 12:0" + std::to_string(n++));
  };
  std::vector<ReplyBlock> calls;
  for (int i = 1; i <= 6; ++i)
    calls.push_back({R"({"pattern":"x"})", "grep", "g" + std::to_string(i)});
  f.push(anthropic_calls(calls));
  f.push(anthropic_reply({{"ok", "", ""}}));
  ASSERT_TRUE(f.run().has_value());
  const auto& results = f.s.conversation.history[2].items;
  ASSERT_EQ(results.size(), 6u);
  const std::vector<bool> noted = {false, false, true, false, false, true};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].note, noted[i] ? kRepeatedCallNote : "") << i;
    EXPECT_TRUE(results[i].text.starts_with("3 matches, searched at 12:0")) << i;
  }
  // The output stays byte for byte the tool's; the note is a block of its own.
  EXPECT_EQ(results[2].text, "3 matches, searched at 12:02");
  // The front ends are shown the tool's own output.
  EXPECT_EQ(f.find(TurnEventKind::ToolDone, "g3")->detail, "3 matches, searched at 12:02");
  const std::string sent = f.server.requests()[1].body;
  EXPECT_NE(
      sent.find(
          R"J("content":[{"type":"text","text":"3 matches, searched at 12:02"},{"type":"text","text":"<note from=\"vexmoor\">This exact call)J"),
      std::string::npos)
      << sent;
}

// A tool that prints the start of its output as it makes it (grep's threads)
// is noticed repeating exactly as one whose output is read whole: lines after
// the printed start count too, digits in them do not, and the event's line
// count is the whole output's.
TEST(StepCallsTest, AnOutputPrintedAsItWasMadeRepeatsLikeOneReadWhole) {
  struct Case {
    std::vector<std::string> tails;  // after the printed lines, one per call
    std::vector<bool> noted;
  };
  const std::vector<Case> cases = {
      {{"… the first 2 are shown\n", "… the first 9 are shown\n", "… the first 4 are shown\n"},
       {false, false, true}},
      {{"(walk)", "(walk)", "(index)"}, {false, false, false}},
  };
  for (bool printed : {true, false})
    for (const Case& c : cases) {
      TurnFixture f;
      size_t n = 0;
      f.tools->answer = [&](std::string_view, std::string_view) {
        const std::string lines = "a.cpp:" + std::to_string(n + 1) + ":const x\nb.h:7:const y\n";
        ToolOutput out = ToolOutput::ok(lines + c.tails[n++]);
        if (printed) {
          out.print.add_text(lines);
          out.printed = lines.size();
        }
        return out;
      };
      std::vector<ReplyBlock> calls;
      for (int i = 1; i <= 3; ++i)
        calls.push_back({R"({"pattern":"const"})", "grep", "g" + std::to_string(i)});
      f.push(anthropic_calls(calls));
      f.push(anthropic_reply({{"ok", "", ""}}));
      ASSERT_TRUE(f.run().has_value());
      const auto& results = f.s.conversation.history[2].items;
      ASSERT_EQ(results.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].note, c.noted[i] ? kRepeatedCallNote : "") << printed << " " << i;
        EXPECT_EQ(results[i].text,
                  "a.cpp:" + std::to_string(i + 1) + ":const x\nb.h:7:const y\n" + c.tails[i]);
      }
      EXPECT_EQ(f.find(TurnEventKind::ToolDone, "g1")->lines, 3u) << printed;
    }
}

TEST(StepCallsTest, TheFailureNoteComesOncePerTurnAndOnlyWithTheAdvisor) {
  auto fail = [](std::string_view, std::string_view) {
    return ToolOutput::error("error: disk 7 is full");
  };
  for (bool advisor : {true, false}) {
    AgentSession s;
    auto tools = std::make_shared<ThreadedTools>();
    tools->answer = fail;
    s.services.tools = tools;
    s.tooling.offers_advisor = advisor;
    start_person_turn_lists(s);
    Events ev;
    // Different commands, the same failure; the last three are identical
    // calls, which would also earn the repeat note.
    StepList list = pending({{"bash", R"({"command":"a"})"},
                             {"bash", R"({"command":"b"})"},
                             {"bash", R"({"command":"c"})"},
                             {"bash", R"({"command":"d"})"},
                             {"bash", R"({"command":"d"})"},
                             {"bash", R"({"command":"d"})"}});
    run_step_tool_calls(s, list, ev.sink());
    const auto& r = list.items;
    EXPECT_EQ(r[2].note, advisor ? kRepeatedFailureNote : "");
    for (size_t i : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(r[i].text, "error: disk 7 is full") << i;
    for (size_t i : {0, 1, 3, 4}) EXPECT_EQ(r[i].note, "") << i;
    EXPECT_EQ(r[5].note, kRepeatedCallNote);
    EXPECT_TRUE(r[2].is_error());
    EXPECT_EQ(ev.find(TurnEventKind::ToolDone, "c3")->text, "error: disk 7 is full");

    // A new turn with the person's input arms the note again; when both
    // notes are due, only the failure note is added.
    start_person_turn_lists(s);
    StepList again = pending({{"bash", R"({"command":"e"})"},
                              {"bash", R"({"command":"e"})"},
                              {"bash", R"({"command":"e"})"}});
    run_step_tool_calls(s, again, ev.sink());
    EXPECT_EQ(again.items[2].text, "error: disk 7 is full");
    EXPECT_EQ(again.items[2].note, advisor ? kRepeatedFailureNote : kRepeatedCallNote);
  }
}

TEST(StepCallsTest, InstructionFilesOfTouchedDirectoriesAreAddedOncePerSession) {
  test::TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  test::write_file(root / "AGENTS.md", "root rules");
  test::write_file(root / "src/AGENTS.md", "src rules");
  test::write_file(root / "src/a/CLAUDE.md", "a rules");
  test::write_file(root / "big/AGENTS.md", std::string(40000, 'x'));
  AgentSession s;
  s.tooling.project_root = root;
  Events ev;
  auto record = [&](std::filesystem::path path) {
    ai::ContentItem item = ai::ContentItem::make_tool_use("r", "read", path.string());
    ToolOutput out = ToolOutput::ok("body");
    out.path = path.string();
    execute_tool_call(s, item, std::move(out), ev.sink());
    return item.text;
  };
  const std::string src = (root / "src/AGENTS.md").string();
  const std::string a = (root / "src/a/CLAUDE.md").string();
  EXPECT_EQ(record(root / "src/a/b.txt"),
            "body\n\n<instructions path=\"" + src + "\">\nsrc rules\n</instructions>" +
                "\n\n<instructions path=\"" + a + "\">\na rules\n</instructions>");
  EXPECT_EQ(record(root / "src/a/c.txt"), "body");
  EXPECT_EQ(record(root / "top.txt"), "body");  // the root's own file is never added

  const std::string big = record(root / "big/f.txt");
  EXPECT_EQ(big,
            "body\n\n<instructions path=\"" + (root / "big/AGENTS.md").string() + "\">\n" +
                std::string(32768, 'x') +
                "\n\n\xE2\x80\xA6 file cut at the context limit \xE2\x80\xA6\n</instructions>");
  // tool_done shows the tool's own output.
  EXPECT_EQ(ev.all.back().detail, "body");
}

ai::ContentItem image(size_t bytes) {
  ai::ContentItem it;
  it.kind = ai::ItemKind::Image;
  it.flag = static_cast<uint8_t>(ai::MediaKind::Png);
  it.name = "p.png";
  it.size = bytes;
  it.data = std::make_shared<const std::string>(bytes, 'i');
  return it;
}

TEST(StepCallsTest, AnAttachmentIsShownWhenTheModelTakesItAndTheStepHasRoom) {
  struct Case {
    bool takes_media;
    size_t already;  // images the step holds before
    std::string suffix;
    bool error;
  };
  const std::vector<Case> cases = {
      {true, 0, " \xE2\x80\x94 attached below", false},
      {false, 0, " \xE2\x80\x94 not shown: m1 takes no images", true},
      {true, 20,
       " \xE2\x80\x94 not shown: 21 attachments \xE2\x80\x94 over the limit of 20 per message",
       true},
  };
  for (const Case& c : cases) {
    AgentSession s;
    s.choice.model = "m1";
    s.choice.takes_media = c.takes_media;
    for (size_t i = 0; i < c.already; ++i) s.conversation.tool_items.push_back(image(10));
    ai::ContentItem item = ai::ContentItem::make_tool_use("r", "read", "{}");
    ToolOutput out = ToolOutput::ok("p.png: [image]");
    out.attachment = image(10);
    Events ev;
    execute_tool_call(s, item, std::move(out), ev.sink());
    EXPECT_EQ(item.text, "p.png: [image]" + c.suffix);
    EXPECT_EQ(item.is_error(), c.error);
    EXPECT_EQ(s.conversation.tool_items.size(), c.error ? c.already : c.already + 1);
  }
}

// Provider tools that answer fewer calls than they were given.
class ShortProvider final : public ToolProvider {
 public:
  std::vector<std::vector<std::string>> batches;
  std::vector<ToolSpec> tool_specs() const override {
    return {{"mcp_a", "", "{}"}, {"mcp_b", "", "{}"}, {"web_search", "", "{}"}};
  }
  ToolCallResult call(std::string_view name, std::string_view) override {
    return {false, "single " + std::string(name)};
  }
  std::vector<ToolCallResult> call_batch(const std::vector<ToolCall>&, const StopCheck&,
                                         const ProgressSink&) override {
    return {};
  }
  std::vector<ToolCallResult> call_batch_with_ids(const std::vector<std::string>& ids,
                                                  const std::vector<ToolCall>& calls,
                                                  const StopCheck& stop,
                                                  const ProgressSink& progress) override {
    batches.push_back(ids);
    TurnEvent inner = TurnEvent::notice(TurnEventKind::Text, "working");
    progress(0, inner);
    progress(calls.size(), inner);  // past the batch: dropped
    EXPECT_FALSE(stop(0));
    std::vector<ToolCallResult> out;
    for (size_t i = 0; i < calls.size() && i < 2; ++i)
      out.push_back({false, "batch " + calls[i].name});
    return out;
  }
  void broadcast(std::string_view, std::string_view) override {}
  void set_output_cap(uint64_t) override {}
};

TEST(StepCallsTest, ProviderCallsGoAsOneBatchAndUnansweredOnesAreWorded) {
  AgentSession s;
  auto provider = std::make_shared<ShortProvider>();
  s.services.tool_providers = provider;
  s.services.tools = std::make_shared<ThreadedTools>();
  StepList list = pending({{"mcp_a", "{}"}, {"mcp_b", "{}"}, {"web_search", "{}"}, {"read", "{}"}});
  Events ev;
  run_step_tool_calls(s, list, ev.sink());
  ASSERT_EQ(provider->batches.size(), 1u);
  EXPECT_EQ(provider->batches[0], (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(list.items[0].text, "batch mcp_a");
  EXPECT_EQ(list.items[1].text, "batch mcp_b");
  EXPECT_EQ(list.items[2].text, "the extension did not answer the call");
  EXPECT_TRUE(list.items[2].is_error());
  EXPECT_EQ(list.items[3].text, "ran read {}");
  EXPECT_EQ(ev.trace(),
            (std::vector<std::string>{"start:c1", "start:c2", "start:c3", "nested:c1", "done:c1",
                                      "done:c2", "done:c3", "start:c4", "done:c4"}));
  EXPECT_EQ(ev.find(TurnEventKind::Nested, "c1")->inner->text, "working");
}

TEST(StepCallsTest, ACancelledTurnAnswersEveryCallUnrun) {
  AgentSession s;
  auto tools = std::make_shared<ThreadedTools>();
  s.services.tools = tools;
  s.services.cancel = platform::CancelFlag();
  s.services.cancel->set();
  StepList list = pending({{"web_fetch", "{}"}, {"web_search", "{}"}, {"bash", "{}"}});
  Events ev;
  run_step_tool_calls(s, list, ev.sink());
  EXPECT_TRUE(tools->calls().empty());
  for (const auto& item : list.items) {
    EXPECT_EQ(item.text, kCallInterrupted);
    EXPECT_TRUE(item.is_error());
  }
  EXPECT_EQ(ev.trace(), (std::vector<std::string>{"done:c1", "done:c2", "done:c3"}));

  StepList answered;  // nothing pending: nothing happens
  answered.items.push_back(ai::ContentItem::make_tool_result("x", "y", false));
  run_step_tool_calls(s, answered, ev.sink());
  EXPECT_EQ(answered.items[0].text, "y");
}

TEST(StepCallsTest, ACallRefusedByARuleIsWordedForThePersonAndTheModel) {
  permit::testing::PermitWorld world;
  test::write_file(world.config + "/permissions.toml", "deny = [\"bash(rm *)\"]\n");
  TurnFixture f;
  f.s.services.permit = std::make_shared<permit::PermitState>(world.state(PermissionMode::Auto));
  f.push(anthropic_calls({{R"({"command":"rm notes.txt"})", "bash", "b1"}}));
  f.push(anthropic_reply({{"fine", "", ""}}));
  ASSERT_TRUE(f.run().has_value());
  EXPECT_TRUE(f.tools->calls().empty());
  EXPECT_EQ(f.trace(), (std::vector<std::string>{"permission:b1", "start:b1", "done:b1"}));
  const TurnEvent* perm = f.find(TurnEventKind::Permission, "b1");
  EXPECT_TRUE(perm->failed);
  EXPECT_EQ(perm->decided_by, "rule");
  // An allow rule cannot lift the person's deny rule: none is offered.
  EXPECT_EQ(perm->offered_rule, std::nullopt) << *perm->offered_rule;
  const TurnEvent* done = f.find(TurnEventKind::ToolDone, "b1");
  EXPECT_EQ(done->text, "not allowed: " + perm->reason);
  const ai::ContentItem& result = f.s.conversation.history[2].items[0];
  EXPECT_TRUE(result.is_error());
  EXPECT_TRUE(result.text.starts_with("call not permitted \xE2\x80\x94 ")) << result.text;
}

TEST(StepCallsTest, ATodoCallThatChangesTheListTellsTheFrontEnd) {
  struct Todo final : TodoService {
    uint32_t changes = 0;
    Answer update(std::string_view, platform::MonoTime) override { return {}; }
    uint32_t change_count() override { return changes; }
    std::string steps_json() override { return R"([{"id":"1"}])"; }
  };
  AgentSession s;
  auto todo = std::make_shared<Todo>();
  s.services.todo_list = todo;
  auto tools = std::make_shared<ThreadedTools>();
  tools->answer = [&](std::string_view, std::string_view arguments) {
    if (arguments.find("add") != std::string_view::npos) ++todo->changes;
    return ToolOutput::ok("ok");
  };
  s.services.tools = tools;
  StepList list = pending({{"todo", R"({"add":1})"}, {"todo", "{}"}});
  Events ev;
  run_step_tool_calls(s, list, ev.sink());
  EXPECT_EQ(ev.trace(), (std::vector<std::string>{"start:c1", R"(todo:[{"id":"1"}])", "done:c1",
                                                  "start:c2", "done:c2"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
