// The permission relay between a subagent and its parent: the lines both sides write, the
// child's asker waiting for its own answer, the parent's passing on to its person, and the
// whole road through `vexmoor --rpc` with a real JSON-RPC client answering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/task/events.h"
#include "cli/task/relay.h"
#include "cli/task/watch.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using core::permit::PermissionAnswer;
using core::permit::PermissionAsk;
using Kind = PermissionAnswer::Kind;

TEST(TaskRelay, AnswerLinesCarryTheirWordAndReasonOnOneLine) {
  const PermissionAnswer deny{Kind::Refuse, "not\nthere \\ nor\r here"};
  const std::string line = answer_line(7, deny);
  EXPECT_EQ(line, "\\a7\tdeny\tnot\\nthere \\\\ nor\\r here\n");
  auto back = read_answer_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->number, 7u);
  EXPECT_EQ(back->answer.kind, Kind::Refuse);
  EXPECT_EQ(back->answer.reason, deny.reason);
  // Words for the allowing answers; a mode switch never reaches the line.
  EXPECT_EQ(answer_line(1, {Kind::AllowAlways, "x"}), "\\a1\tremember\t\n");
  EXPECT_EQ(answer_line(2, {Kind::AllowYolo, "x"}), "\\a2\tallow\t\n");

  struct Case {
    std::string_view line;
    std::optional<Kind> kind;  // none: malformed, a letter
    uint64_t number = 0;
    std::string_view reason = "";
  };
  const Case cases[] = {
      {"\\a3\tallow\t", Kind::AllowOnce, 3},
      {"\\a+4\tremember", Kind::AllowAlways, 4},
      {"\\a5\tmaybe\twhy\tnot", Kind::Refuse, 5, "why\tnot"},
      {"\\a6", Kind::Refuse, 6},
      {"\\a18446744073709551615\tallow", Kind::AllowOnce, UINT64_MAX},
      {"\\a18446744073709551616\tallow", std::nullopt},
      {"\\a-1\tallow", std::nullopt},
      {"\\a\tallow", std::nullopt},
      {"\\ab\tallow", std::nullopt},
      {"a1\tallow", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = read_answer_line(c.line);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->answer.kind, *c.kind) << c.line;
    EXPECT_EQ(got->number, c.number) << c.line;
    EXPECT_EQ(got->answer.reason, c.reason) << c.line;
  }
}

TEST(TaskRelay, QuestionLinesReadBackAsTheParentsQuestion) {
  PermissionAsk q;
  q.id = "call_1";
  q.tool = "write";
  q.summary = "write a.txt";
  q.args = R"({"path":"a.txt"})";
  q.rule = "write(a.txt)";
  q.why = "it writes";
  q.scratch = "draft";
  q.once = true;
  q.offer_yolo = true;
  const std::string line = question_line(2, q);
  ASSERT_EQ(line.back(), '\n');
  auto e = parse_subagent_event(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->kind, ChildEvent::Kind::Question);
  EXPECT_EQ(e->ask, 2u);
  ASSERT_TRUE(e->question);
  EXPECT_EQ(e->question->args, q.args);
  EXPECT_EQ(e->question->scratch, "draft");
  EXPECT_TRUE(e->question->once);
  EXPECT_FALSE(e->question->offer_yolo);  // never carried

  struct Case {
    std::string_view line;
    bool event;
    bool once = false;
    bool glossed = false;
  };
  const Case cases[] = {
      {R"({"type":"question","ask":"1"})", false},
      {R"({"type":"question","ask":1.5})", false},
      {R"({"type":"question","ask":-1})", false},
      {R"({"type":"question","ask":1,"once":"true"})", true},
      {R"({"type":"question","ask":1,"once":true,"once":false})", true, true},
      {R"({"type":"question","ask":1,"gloss":" EXFILTRATION. "})", true, false, true},
      {R"({"type":"question","ask":1,"gloss":"sightseeing"})", true},
  };
  for (const Case& c : cases) {
    auto got = parse_subagent_event(c.line);
    ASSERT_EQ(got.has_value(), c.event) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->question->once, c.once) << c.line;
    EXPECT_EQ(got->question->gloss.has_value(), c.glossed) << c.line;
  }
}

