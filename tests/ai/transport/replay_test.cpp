#include "ai/transport/replay.h"

#include <gtest/gtest.h>

#include "ai/request_fixture.h"
#include "support/temp_home.h"

namespace vx::ai {
namespace VX_UNITY_ID {

// A scenario file as run setup opens it; the open file outlives its directory.
std::shared_ptr<ReplayState> scenario(std::string_view text, std::optional<Wire> wire) {
  test::TempDir dir;
  const auto path = dir.path() / "scenario.txt";
  test::write_file(path, text);
  auto state = ReplayState::open_scenario(path.string(), wire);
  EXPECT_TRUE(state) << state.error();
  return state ? *state : nullptr;
}

std::vector<std::string> play(ReplayState& s, std::string_view body, std::string* error = nullptr) {
  std::vector<std::string> got;
  auto sink = [&](std::string_view p) { got.emplace_back(p); };
  auto r = s.replay(body, sink);
  if (error) *error = r ? "" : r.error();
  return got;
}

TEST(ReplayTransport, AnswersInOrderThenRunsOut) {
  std::string text =
      "\n\ndata: {\"type\":\"message_start\"}\n\n=== next ===\n\n"
      "data: {\"type\":\"content_block_delta\"}\n\n=== next ===\n  \n";
  auto state = scenario(text, std::nullopt);
  ReplayState& s = *state;
  EXPECT_EQ(s.wire(), Wire::Anthropic);
  std::string error;
  EXPECT_EQ(play(s, "one", &error), (std::vector<std::string>{R"({"type":"message_start"})"}));
  EXPECT_EQ(play(s, "two", &error),
            (std::vector<std::string>{R"({"type":"content_block_delta"})"}));
  EXPECT_TRUE(play(s, "three", &error).empty());
  EXPECT_EQ(error, "the recorded answers have run out: there were 3 requests");
}

TEST(ReplayTransport, ASplicedBodyIsKeptJoined) {
  ReplayState s({"data: {\"a\":1}\n\n"}, Wire::ChatCompletions);
  fixture::SplicedCase c = fixture::one_spliced_text(fixture::awkward_text(300 * 1024));
  auto sink = [](std::string_view) {};
  ASSERT_TRUE(s.replay(c.body, sink));
  ASSERT_EQ(s.requests().size(), 1u);
  EXPECT_TRUE(s.requests()[0] == c.flat);
}

TEST(ReplayTransport, SplitsEventsButPassesOtherWiresWhole) {
  ReplayState chat({"data: {\"a\":1}\n\nevent: ping\n\ndata: [DONE]\n\n"}, Wire::ChatCompletions);
  EXPECT_EQ(play(chat, "{}"), (std::vector<std::string>{R"({"a":1})", ""}));

  const std::string frames = std::string("\0\0\0\0\x03", 5) + "abc\n\n";
  ReplayState devin({frames}, Wire::Devin);
  EXPECT_EQ(play(devin, "{}"), (std::vector<std::string>{frames}));
}

TEST(ReplayTransport, AnEventLeftOpenEndsWithItsAnswer) {
  // As over a connection that closed: the open event is dropped, and the next
  // answer's first event arrives whole.
  ReplayState s({"data: first\n\ndata: half", "data: second\n\n"}, Wire::Gemini);
  EXPECT_EQ(play(s, "1"), (std::vector<std::string>{"first"}));
  EXPECT_EQ(play(s, "2"), (std::vector<std::string>{"second"}));
}

TEST(ReplayTransport, AnAnswerLargerThanTheEventLimitMadeOfSmallEventsReplays) {
  const std::string data = "{\"text\":\"" + std::string(1000, 'w') + "\"}";
  const std::string event = "data: " + data + "\n\n";
  std::string answer;
  answer.reserve(kSseLimit + 2 * event.size() + 16384);
  size_t events = 0;
  while (answer.size() <= kSseLimit + 16384) {
    answer += event;
    ++events;
  }
  ReplayState s({answer}, Wire::ChatCompletions);
  size_t got = 0;
  auto r = s.replay("{}", [&](std::string_view d) { got += d == data; });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(got, events);
}

TEST(ReplayTransport, AnOversizedEventFailsAndTheParserStartsAfresh) {
  ReplayState s({"data: ok\n\ndata: " + std::string(kSseLimit, 'x'), "data: again\n\n"},
                Wire::Responses);
  std::string error;
  EXPECT_EQ(play(s, "1", &error), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(error, "an SSE event exceeds 16 MiB");
  EXPECT_EQ(play(s, "2", &error), (std::vector<std::string>{"again"}));
}

TEST(ReplayScenario, AnswersCutByTheFileReadsComeWhole) {
  // Answers of about a read piece each, so that separators, opening line feeds
  // and blank pieces fall on and around the edges of the reads.
  for (size_t shift : {0, 1, 5, 11, 12, 13}) {
    std::string text;
    std::vector<std::string> want;
    for (int i = 0; i < 4; ++i) {
      const std::string data(((size_t(1) << 20) - 40 - shift + size_t(i)) % (size_t(1) << 20),
                             'a' + i);
      text += "\n\ndata: " + data + "\n\n=== next ===";
      if (i == 1)
        text += std::string((size_t(1) << 20) - text.size() % (size_t(1) << 20) - 3, ' ') +
                "=== next ===";
      want.push_back(data);
    }
    auto state = scenario(text, Wire::Gemini);
    for (const std::string& data : want) {
      auto got = play(*state, "{}");
      ASSERT_EQ(got.size(), 1u) << shift;
      EXPECT_EQ(got[0], data) << shift;
    }
    std::string error;
    EXPECT_TRUE(play(*state, "{}", &error).empty());
    EXPECT_NE(error.find("have run out"), std::string::npos) << shift;
  }
  // A whole-answer wire keeps the white space an answer starts with, past its line feeds.
  auto devin = scenario("\n\n  frame\n=== next ===\n \n", Wire::Devin);
  EXPECT_EQ(play(*devin, "{}"), (std::vector<std::string>{"  frame\n"}));
  EXPECT_TRUE(play(*devin, "{}").empty());
}

TEST(ReplayScenario, GuessesTheWire) {
  EXPECT_EQ(scenario(R"({"type":"response.created"})", std::nullopt)->wire(), Wire::Responses);
  EXPECT_EQ(scenario(R"({"candidates":[]})", std::nullopt)->wire(), Wire::Gemini);
  EXPECT_EQ(scenario(R"({"choices":[]})", std::nullopt)->wire(), Wire::ChatCompletions);
  EXPECT_EQ(scenario(R"({"type": "message_start"})", std::nullopt)->wire(), Wire::ChatCompletions);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
