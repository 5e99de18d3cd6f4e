#include "rpc/serve/askers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace vx::rpc {
namespace VX_UNITY_ID {

using core::permit::PermissionAnswer;

// A client on the other end of the streams: the test feeds lines (none ends
// the input) and waits for what the server wrote.
struct FakeClient {
  std::shared_ptr<RpcStreams> streams = std::make_shared<RpcStreams>();
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::optional<std::string>> input;  // guarded by mu
  std::vector<std::string> output;               // guarded by mu

  FakeClient() {
    streams->read_line = [this]() -> std::expected<std::optional<std::string>, StreamError> {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !input.empty(); });
      auto line = std::move(input.front());
      input.pop_front();
      if (!line) input.push_back(std::nullopt);  // the end stays the end
      return line;
    };
    streams->write_line = [this](std::string_view t) -> std::expected<void, StreamError> {
      std::lock_guard lock(mu);
      output.emplace_back(t);
      cv.notify_all();
      return {};
    };
  }
  void send(std::optional<std::string> line) {
    std::lock_guard lock(mu);
    input.push_back(std::move(line));
    cv.notify_all();
  }
  std::vector<std::string> written_after(size_t n) {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return output.size() >= n; }));
    return output;
  }
};

core::permit::PermissionAsk bash_ask() {
  core::permit::PermissionAsk a;
  a.id = "c7";
  a.tool = "bash";
  a.summary = "rm -rf build";
  a.rule = "bash(rm:*)";
  a.why = "it deletes files";
  a.offer_auto = true;
  return a;
}

TEST(RpcAskers, PermissionRequestsAndTheirAnswers) {
  struct Case {
    std::string response;  // to the awaited id; empty: the input ends
    PermissionAnswer::Kind kind;
    std::string reason;
  };
  const Case cases[] = {
      {R"("result":{"decision":"allow_always"})", PermissionAnswer::Kind::AllowAlways, ""},
      {R"("result":{"decision":"allow"})", PermissionAnswer::Kind::AllowOnce, ""},
      {R"("result":{"decision":"deny","reason":"no"})", PermissionAnswer::Kind::Refuse, "no"},
      {R"("result":{"decision":"ALLOW"})", PermissionAnswer::Kind::Refuse, ""},
      {R"("result":{"decision":"allow"},"error":{"code":1,"message":"x"})",
       PermissionAnswer::Kind::Refuse, ""},
      {R"("result":[1])", PermissionAnswer::Kind::Refuse, ""},
      {"", PermissionAnswer::Kind::Refuse, ""},
  };
  FakeClient client;
  RpcPermissionAsker asker(std::make_shared<AnswerRouter>(client.streams), true);
  size_t n = 0;
  for (const Case& c : cases) {
    ++n;
    const std::string id = "perm-" + std::to_string(n);
    if (c.response.empty())
      client.send(std::nullopt);
    else
      client.send(R"({"jsonrpc":"2.0","id":")" + id + "\"," + c.response + "}");
    PermissionAnswer a = asker.ask(bash_ask());
    EXPECT_EQ(a.kind, c.kind) << c.response;
    EXPECT_EQ(a.reason, c.reason) << c.response;
  }
  const auto out = client.written_after(1);
  EXPECT_EQ(
      out[0],
      R"x({"jsonrpc":"2.0","id":"perm-1","method":"session.permission","params":{"id":"c7","name":"bash","summary":"rm -rf build","rule":"bash(rm:*)","why":"it deletes files","offer_auto":true,"offer_yolo":false,"once":false}})x");
  EXPECT_TRUE(out.back().starts_with(R"({"jsonrpc":"2.0","id":"perm-7",)")) << out.back();
}