// The child's asker: questions numbered from 1, an answer for another number passed over,
// and a refusal once the run is cancelled or the watch has ended.
TEST(TaskRelay, TheChildWaitsForItsOwnAnswerOnly) {
  auto answers = std::make_shared<AnswerChannel>();
  platform::CancelFlag cancel;
  std::vector<std::string> written;
  AskRelay relay(answers, cancel, [&](std::string_view line) {
    written.emplace_back(line);
    return true;
  });
  answers->send({2, {Kind::AllowOnce, {}}});  // for no waiting question: dropped
  answers->send({1, {Kind::Refuse, "no"}});
  PermissionAnswer first = relay.ask(PermissionAsk{});
  EXPECT_EQ(first.kind, Kind::Refuse);
  EXPECT_EQ(first.reason, "no");
  answers->send({2, {Kind::AllowAlways, {}}});
  EXPECT_EQ(relay.ask(PermissionAsk{}).kind, Kind::AllowAlways);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find(R"("ask":1,)"), std::string::npos) << written[0];
  EXPECT_NE(written[1].find(R"("ask":2,)"), std::string::npos) << written[1];

  std::thread cancel_soon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.set();
  });
  EXPECT_EQ(relay.ask(PermissionAsk{}).kind, Kind::Refuse);
  cancel_soon.join();

  // The watch hands answers over and, at the end of its input, closes their channel.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "\\a9\tallow\t\n\\a\tbad, so a letter\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  auto fresh = std::make_shared<AnswerChannel>();
  auto queue = std::make_shared<core::TurnQueue>();
  watch_task_channel(fds[0], platform::CancelFlag(), queue, fresh);
  ::close(fds[0]);
  EXPECT_EQ(queue->texts, std::vector<std::string>{"a\tbad, so a letter"});
  AskRelay late(fresh, platform::CancelFlag(), [](std::string_view) { return true; });
  auto got = fresh->try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->number, 9u);
  EXPECT_EQ(late.ask(PermissionAsk{}).kind, Kind::Refuse);  // closed: nobody will answer
  AskRelay broken(std::make_shared<AnswerChannel>(), platform::CancelFlag(),
                  [](std::string_view) { return false; });
  EXPECT_EQ(broken.ask(PermissionAsk{}).kind, Kind::Refuse);
}

struct ScriptedAsker final : core::permit::PermissionAsker {
  PermissionAnswer answer;
  std::atomic<bool> hold{false};
  std::vector<PermissionAsk> asked;
  PermissionAnswer ask(const PermissionAsk& q) override {
    asked.push_back(q);
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return answer;
  }
  bool has_human() override { return true; }
};

