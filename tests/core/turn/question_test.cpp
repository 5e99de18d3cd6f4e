// The question tool: the refusals of a bad call, the texts the model reads in
// every outcome, and a wait for the person inside a real turn that ends with
// the turn's cancellation; the marks around every wait for the person.
#include "core/turn/question.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ai/transport/session.h"
#include "core/agent_session.h"
#include "core/turn/agent.h"
#include "core/turn/step_calls.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"

namespace vx::core {
namespace VX_UNITY_ID {

std::string q(std::string_view text, std::string_view options, std::string_view extra = "") {
  return fmt::format(R"({{"question":"{}","header":"H",{}"options":{}}})", text, extra, options);
}

std::string call(const std::vector<std::string>& questions) {
  std::string out = R"({"questions":[)";
  for (size_t i = 0; i < questions.size(); ++i) out += (i ? "," : "") + questions[i];
  return out + "]}";
}

TEST(QuestionToolTest, BadCallsAreRefusedWithTheirSentence) {
  const std::string two = R"(["a","b"])";
  struct Case {
    std::string arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {std::string(17000, ' '),
       "the questions are too long (17 KiB of 16): shorten the descriptions"},
      {"[1]", "the JSON of the arguments is not valid: an object is expected"},
      {R"({"other":1})", "questions: 1-4 questions are needed, each {question, header, options}"},
      {R"({"questions":[]})",
       "questions: 1-4 questions are needed, each {question, header, options}"},
      {R"({"questions":"not json"})",
       "questions: 1-4 questions are needed, each {question, header, options}"},
      {call({q("a", two), q("b", two), q("c", two), q("d", two), q("e", two)}),
       "at most 4 questions in one call: ask the ones that block the work first, the rest after "
       "their answers"},
      {call({q("a", two), "7"}), "question 2 is not an object {question, header, options}"},
      {call({q("a", "3")}), "question 1: options is an array of {label, description}"},
      {call({q("Which?", R"(["only"])")}),
       "question 1 (\"Which?\") has fewer than 2 options: a single path is not a question "
       "\xE2\x80\x94 "
       "say it is the approach you are taking and go on; do not invent a second option"},
      {call({q("a", R"(["1","2","3","4","5"])")}),
       "question 1 has more than 4 options: group them or split the question"},
      {call({q("", two)}), "question 1: the question text and every label must be non-empty"},
      {call({q("a", R"([{"label":""},"b"])")}),
       "question 1: the question text and every label must be non-empty"},
      {call({q("same", two), q("same", R"(["c","d"])")}),
       "question texts must differ, and labels must differ within a question"},
      {call({q("a", R"(["x","x"])")}),
       "question texts must differ, and labels must differ within a question"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_question_call("id", c.arguments);
    ASSERT_FALSE(parsed.has_value()) << c.arguments;
    EXPECT_EQ(parsed.error(), c.refusal) << c.arguments;
  }
}

TEST(QuestionToolTest, AcceptedFormsOfACall) {
  // The array sent as a JSON string, options as bare labels or objects, a
  // missing header numbered after the question.
  const std::string args =
      R"({"x":[1,{"y":2}],"questions":"[{\"question\":\"One?\",\"header\":\"Db\",\"options\":[\"a\",{\"label\":\"b\",\"description\":\"the b\",\"z\":0}]},{\"question\":\"Two?\",\"options\":[\"c\",\"d\"],\"multiSelect\":true}]"})";
  auto parsed = parse_question_call("call_1", args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->call_id, "call_1");
  ASSERT_EQ(parsed->questions.size(), 2u);
  const Question& one = parsed->questions[0];
  EXPECT_EQ(one.header, "Db");
  EXPECT_EQ(one.options, (std::vector<QuestionOption>{{"a", ""}, {"b", "the b"}}));
  EXPECT_FALSE(one.multi_select);
  EXPECT_EQ(parsed->questions[1].header, "Q2");
  EXPECT_TRUE(parsed->questions[1].multi_select);
}

Question store_question() {
  return {"Which store?", "Db", {{"First", ""}, {"Second", ""}, {"Third", ""}}, true};
}

TEST(QuestionToolTest, TheTextsOfEachOutcome) {
  const Question store = store_question();
  const Question second{"Tabs?", "Fmt", {{"Yes", ""}, {"No", ""}}, false};
  const QuestionAnswer marked{0b101, "use the cache\nfor  now"};
  EXPECT_EQ(format_answer_line(1, store, &marked),
            "1. [Db] Which store? \xE2\x86\x92 First; Third; and in their own words: use the cache "
            "for now\n");
  const QuestionAnswer words{0, "  just this "};
  EXPECT_EQ(format_answer_line(2, second, &words),
            "2. [Fmt] Tabs? \xE2\x86\x92 in their own words: just this\n");
  const QuestionAnswer blank{0, " \n"};
  EXPECT_EQ(format_answer_line(2, second, &blank), "2. [Fmt] Tabs? \xE2\x86\x92 not answered\n");

  const std::vector<Question> both = {store, second};
  AskOutcome answered{AskOutcomeKind::Answered, {marked, {0b10, ""}}, ""};
  EXPECT_EQ(question_outcome_output(both, answered).text,
            "The person answered:\n"
            "1. [Db] Which store? \xE2\x86\x92 First; Third; and in their own words: use the cache "
            "for now\n"
            "2. [Fmt] Tabs? \xE2\x86\x92 No\n"
            "Go on with these answers.");
  AskOutcome partly{AskOutcomeKind::Answered, {{0b1, ""}}, ""};
  ToolOutput out = question_outcome_output(both, partly);
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.text,
            "The person answered:\n"
            "1. [Db] Which store? \xE2\x86\x92 First\n"
            "2. [Fmt] Tabs? \xE2\x86\x92 not answered\n"
            "Go on with these answers; where there is none, decide yourself and say what you "
            "chose.");

  AskOutcome closed{AskOutcomeKind::Closed, {{0b10, ""}, {}}, ""};
  out = question_outcome_output(both, closed);
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.text,
            "The person closed the questions to answer in the conversation instead. Do not guess "
            "their answers: end your turn here and wait for their message.\n"
            "Before closing they had chosen:\n"
            "1. [Db] Which store? \xE2\x86\x92 Second");
  EXPECT_EQ(questions_closed_note(both, {}),
            "The person closed the questions to answer in the conversation instead. Do not guess "
            "their answers: end your turn here and wait for their message.");