TEST(RpcAskers, OtherLinesWhileWaitingAreAnsweredOrPassedOver) {
  FakeClient client;
  RpcPermissionAsker asker(std::make_shared<AnswerRouter>(client.streams), true);
  client.send("");
  client.send(R"({"jsonrpc":"2.0","id":1,"result":{"decision":"allow"}})");
  client.send(R"({"jsonrpc":"2.0","id":"perm-9","result":{"decision":"allow"}})");
  client.send(R"({"jsonrpc":"2.0","method":"session.mode","params":{"mode":"yolo"}})");
  client.send(R"({"jsonrpc":"2.0","id":4,"method":"session.prompt","params":{"text":"hi"}})");
  client.send("x");
  client.send(R"({"jsonrpc":"2.0","id":"perm-1","result":{"decision":"allow"}})");
  EXPECT_EQ(asker.ask(bash_ask()).kind, PermissionAnswer::Kind::AllowOnce);
  const auto out = client.written_after(3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(
      out[1],
      R"x({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"the server is waiting for an answer to session.permission (perm-1)"}})x");
  EXPECT_EQ(
      out[2],
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not a JSON object"}})");
}

// A line that only looks like the answer (more after it, a comma missing) is
// refused as broken JSON and not taken; the sound answer after it is.
TEST(RpcAskers, ABrokenAnswerIsRefusedAndNotTaken) {
  FakeClient client;
  RpcPermissionAsker asker(std::make_shared<AnswerRouter>(client.streams), true);
  client.send(R"({"jsonrpc":"2.0","id":"perm-1","result":{"decision":"allow"}} junk)");
  client.send(R"({"jsonrpc":"2.0","id":"perm-1" "result":{"decision":"allow"}})");
  client.send(R"({"jsonrpc":"2.0","id":"perm-1","result":{"decision":"deny","reason":"no"}})");
  EXPECT_EQ(asker.ask(bash_ask()).kind, PermissionAnswer::Kind::Refuse);
  const auto out = client.written_after(3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(
      out[1],
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line goes on after the JSON object"}})");
  EXPECT_EQ(out[2],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted JSON"}})");
}

// Two askers wait at once (a permission on a tool thread, a question on
// another); each answer reaches the asker whose id it carries, whichever
// of them happens to be reading.
TEST(RpcAskers, AnswersAreRoutedByIdBetweenWaitingAskers) {
  for (bool question_first : {true, false}) {
    FakeClient client;
    auto router = std::make_shared<AnswerRouter>(client.streams);
    RpcPermissionAsker permissions(router, true);
    RpcQuestionAsker questions(router);
    PermissionAnswer permitted;
    core::AskOutcome answered;
    std::thread p([&] { permitted = permissions.ask(bash_ask()); });
    std::thread q([&] {
      answered = questions.ask({core::Question{"Which?", "Q1", {{"a", ""}, {"b", ""}}, false}},
                               [] { return false; });
    });
    client.written_after(2);
    const std::string q_answer =
        R"({"jsonrpc":"2.0","id":"q-1","result":{"declined":false,"answers":[{"picked":[1]}]}})";
    const std::string p_answer =
        R"({"jsonrpc":"2.0","id":"perm-1","result":{"decision":"allow_yolo"}})";
    client.send(question_first ? q_answer : p_answer);
    client.send(question_first ? p_answer : q_answer);
    p.join();
    q.join();
    EXPECT_EQ(permitted.kind, PermissionAnswer::Kind::AllowYolo);
    EXPECT_EQ(answered.kind, core::AskOutcomeKind::Answered);
    ASSERT_EQ(answered.answers.size(), 1u);
    EXPECT_EQ(answered.answers[0].marked, 0b10);
  }
}

TEST(RpcAskers, QuestionRequestAndItsEnds) {
  const std::vector<core::Question> asked = {
      core::Question{"Which \"one\"?", "Q1", {{"a", "first"}, {"b", ""}}, true}};
  {
    FakeClient client;
    RpcQuestionAsker asker(std::make_shared<AnswerRouter>(client.streams));
    asker.note_call_id("call_9");
    client.send(
        R"({"jsonrpc":"2.0","id":"q-1","result":{"declined":true,"answers":[{"own":"  two   words ","picked":[0,1,5]}]}})");
    core::AskOutcome o = asker.ask(asked, [] { return false; });
    EXPECT_EQ(o.kind, core::AskOutcomeKind::Closed);
    ASSERT_EQ(o.answers.size(), 1u);
    EXPECT_EQ(o.answers[0].own_text, "two words");
    EXPECT_EQ(o.answers[0].marked, 0b11);
    EXPECT_EQ(
        client.written_after(1)[0],
        R"({"jsonrpc":"2.0","id":"q-1","method":"session.question","params":{"id":"call_9","questions":[{"header":"Q1","question":"Which \"one\"?","options":[{"label":"a","description":"first"},{"label":"b","description":""}],"multiSelect":true}]}})");
    client.send(R"({"jsonrpc":"2.0","id":"q-2","error":{"code":1,"message":"no"}})");
    o = asker.ask(asked, [] { return false; });
    EXPECT_EQ(o.kind, core::AskOutcomeKind::Nobody);
    EXPECT_EQ(o.reason, "the client answered with an error");
    client.send(std::nullopt);
    o = asker.ask(asked, [] { return false; });
    EXPECT_EQ(o.kind, core::AskOutcomeKind::Nobody);
    EXPECT_EQ(o.reason, "the client's input ended");
  }
  {
    FakeClient client;
    RpcQuestionAsker asker(std::make_shared<AnswerRouter>(client.streams));
    std::atomic<bool> cancel{false};
    std::thread t([&] {
      client.written_after(1);
      cancel = true;
      client.send("");  // wakes the blocked read; the cancel is seen before the next
    });
    core::AskOutcome o = asker.ask(asked, [&] { return cancel.load(); });
    t.join();
    EXPECT_EQ(o.kind, core::AskOutcomeKind::Cancelled);
  }
}