TEST(TaskRelay, TheParentAsksItsPersonWithoutAChangeOfMode) {
  EXPECT_EQ(relay_ask_to_parent(nullptr, PermissionAsk{}, {}).kind, Kind::Refuse);
  core::permit::AskerSlot empty;
  EXPECT_EQ(relay_ask_to_parent(&empty, PermissionAsk{}, {}).kind, Kind::Refuse);

  core::permit::AskerSlot slot;
  auto owned = std::make_unique<ScriptedAsker>();
  ScriptedAsker* asker = owned.get();
  slot.install(std::move(owned));
  asker->answer = {Kind::AllowYolo, {}};
  PermissionAsk q;
  q.why = "it writes";
  q.offer_auto = q.offer_yolo = true;
  EXPECT_EQ(relay_ask_to_parent(&slot, q, {}).kind, Kind::AllowOnce);
  ASSERT_EQ(asker->asked.size(), 1u);
  EXPECT_EQ(asker->asked[0].why, "a subagent asks: it writes");
  EXPECT_FALSE(asker->asked[0].offer_auto || asker->asked[0].offer_yolo);

  // A question that waits for the slot while another holds it is refused once withdrawn,
  // without waiting for the other's answer.
  asker->hold = true;
  asker->answer = {Kind::AllowOnce, {}};
  std::thread holder([&] { (void)relay_ask_to_parent(&slot, q, {}); });
  while (asker->asked.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::atomic<bool> withdrawn{false};
  std::thread withdraw([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    withdrawn = true;
  });
  EXPECT_EQ(relay_ask_to_parent(&slot, q, [&] { return withdrawn.load(); }).kind, Kind::Refuse);
  withdraw.join();
  asker->hold = false;
  holder.join();
  EXPECT_EQ(asker->asked.size(), 2u);
}

// The client answers by the file each write names; the parent itself writes last.
struct RelayProvider {
  test::ScriptedAnswer answer(const test::ReceivedRequest& r) {
    auto has = [&](std::string_view part) { return r.body.find(part) != std::string::npos; };
    auto write = [](const std::string& file, const std::string& id) {
      return test::event_stream_answer(test::anthropic_calls(
          {{R"({"path":")" + file + R"(","content":"x"})", "write", id}}));
    };
    if (has("You are a subagent")) {
      if (has("tool_result"))
        return test::event_stream_answer(test::anthropic_reply({{"child done.", "", ""}}));
      return write(has("make yes.txt") ? "yes.txt" : "no.txt", "toolu_c");
    }
    if (has("toolu_p"))
      return test::event_stream_answer(test::anthropic_reply({{"All done.", "", ""}}));
    if (has("tool_result")) return write("parent.txt", "toolu_p");
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"description":"yes","prompt":"make yes.txt"})", "task", "toolu_1"},
         {R"({"description":"no","prompt":"make no.txt"})", "task", "toolu_2"}}));
  }
};

TEST(TaskRelay, ASubagentsWriteIsPutToTheRpcClient) {
  if (test::run_command("command -v node >/dev/null").status != 0)
    GTEST_SKIP() << "node is missing";
  test::TempHome home;
  test::TempDir project;
  RelayProvider provider;
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) { return provider.answer(r); });
  const std::string peers = VX_SOURCE_DIR "/tests/peers/rpc";
  const auto r = test::run_command(
      "cd '" + project.path().string() +
      "' && RPC_ANSWERS='yes.txt:allow_yolo,no.txt:deny,parent.txt:allow' "
      "ANTHROPIC_API_KEY=sk-ant-test timeout 60 node '" +
      peers + "/subagent_client.js' '" + test::program_path() +
      "' --provider anthropic --model claude-sonnet-4-5 --url '" + server.url("/v1/messages") +
      "' --no-session --permission ask --questions --rpc 2>&1");
  EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("All done."), std::string::npos) << r.out;
  const std::filesystem::path dir = project.path();
  EXPECT_TRUE(std::filesystem::exists(dir / "yes.txt")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "no.txt")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "parent.txt")) << r.out;
  // Both children's questions came as the subagent's, without offers to change the mode; the
  // parent's own write still asked after the allow-and-yolo.
  auto count = [&](std::string_view part) {
    size_t n = 0;
    for (size_t at = r.out.find(part); at != std::string::npos; at = r.out.find(part, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(R"("why":"a subagent asks: )"), 2u) << r.out;
  EXPECT_EQ(count(R"("offer_yolo":true)"), 0u) << r.out;
  EXPECT_EQ(count("parent.txt"), 1u) << r.out;
  const size_t why = r.out.find(R"("why":")", r.out.find("parent.txt"));
  ASSERT_NE(why, std::string::npos) << r.out;
  EXPECT_FALSE(std::string_view(r.out).substr(why + 7).starts_with("a subagent asks")) << r.out;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
