#include "ai/transport/sse.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace vx::ai {
namespace VX_UNITY_ID {

using Events = std::vector<std::pair<std::string, std::string>>;

// Pushes the text in pieces of `step` bytes (0: whole), pulling events after each.
Events parse(std::string_view text, size_t step) {
  SseParser p;
  Events out;
  if (step == 0) step = std::max<size_t>(text.size(), 1);
  for (size_t at = 0; at < text.size(); at += step) {
    p.push(text.substr(at, step));
    while (auto ev = p.next_event()) out.emplace_back(ev->name, ev->data);
  }
  return out;
}

TEST(SseParser, SplitsEventsTheSameWholeOrInAnyPieces) {
  struct Case {
    std::string text;
    Events want;
  } cases[] = {
      {"data: a\ndata: b\n\n", {{"message", "a\nb"}}},
      {"data:x\n\ndata: x\n\ndata:  x\n\n",
       {{"message", "x"}, {"message", "x"}, {"message", " x"}}},
      {"data\n\n", {{"message", ""}}},
      {"event: ping\n\n", {{"ping", ""}}},
      {"id: 7\n\n", {{"message", ""}}},
      {": comment\n\n", {}},
      {"\n\n", {}},
      {"data: a\r\n\r\nevent: e\r\ndata: b\r\n\r\n", {{"message", "a"}, {"e", "b"}}},
      {"data: a\rb\n\n", {{"message", "a\rb"}}},
      {"Data: a\n\n", {{"message", ""}}},
      {"event: one\nevent: two\ndata: d\n\n", {{"two", "d"}}},
      {"data: 1\ndata: 2\ndata: 3\n\ndata: 4\n\n", {{"message", "1\n2\n3"}, {"message", "4"}}},
      {"data: open\n", {}},
      {"retry: 5\ndata: r\n\n:c\ndata: s\n\n", {{"message", "r"}, {"message", "s"}}},
  };
  for (const Case& c : cases) {
    for (size_t step : {0, 1, 2, 3, 5, 7})
      EXPECT_EQ(parse(c.text, step), c.want) << c.text << " step " << step;
  }
}

TEST(SseParser, RandomCutsOfALongStreamGiveTheSameEvents) {
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "event: e" + std::to_string(i % 7) + "\r\ndata: {\"n\":" + std::to_string(i) + "}\r\n" +
            (i % 3 ? "data: more\r\n" : "") + "\r\n";
  Events whole = parse(text, 0);
  ASSERT_EQ(whole.size(), 500u);
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    SseParser p;
    Events got;
    for (size_t at = 0; at < text.size();) {
      size_t n = std::uniform_int_distribution<size_t>(0, 40)(rng);
      p.push(std::string_view(text).substr(at, n));
      at += n;
      while (auto ev = p.next_event()) got.emplace_back(ev->name, ev->data);
    }
    EXPECT_EQ(got, whole);
  }
}

TEST(SseParser, AnOpenEventWaitsForLaterBytes) {
  SseParser p;
  p.push("data: par");
  EXPECT_FALSE(p.next_event());
  p.push("t\n");
  EXPECT_FALSE(p.next_event());
  p.push("\n");
  auto ev = p.next_event();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->data, "part");
}

// The end of a whole body reads its last line as if a line break ended it: a line that is
// no field is kept as the stray line, and an event still open is not dispatched.
TEST(SseParser, TheEndOfTheBodyReadsItsLastLine) {
  struct Case {
    std::string body;
    std::optional<std::string> stray;
    size_t events;
  } cases[] = {
      {"{\"type\":\"message\"}", "\x1e{\"type\":\"message\"}", 0},
      {"{\"type\":\"message\"}\n", "\x1e{\"type\":\"message\"}", 0},
      {"data: a\n\n<html>", "\x1e<html>", 1},
      {"data: a\n\ndata: b", std::nullopt, 1},
      {"data: a\n", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SseParser p;
    p.push(c.body);
    size_t events = 0;
    while (p.next_event()) ++events;
    std::optional<std::string> stray = p.take_stray_line();
    p.finish();
    while (p.next_event()) ++events;
    if (!stray) stray = p.take_stray_line();
    EXPECT_EQ(stray, c.stray) << c.body;
    EXPECT_EQ(events, c.events) << c.body;
  }
}

TEST(SseParser, StopsTakingInputPastSixteenMebibytes) {
  SseParser p;
  p.push("data: done\n\n");
  p.push(std::string(kSseLimit - 12, 'x'));
  EXPECT_FALSE(p.overflowed());  // exactly the limit is accepted
  p.push("y");
  EXPECT_TRUE(p.overflowed());
  auto ev = p.next_event();
  ASSERT_TRUE(ev);  // complete events are still returned
  EXPECT_EQ(ev->data, "done");
  p.push("\n\ndata: more\n\n");
  EXPECT_FALSE(p.next_event());
  EXPECT_EQ(sse_overflow_text(), "an SSE event exceeds 16 MiB");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