  out = question_outcome_output(both, {AskOutcomeKind::Nobody, {}, "no terminal"});
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.text,
            "There is nobody to answer here (no terminal). Decide yourself, say what you assumed, "
            "and go on.");
  out = question_outcome_output(both, {AskOutcomeKind::Cancelled, {}, ""});
  EXPECT_EQ(out.text, "the call was not run: the turn was interrupted");
}

// Answers at once, or waits for the turn's cancellation.
class TestAsker final : public QuestionAsker {
 public:
  std::optional<AskOutcome> answer;
  std::promise<void> waiting;
  std::vector<Question> asked;
  AskOutcome ask(const std::vector<Question>& questions,
                 const std::function<bool()>& cancelled) override {
    asked = questions;
    if (answer) return *answer;
    waiting.set_value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cancelled() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {cancelled() ? AskOutcomeKind::Cancelled : AskOutcomeKind::Nobody, {}, "timed out"};
  }
};

struct QuestionTurn : test::LoopbackTurn {
  std::shared_ptr<TestAsker> asker = std::make_shared<TestAsker>();

  QuestionTurn() {
    s.tooling.questions_allowed = true;
    install_question_asker(s, asker);
    push(test::anthropic_calls(
        {{R"({"questions":[{"question":"Which store?","header":"Db","options":["First","Second"]}]})",
          "question", "q1"}}));
  }
};

TEST(QuestionToolTest, TheSessionAnswersTheCallThroughItsAsker) {
  QuestionTurn t;
  t.asker->answer = AskOutcome{AskOutcomeKind::Answered, {{0b10, ""}}, ""};
  t.push(test::anthropic_reply({{"Second it is.", "", ""}}));
  TurnOutcome out = t.run();
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  EXPECT_EQ(out->answer, "Second it is.");
  ASSERT_EQ(t.asker->asked.size(), 1u);
  const ai::ContentItem& result = t.s.conversation.history[2].items[0];
  EXPECT_FALSE(result.is_error());
  EXPECT_EQ(result.text,
            "The person answered:\n1. [Db] Which store? \xE2\x86\x92 Second\nGo on with these "
            "answers.");
}

TEST(QuestionToolTest, AWaitForThePersonEndsWithTheTurnsCancellation) {
  QuestionTurn t;
  std::future<void> waiting = t.asker->waiting.get_future();
  std::thread canceller([&] {
    if (waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
      t.s.services.cancel->set();
  });
  TurnOutcome out = t.run();
  canceller.join();
  ASSERT_TRUE(out.has_value()) << fmt_turn_failure(out.error());
  EXPECT_EQ(out->stop, ai::StopReason::Cancelled);
  EXPECT_EQ(t.server.requests().size(), 1u);  // nothing more was asked of the model
  const ai::ContentItem& result = t.s.conversation.history.back().items[0];
  EXPECT_EQ(result.id, "q1");
  EXPECT_TRUE(result.is_error());
  EXPECT_EQ(result.text, "the call was not run: the turn was interrupted");
}

TEST(QuestionToolTest, TheToolIsOfferedOnlyWhenQuestionsAreAllowed) {
  AgentSession s;
  install_question_asker(s, std::make_shared<TestAsker>());
  EXPECT_EQ(s.services.question_asker, nullptr);
  EXPECT_TRUE(s.tooling.builtin_tools.empty());

  s.tooling.questions_allowed = true;
  install_question_asker(s, std::make_shared<TestAsker>());
  auto second = std::make_shared<TestAsker>();
  install_question_asker(s, second);
  EXPECT_EQ(s.services.question_asker, second);
  ASSERT_EQ(s.tooling.builtin_tools.size(), 1u);  // offered once
  EXPECT_EQ(s.tooling.builtin_tools[0].name, "question");
}

}  // namespace
}  // namespace vx::core