TEST(RpcAskers, QuestionResults) {
  const std::vector<QuestionShape> required = {{3, false, true}};
  const std::vector<QuestionShape> plain = {{3, false, false}};
  const std::vector<QuestionShape> multi = {{3, true, false}};
  struct Case {
    std::string result;
    const std::vector<QuestionShape>* shape;
    std::string error;  // empty: a reply
    uint8_t marked = 0;
    std::string own;
  };
  const std::string kNoParse = "the client's answer did not parse";
  const std::string kIncomplete = "the client's required answer is incomplete or invalid";
  const Case cases[] = {
      {R"({"declined":false,"answers":[{"picked":[1]}]})", &required, "", 0b10, ""},
      {R"({"declined":false,"answers":[{"picked":[1,2]}]})", &required, kNoParse, 0, ""},
      {R"({"declined":false,"answers":[{"picked":[3]}]})", &required, kNoParse, 0, ""},
      {R"({"declined":false,"answers":[{"picked":[]}]})", &required, kIncomplete, 0, ""},
      {R"({"declined":false,"answers":[]})", &required, kIncomplete, 0, ""},
      {R"({"declined":false,"answers":[{"own":"mine","picked":[0]}]})", &required, kIncomplete, 0,
       ""},
      {R"({"declined":false,"answers":[{"own":null,"picked":[0]}]})", &required, kNoParse, 0, ""},
      {R"({"declined":false,"answers":[{"own":null,"picked":[0]}]})", &plain, "", 0b1, ""},
      {R"({"declined":false,"answers":[{"picked":[7,2,0]}]})", &plain, "", 0b100, ""},
      {R"({"declined":false,"answers":[{"picked":[7,2,0]}]})", &multi, "", 0b101, ""},
      {R"({"declined":false,"answers":[{"picked":"1"}]})", &plain, kNoParse, 0, ""},
      {R"({"declined":false,"answers":[{"picked":[1.5]}]})", &plain, kNoParse, 0, ""},
      {R"({"declined":false,"answers":[3,{"picked":[0]},{"picked":[1]}]})", &plain, "", 0, ""},
      {R"({"declined":"no","answers":[]})", &plain, kNoParse, 0, ""},
      {R"([])", &plain, kNoParse, 0, ""},
      {R"({"declined":true,"answers":[{"picked":[]}]})", &required, "", 0, ""},
  };
  for (const Case& c : cases) {
    auto reply = read_question_result(c.result, *c.shape);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply) << c.result;
      EXPECT_EQ(reply.error(), c.error) << c.result;
      continue;
    }
    ASSERT_TRUE(reply) << c.result << ": " << reply.error();
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers[0].marked, c.marked) << c.result;
    EXPECT_EQ(reply->answers[0].own_text, c.own) << c.result;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::rpc
